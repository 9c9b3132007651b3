// mirelune-node processes on a private network (network model 3) find each other by LAN
// discovery over loopback broadcasts, with no host given to either; a node in the leaf state
// learns from a discovery ping but does not answer it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/LoopbackSockets.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::FreePort;
using test::NodeProcess;

using namespace std::chrono_literals;

// The loopback network's broadcast address, the discovery port.
void Broadcast(int fd, uint16_t port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7FFFFFFF);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// A datagram within the limit, or "".
std::string ReceiveWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return "";
  char buffer[2048];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

class LanDiscoveryNodesTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // A node on the private network whose discovery port is lanPort_.
  bool StartPrivate(NodeProcess& node) {
    std::ofstream(node.Work() / "P2pConfig.ini")
        << "[LocalNetwork]\r\nNetworkModel=3\r\nLanPort=" << lanPort_ << "\r\n";
    return node.Start();
  }
  static int ConnectedCount(NodeProcess& node) {
    int n = 0;
    for (const std::string& line : node.Lines("nodes"))
      n += line.find("\tconnected\t") != std::string::npos;
    return n;
  }

  test::TempDir root_{"landiscovery"};
  const uint16_t lanPort_ = test::FreeUdpPort();
};

TEST_F(LanDiscoveryNodesTest, TwoPrivateNodesFindEachOtherAndConnect) {
  NodeProcess a(root_.path(), "a", FreePort(), 1000);
  NodeProcess b(root_.path(), "b", FreePort(), 1000);
  ASSERT_TRUE(StartPrivate(a)) << a.Stderr();
  ASSERT_TRUE(StartPrivate(b)) << b.Stderr();
  ASSERT_TRUE(test::WaitFor([&] { return ConnectedCount(a) == 1 && ConnectedCount(b) == 1; }))
      << a.Stderr() << "\n----\n"
      << b.Stderr();
  // They speak the private network's handshake.
  EXPECT_NE((a.Stderr() + b.Stderr()).find("MARROWNET CONNECT/0.6"), std::string::npos);
  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

TEST_F(LanDiscoveryNodesTest, ALeafLearnsFromAPingButDoesNotAnswer) {
  NodeProcess a(root_.path(), "a", FreePort(), 1000);
  ASSERT_TRUE(StartPrivate(a)) << a.Stderr();

  // A neighbour on 127.0.0.7 pings from some port and gets the pong on the discovery port.
  const int seventhIn = test::BoundSocket(SOCK_DGRAM, "127.0.0.7", lanPort_);
  const int seventhOut = test::BoundSocket(SOCK_DGRAM, "127.0.0.7", 0);
  ASSERT_GE(seventhIn, 0);
  Broadcast(seventhOut, lanPort_, "MARROWNET PING\r\nPort: 9\r\n\r\n");
  EXPECT_EQ(ReceiveWithin(seventhIn, 20s),
            "MARROWNET PONG\r\nPort: " + std::to_string(a.Port()) + "\r\n\r\n");

  // An ultrapeer (played here) makes A a leaf.
  const int ultrapeer = test::ConnectFrom("127.0.0.5", a.Port());
  ASSERT_GE(ultrapeer, 0);
  const std::string request =
      "MARROWNET CONNECT/0.6\r\nUser-Agent: Test\r\nX-Ultrapeer: True\r\n"
      "X-Query-Routing: 0.1\r\n\r\n";
  ::send(ultrapeer, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(test::ReadHeaderBlock(ultrapeer).substr(0, 22), "MARROWNET/0.6 200 OK\r\n");
  ::send(ultrapeer, "MARROWNET/0.6 200 OK\r\n\r\n", 24, MSG_NOSIGNAL);
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("status", "leaf\t1"); })) << a.Stderr();

  // A neighbour on 127.0.0.8 that listens for Gnutella connections pings. A connects to it, so
  // the ping was read; by then a pong would have been sent, and none was.
  const int eighthIn = test::BoundSocket(SOCK_DGRAM, "127.0.0.8", lanPort_);
  const int eighthOut = test::BoundSocket(SOCK_DGRAM, "127.0.0.8", 0);
  const int listener = test::BoundSocket(SOCK_STREAM, "127.0.0.8", 0);
  ASSERT_GE(eighthIn, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  Broadcast(eighthOut, lanPort_,
            "MARROWNET PING\r\nPort: " + std::to_string(test::LocalPort(listener)) + "\r\n\r\n");
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << a.Stderr();
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(connection, 0);
  EXPECT_EQ(ReceiveWithin(eighthIn, 0ms), "");
  EXPECT_TRUE(a.Has("status", "leaf\t1"));

  for (int fd : {connection, listener, eighthOut, eighthIn, ultrapeer, seventhOut, seventhIn})
    ::close(fd);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
