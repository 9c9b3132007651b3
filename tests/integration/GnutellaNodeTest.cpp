// mirelune-node processes on loopback: two connect with the 0.6 handshake and stay connected on
// keep-alive pings; a third, refused with 503 by a node in the leaf state, learns the hosts of
// the busy answer and connects to one of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/gnutella/wire/DescriptorBuilder.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/LoopbackSockets.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::FreePort;
using test::NodeProcess;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ConnectFrom;
using test::ReadHeaderBlock;

void SendAll(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class GnutellaNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  test::TempDir root_{"gnunodes"};
};

TEST_F(GnutellaNodeTest, TwoNodesConnectAndStayConnectedOnKeepAlivePings) {
  NodeProcess a(root_.path(), "a", FreePort(), 50);
  NodeProcess b(root_.path(), "b", FreePort(), 50);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  EXPECT_EQ(a.Field("status", "port"),
            (std::vector<std::string>{"port", std::to_string(a.Port())}));
  EXPECT_EQ(a.Lines("status"), (std::vector<std::string>{"port\t" + std::to_string(a.Port()),
                                                         "nodes\t0", "leaf\t0", "firewalled\t1"}));

  EXPECT_EQ(b.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  const std::string bSeesA = "127.0.0.1\t" + std::to_string(a.Port()) + "\tconnected\tleaf";
  ASSERT_TRUE(test::WaitFor([&] { return b.Has("nodes", bSeesA); })) << b.Stderr();
  // The incoming side knows B's listening port from its Listen-IP header.
  const std::string aSeesB = "127.0.0.1\t" + std::to_string(b.Port()) + "\tconnected\tleaf";
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("nodes", aSeesB); }));
  EXPECT_EQ(a.Field("status", "firewalled"), (std::vector<std::string>{"firewalled", "0"}));
  EXPECT_EQ(b.Field("status", "firewalled"), (std::vector<std::string>{"firewalled", "1"}));

  // A silent connection is pinged when its window runs empty, and the ping is answered with a
  // pong: after two rounds each side has received at least two descriptors (pings or pongs),
  // and the connection is still up.
  auto received = [](NodeProcess& p) {
    std::vector<std::string> f = p.Field("traffic", "127.0.0.1");
    return f.size() >= 4 ? std::stoi(f[2]) : -1;
  };
  ASSERT_TRUE(test::WaitFor([&] { return received(a) >= 2 && received(b) >= 2; }, 90s))
      << a.Stderr() << b.Stderr();
  EXPECT_TRUE(b.Has("nodes", bSeesA));
  // Both offered stream compression, so both directions of the link are compressed.
  for (NodeProcess* p : {&a, &b}) {
    const std::vector<std::string> f = p->Field("traffic", "127.0.0.1");
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[4], "deflate");
    EXPECT_EQ(f[7], "deflate");
    EXPECT_GT(std::stoll(f[6]), 0);  // plain descriptor bytes came through the inflater
  }
  EXPECT_TRUE(test::WaitFor([&] { return a.Has("nodes", aSeesB); })) << a.Lines("nodes")[0];
  EXPECT_EQ(b.Field("status", "nodes"), (std::vector<std::string>{"nodes", "1"}));

  // An orderly stop saves every file; the other side sees the connection go.
  EXPECT_EQ(b.Quit(), 0);
  std::ifstream config(b.Work() / "P2pConfig.ini");
  std::stringstream text;
  text << config.rdbuf();
  EXPECT_NE(text.str().find("ForcedPort=" + std::to_string(b.Port())), std::string::npos);
  EXPECT_TRUE(fs::exists(b.Work() / "GnuCache.net"));
  EXPECT_TRUE(fs::exists(b.Work() / "GnuUltraCache.net"));
  ASSERT_TRUE(test::WaitFor([&] {
    return a.Field("status", "nodes") == std::vector<std::string>{"nodes", "0"};
  }));
  EXPECT_EQ(a.Quit(), 0);
}

