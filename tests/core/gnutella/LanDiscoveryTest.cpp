// LAN discovery: which senders count as local, the message texts, the answering rules (rate,
// leaf state, network name, self), and the node manager's socket on loopback broadcasts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/LanDiscovery.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/net/TestPeers.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// The result is dereferenced unchecked, so this is only for literals that parse.
uint32_t Ip(const char* dotted) { return *ParseDottedAddress(dotted); }

TEST(LanDiscoveryTest, LocalSenders) {
  // This machine on 100.64.0.5/16 (a carrier-grade range, local only through the interface).
  const std::vector<LocalNetwork> networks = {{Ip("100.64.0.5"), Ip("255.255.0.0")},
                                              {Ip("203.0.113.9"), 0}};
  struct Case {
    const char* sender;
    bool local;
  } cases[] = {{"127.0.0.1", true},       {"127.200.1.1", true},    {"10.9.8.7", true},
               {"172.16.0.1", true},      {"172.31.255.254", true}, {"172.32.0.1", false},
               {"172.15.255.255", false}, {"192.168.1.20", true},   {"192.169.0.1", false},
               {"169.254.3.4", true},     {"8.8.8.8", false},       {"100.64.200.1", true},
               {"100.65.0.1", false},     {"203.0.113.10", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLocalSender(Ip(c.sender), networks), c.local) << c.sender;
}

TEST(LanDiscoveryTest, TheBroadcastAddressOfABoundAddress) {
  // Loopback as the kernel lists it (only 127.0.0.1 is named), a /24, and a lone address.
  const std::vector<LocalNetwork> networks = {{Ip("127.0.0.1"), Ip("255.0.0.0")},
                                              {Ip("192.168.1.5"), Ip("255.255.255.0")},
                                              {Ip("203.0.113.9"), Ip("255.255.255.255")}};
  struct Case {
    const char* bound;
    const char* broadcast;  // "" for none
  } cases[] = {{"127.0.0.2", "127.255.255.255"},
               {"127.0.0.1", "127.255.255.255"},
               {"192.168.1.5", "192.168.1.255"},
               {"192.168.1.77", "192.168.1.255"},
               {"192.168.2.5", ""},
               {"203.0.113.9", ""}};
  for (const Case& c : cases) {
    const uint32_t got = SubnetBroadcastFor(Ip(c.bound), networks);
    // Zero means there is no broadcast address; it becomes "" to match the table.
    EXPECT_EQ(got == 0 ? std::string() : DottedAddress(got), c.broadcast) << c.bound;
  }
}

// The first line must match exactly, in letter case, network name and CR LF, or the message is
// refused. The port is treated more loosely: missing, 0, above 65535, negative or followed by
// letters, it reads as 0 and the message still counts. Its header name may be in any letter case.
TEST(LanDiscoveryTest, MessageTexts) {
  EXPECT_EQ(BuildLanMessage("MARROWNET", LanMessageKind::kPing, 6346),
            "MARROWNET PING\r\nPort: 6346\r\n\r\n");
  EXPECT_EQ(BuildLanMessage("MARROWNET", LanMessageKind::kPong, 7000),
            "MARROWNET PONG\r\nPort: 7000\r\n\r\n");
  struct Case {
    const char* text;
    bool read;
    LanMessageKind kind;
    int port;
  } cases[] = {
      {"MARROWNET PING\r\nPort: 6346\r\n\r\n", true, LanMessageKind::kPing, 6346},
      {"MARROWNET PONG\r\nLAN: x\r\nIRC: y\r\nport:7000\r\nLeaves: 3\r\n\r\n", true,
       LanMessageKind::kPong, 7000},
      {"MARROWNET PING\r\n\r\nPort: 6346\r\n", true, LanMessageKind::kPing, 0},  // after the end
      {"MARROWNET PING\r\n", true, LanMessageKind::kPing, 0},
      {"MARROWNET PING\r\nPort: 70000\r\n\r\n", true, LanMessageKind::kPing, 0},
      {"MARROWNET PING\r\nPort: 0\r\n\r\n", true, LanMessageKind::kPing, 0},
      {"MARROWNET PING\r\nPort: 12ab\r\n\r\n", true, LanMessageKind::kPing, 0},
      {"MARROWNET PING\r\nPort: -5\r\n\r\n", true, LanMessageKind::kPing, 0},
      {"GNUTELLA PING\r\nPort: 6346\r\n\r\n", false, {}, 0},
      {"MARROWNETX PING\r\n\r\n", false, {}, 0},
      {"MARROWNET PING\n\n", false, {}, 0},
      {"MARROWNET PINGS\r\n\r\n", false, {}, 0},
      {"marrownet ping\r\n\r\n", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const Case& c : cases) {
    const std::optional<LanMessage> m = ReadLanMessage(c.text, "MARROWNET");
    // A mismatch has to end the test here, because the lines below dereference the message.
    ASSERT_EQ(m.has_value(), c.read) << c.text;
    // A refused text has no kind or port to compare.
    if (!m) continue;
    EXPECT_EQ(m->kind, c.kind) << c.text;
    EXPECT_EQ(m->port, c.port) << c.text;
  }
}

// The port is the answering servent's own, 6346 in the cases below, not the port of the ping.
const std::string kPong = "MARROWNET PONG\r\nPort: 6346\r\n\r\n";

std::string Ping(int port) {
  return "MARROWNET PING\r\nPort: " + std::to_string(port) + "\r\n\r\n";
}

// Answering and offering are decided separately. A leaf gives no reply but still offers the
// sender's port, and a ping without a port gets a reply but offers nothing. An offered port of 0
// means there is no host to add.
TEST(LanResponderTest, WhoIsAnsweredAndOffered) {
  const LanResponder::Servent normal{"MARROWNET", 6346, false};
  const LanResponder::Servent leaf{"MARROWNET", 6346, true};
  struct Case {
    const char* what;
    std::string text;
    const char* sender;
    LanResponder::Servent self;
    bool answered;
    int offered;
  } cases[] = {
      {"a neighbour's ping", Ping(7000), "192.168.1.20", normal, true, 7000},
      {"a neighbour's pong", "MARROWNET PONG\r\nPort: 7001\r\n\r\n", "10.0.0.3", normal, false,
       7001},
      {"a leaf stays silent but learns", Ping(7000), "192.168.1.20", leaf, false, 7000},
      {"the public network's ping", "GNUTELLA PING\r\nPort: 7002\r\n\r\n", "192.168.1.20", normal,
       false, 0},
      {"a sender outside the local networks", Ping(7000), "8.8.8.8", normal, false, 0},
      {"a ping without a port", "MARROWNET PING\r\n\r\n", "192.168.1.20", normal, true, 0},
      {"this servent's own ping", Ping(6346), "127.0.0.1", normal, true, 0},
      {"its own ping through an interface", Ping(6346), "100.64.0.5", normal, true, 0},
      {"another servent on this machine", Ping(6347), "127.0.0.1", normal, true, 6347},
      {"a servent in this machine's subnet", Ping(7000), "100.64.7.7", normal, true, 7000},
  };
  for (const Case& c : cases) {
    LanResponder responder({{Ip("100.64.0.5"), Ip("255.255.0.0")}});
    const LanResponder::Action a =
        responder.Receive(c.text, Ip(c.sender), c.self, LanResponder::Clock::now());
    EXPECT_EQ(a.reply.has_value(), c.answered) << c.what;
    if (a.reply) {
      EXPECT_EQ(*a.reply, kPong) << c.what;
    }
    EXPECT_EQ(a.offerPort, c.offered) << c.what;
  }
}

// The time is passed in, so the steps need no waiting. Sender a is answered at 0 ms and again at
// exactly 1000 ms; the refused ping at 999 ms does not restart the second. Sender b has its own
// count from 500 ms, so 1400 ms is too early and 1500 ms is not.
TEST(LanResponderTest, OneAnswerPerSecondPerSender) {
  const LanResponder::Servent self{"MARROWNET", 6346, false};
  LanResponder responder;
  const auto t0 = LanResponder::Clock::now();
  const uint32_t a = Ip("192.168.1.20"), b = Ip("192.168.1.21");
  struct Step {
    uint32_t sender;
    std::chrono::milliseconds at;
    bool answered;
  } steps[] = {{a, 0ms, true},    {a, 10ms, false},   {b, 500ms, true},   {a, 999ms, false},
               {a, 1000ms, true}, {a, 1500ms, false}, {b, 1400ms, false}, {b, 1500ms, true}};
  for (const Step& s : steps) {
    // Times are offsets from one t0, so real delays between the steps cannot shift the result.
    const LanResponder::Action action = responder.Receive(Ping(7000), s.sender, self, t0 + s.at);
    EXPECT_EQ(action.reply.has_value(), s.answered)
        << DottedAddress(s.sender) << " " << s.at.count();
    EXPECT_EQ(action.offerPort, 7000);  // the limit is on answers only
  }
}

// Never blocks, so it can be polled while the event loop runs. An error and an empty datagram both
// give "", which callers read as nothing received yet.
std::string ReceiveNow(int fd) {
  char buffer[2048];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

class LanDiscoverySocketTest : public ::testing::Test {
 protected:
  // The override has to be in place before a test creates its CGnuDoc, so that start-up already
  // runs under it.
  void SetUp() override { SetLoopbackOnlyForTest(true); }
  void TearDown() override {
    // The document goes first, while the loopback override still holds and the loop it was
    // attached to still exists.
    doc_.reset();
    SetLoopbackOnlyForTest(std::nullopt);
  }

  EventLoop loop_;
  test::TempDir work_{"landiscovery"};
  // Declared last and so destroyed first, ahead of the loop and the directory it uses.
  std::unique_ptr<CGnuDoc> doc_;
};

TEST_F(LanDiscoverySocketTest, PingsAtStartAndAnswersOnTheDiscoveryPort) {
  const uint16_t lanPort = test::FreeUdpPort();
  ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
  // The settings have to be on disk before the CGnuDoc is created over this directory. LanPort is
  // a free port picked for this run, so the test does not depend on a fixed one.
  ASSERT_TRUE(WriteFileAtomic(
      work_ / "P2pConfig.ini",
      "[LocalNetwork]\r\nNetworkModel=3\r\nLanPort=" + std::to_string(lanPort) + "\r\n"));
  // Hears broadcasts only; and the test's neighbour on 127.0.0.7, which gets what is sent to it.
  const int broadcasts = test::BoundSocket(SOCK_DGRAM, "127.255.255.255", lanPort);
  // This socket and the one above are bound before the document attaches to the loop, or the ping
  // sent at start could be missed.
  const int neighbour = test::BoundSocket(SOCK_DGRAM, "127.0.0.7", lanPort);
  ASSERT_GE(broadcasts, 0);
  ASSERT_GE(neighbour, 0);

  doc_ = std::make_unique<CGnuDoc>(work_.path().string() + "/");
  const uint16_t port = test::FreePort();
  // The announced port is set before AttachLoop, and the check below expects the servent to listen
  // on that same port.
  doc_->SetAnnouncedAddress("127.0.0.1", std::to_string(port));
  doc_->AttachLoop(loop_);
  ASSERT_EQ(doc_->Nodes().ListeningPort(), port);
  ASSERT_TRUE(doc_->Nodes().Lan()->IsOpen());
  const std::string ping = "MARROWNET PING\r\nPort: " + std::to_string(port) + "\r\n\r\n";
  std::string heard;
  // The condition stores what it reads, so the loop stops at the first datagram and heard keeps
  // its text.
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return !(heard = ReceiveNow(broadcasts)).empty(); }));
  EXPECT_EQ(heard, ping);

  // The neighbour pings from another port; the pong comes to the discovery port.
  const int sender = test::BoundSocket(SOCK_DGRAM, "127.0.0.7", 0);
  const std::string neighbourPing = "MARROWNET PING\r\nPort: 4321\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lanPort);
  to.sin_addr.s_addr = htonl(0x7FFFFFFF);
  ASSERT_EQ(::sendto(sender, neighbourPing.data(), neighbourPing.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(neighbourPing.size()));
  std::string pong;
  // The loop has to run for the servent to read the ping and answer it; the neighbour socket is
  // polled in between.
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return !(pong = ReceiveNow(neighbour)).empty(); }));
  EXPECT_EQ(pong, "MARROWNET PONG\r\nPort: " + std::to_string(port) + "\r\n\r\n");
  // The neighbour is a host to connect to; this servent itself is not.
  std::vector<std::string> fresh;
  for (const HostEntry& e : doc_->Hosts().FreshHosts())
    fresh.push_back(e.host + ":" + std::to_string(e.port));
  // The address comes from the datagram's sender and the port from its Port line, not from the UDP
  // source port.
  EXPECT_EQ(fresh, std::vector<std::string>{"127.0.0.7:4321"});

  ::close(sender);
  ::close(neighbour);
  ::close(broadcasts);
}

}  // namespace
}  // namespace mirelune
