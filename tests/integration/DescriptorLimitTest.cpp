// A node held to 256 open files under a crowd of connections that never say a word: it neither
// runs out of descriptors nor spins a core, and it still answers its console and a handshake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts a connection to 127.0.0.1:port without waiting for it.
int StartConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

TEST(DescriptorLimitTest, CrowdOfSilentConnectionsNeitherStarvesNorSpinsTheNode) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir root("fdlimit");
  // Ticks a minute apart: silent connections are not aged out while the test looks on.
  test::NodeProcess node(root.path(), "crowded", test::FreePort(), 60000);
  node.SetOpenFileLimit(256);
  ASSERT_TRUE(node.Start()) << node.Stderr();

  // More connections than the node has descriptors, each held open and silent; five at a time,
  // so that the node's short accept queue can keep up.
  std::vector<int> crowd;
  for (int i = 0; i < 400; ++i) {
    crowd.push_back(StartConnect(node.Port()));
    if (i % 5 == 4) std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  const double cpuBefore = CpuSeconds(node.Pid());
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const double cpu = CpuSeconds(node.Pid()) - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  // A node calling its accept handler over and over burns the whole core: here it idles.
  EXPECT_LT(cpu, wall / 4) << cpu << " s of CPU in " << wall << " s";
  EXPECT_EQ(node.Field("status", "port"),
            (std::vector<std::string>{"port", std::to_string(node.Port())}));

  // Once the crowd leaves, a peer gets its handshake answered.
  for (int fd : crowd) ::close(fd);
  std::string reply;
  for (int attempt = 0; attempt < 40 && reply.empty(); ++attempt) {
    std::this_thread::sleep_for(250ms);
    int fd = StartConnect(node.Port());
    const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
    ::fcntl(fd, F_SETFL, blocking);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string hello = "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test\r\n\r\n";
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) == 1 && ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) > 0) {
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  EXPECT_EQ(0u, reply.rfind("GNUTELLA/0.6 ", 0)) << reply;
  EXPECT_EQ(0, node.Quit());
}

}  // namespace
}  // namespace mirelune
