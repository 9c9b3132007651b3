// mirelune-node --bind 127.0.0.2: every socket it listens or receives on (the Gnutella port, LAN
// discovery, the DHT, the web server) is on that address, read from the
// kernel's socket tables for the process; LAN discovery also hears its network's broadcasts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

struct OpenSocket {
  std::string kind;  // "tcp" (listening only) or "udp"
  std::string address;
  unsigned port = 0;
};

// The socket inodes the process holds.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The IPv4 sockets of table (/proc/net/tcp or udp) among inodes; for TCP only the listening
// ones (state 0A).
void ReadTable(const std::string& kind, const std::set<std::string>& inodes,
               std::vector<OpenSocket>& out) {
  std::ifstream in("/proc/net/" + kind);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (!inodes.count(inode) || (kind == "tcp" && state != "0A")) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    out.push_back({kind, dotted, static_cast<unsigned>(std::stoul(local.substr(9), nullptr, 16))});
  }
}

TEST(BindAddressNodeTest, EverySocketListensOnTheBoundAddress) {
  test::TempDir root("bindnode");
  fs::create_directories(root.path() / "site");
  const uint16_t lanPort = test::FreeUdpPort();
  test::NodeProcess node(root.path(), "node", test::FreePort(), 1000);
  node.AddArguments(
      {"--bind", "127.0.0.2", "--web-root", (root.path() / "site").string(), "--web-port", "0"});
  fs::create_directories(root.path() / "node-home");
  std::ofstream(root.path() / "node-home" / "settings.reg")
      << "[Software\\Mirelune\\Option]\n"
      << "\"dht_enabled\"=dword:00000001\n\"dht_port\"=dword:00000000\n"
      << "\"bt_port\"=dword:00000000\n";
  std::ofstream(node.Work() / "P2pConfig.ini")
      << "[LocalNetwork]\r\nNetworkModel=3\r\nLanPort=" << lanPort << "\r\n";
  ASSERT_TRUE(node.Start()) << node.Stderr();
  // The web server's line comes before the first reply.
  unsigned dhtPort = 0, webPort = 0;
  const std::string webLine = "web server on port ";
  for (const std::string& l : node.Lines("dht")) {
    if (l.rfind("dht\tport\t", 0) == 0) dhtPort = static_cast<unsigned>(std::stoul(l.substr(9)));
    if (l.rfind(webLine, 0) == 0)
      webPort = static_cast<unsigned>(std::stoul(l.substr(webLine.size())));
  }
  ASSERT_NE(dhtPort, 0u) << node.Stderr();
  ASSERT_NE(webPort, 0u) << node.Stderr();

  const std::set<std::string> inodes = SocketInodes(node.Pid());
  std::vector<OpenSocket> sockets;
  ReadTable("tcp", inodes, sockets);
  ReadTable("udp", inodes, sockets);
  std::set<std::string> seen;
  for (const OpenSocket& s : sockets) {
    SCOPED_TRACE(s.kind + " " + s.address + ":" + std::to_string(s.port));
    seen.insert(s.kind + ":" + std::to_string(s.port));
    // The broadcasts of the bound address's network are heard on the discovery port.
    if (s.kind == "udp" && s.port == lanPort && s.address == "127.255.255.255") continue;
    EXPECT_EQ(s.address, "127.0.0.2");
  }
  EXPECT_TRUE(seen.count("tcp:" + std::to_string(node.Port()))) << node.Stderr();
  EXPECT_TRUE(seen.count("udp:" + std::to_string(dhtPort)));
  EXPECT_TRUE(seen.count("udp:" + std::to_string(lanPort)));
  EXPECT_TRUE(seen.count("tcp:" + std::to_string(webPort)));

  // A discovery ping broadcast by a neighbour is heard and answered.
  const int neighbourIn = test::BoundSocket(SOCK_DGRAM, "127.0.0.7", lanPort);
  ASSERT_GE(neighbourIn, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lanPort);
  to.sin_addr.s_addr = htonl(0x7FFFFFFF);
  const std::string ping = "MARROWNET PING\r\nPort: 9\r\n\r\n";
  ::sendto(neighbourIn, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{neighbourIn, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << node.Stderr();
  char buffer[256];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(neighbourIn, buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))),
            "MARROWNET PONG\r\nPort: " + std::to_string(node.Port()) + "\r\n\r\n");
  EXPECT_EQ(from.sin_addr.s_addr, ::inet_addr("127.0.0.2"));
  ::close(neighbourIn);
  EXPECT_EQ(node.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