// A node that answers every request with 503 and the given X-Try list, on 127.0.0.2.
class RefusingPeer {
 public:
  explicit RefusingPeer(std::string tryList) : tryList_(std::move(tryList)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &in.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::listen(fd_, 4);
    socklen_t length = sizeof in;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&p, 1, 20) != 1) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ReadHeaderBlock(c);
        SendAll(c, "GNUTELLA/0.6 503 Busy\r\nX-Try: " + tryList_ + "\r\n\r\n");
        ::shutdown(c, SHUT_WR);
        ::close(c);
        ++refused;
      }
    });
  }
  ~RefusingPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  std::atomic<int> refused{0};

 private:
  std::string tryList_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(GnutellaNodeTest, ABusyNodesHostsReachTheRefusedNode) {
  NodeProcess a(root_.path(), "a", FreePort(), 100);
  NodeProcess b(root_.path(), "b", FreePort(), 100);
  NodeProcess c(root_.path(), "c", FreePort(), 100);
  // A has plenty of dead ultrapeers to try while it is a leaf, so its other lists stay put.
  {
    std::ofstream ultrapeers(a.Work() / "GnuUltraCache.net");
    for (int i = 0; i < 1000; ++i)
      ultrapeers << "127.0." << (10 + i / 250) << "." << (1 + i % 250) << ":9\n";
  }
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  ASSERT_TRUE(c.Start()) << c.Stderr();

  // An ultrapeer (played here) connects to A and makes it a leaf.
  int ultrapeer = ConnectFrom("127.0.0.5", a.Port());
  ASSERT_GE(ultrapeer, 0);
  SendAll(ultrapeer,
          "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test\r\nX-Ultrapeer: True\r\n"
          "X-Query-Routing: 0.1\r\n\r\n");
  EXPECT_EQ(ReadHeaderBlock(ultrapeer).substr(0, 21), "GNUTELLA/0.6 200 OK\r\n");
  SendAll(ultrapeer, "GNUTELLA/0.6 200 OK\r\n\r\n");
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("status", "leaf\t1"); })) << a.Stderr();

  // A learns two hosts from a refusal: B and a dead one.
  RefusingPeer refuser("127.0.0.1:" + std::to_string(b.Port()) + ", 127.0.0.3:1");
  EXPECT_EQ(a.Lines("connect 127.0.0.2:" + std::to_string(refuser.Port())),
            std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] {
    return a.Has("hosts", "fresh\t127.0.0.1\t" + std::to_string(b.Port())) &&
           a.Has("hosts", "fresh\t127.0.0.3\t1");
  })) << a.Stderr();

  // C, an ordinary leaf, is refused by A with 503 and the hosts to try; it goes on to B.
  SendAll(ultrapeer, BuildPing(Guid{1}, 1));  // keeps A's ultrapeer connection fresh
  EXPECT_EQ(c.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  const std::string cSeesB = "127.0.0.1\t" + std::to_string(b.Port()) + "\tconnected\tleaf";
  ASSERT_TRUE(test::WaitFor([&] { return c.Has("nodes", cSeesB); }, 60s))
      << c.Stderr() << "\n----\n"
      << a.Stderr();
  EXPECT_NE(c.Stderr().find("GNUTELLA/0.6 503 BUSY"), std::string::npos);
  const std::string bSeesC = "127.0.0.1\t" + std::to_string(c.Port()) + "\tconnected\tleaf";
  EXPECT_TRUE(test::WaitFor([&] { return b.Has("nodes", bSeesC); }));
  EXPECT_TRUE(a.Has("status", "leaf\t1"));
  ::close(ultrapeer);

  EXPECT_EQ(c.Quit(), 0);
  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune

namespace mirelune::test {
namespace {

// The console's host commands: connect to a host at once, the servers list (kept in
// "GnuServers.ini"), removing a host, and the bootstrap list (changed, cleared, refused).
TEST(NodeHostsCommandsTest, ConnectServersAndBootstrap) {
  TempDir root{"nodehosts"};
  NodeProcess a(root.path(), "a", FreePort(), 100);
  NodeProcess b(root.path(), "b", FreePort(), 100);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  const std::string bHost = "127.0.0.1:" + std::to_string(b.Port());

  EXPECT_EQ(a.Lines("hosts connect " + bHost), std::vector<std::string>{"connecting\t" + bHost});
  const std::string aSeesB = "127.0.0.1\t" + std::to_string(b.Port()) + "\tconnected";
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& l : a.Lines("nodes"))
      if (l.starts_with(aSeesB)) return true;
    return false;
  })) << a.Stderr();

  EXPECT_EQ(a.Lines("hosts add " + bHost), std::vector<std::string>{});
  EXPECT_EQ(a.Lines("servers"), std::vector<std::string>{"127.0.0.1\t" + std::to_string(b.Port())});
  std::ifstream servers(a.Work() / "GnuServers.ini");
  std::stringstream text;
  text << servers.rdbuf();
  EXPECT_NE(text.str().find("Server1=" + bHost), std::string::npos) << text.str();
  EXPECT_TRUE(a.Lines("hosts add 127.0.0.1:99999x").front().starts_with("error\t"));
  EXPECT_EQ(a.Lines("hosts remove " + bHost), std::vector<std::string>{});
  EXPECT_EQ(a.Lines("servers"), std::vector<std::string>{});

  EXPECT_FALSE(a.Lines("bootstrap").empty());
  EXPECT_EQ(
      a.Lines("bootstrap http://127.0.0.1:9/gwc 127.0.0.1:9"),
      (std::vector<std::string>{"webcache\thttp://127.0.0.1:9/gwc", "udphostcache\t127.0.0.1:9"}));
  EXPECT_TRUE(a.Lines("bootstrap http://127.0.0.1:9/").front().starts_with("error\t"));
  EXPECT_EQ(a.Lines("bootstrap none"), std::vector<std::string>{});
  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune::test
