// Node connections over real loopback sockets: a controller in a temporary directory on the
// test's own loop, and peers played by the test (raw sockets or scripted servers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/Version.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/DescriptorQueues.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/IncomingHandoff.h"
#include "core/gnutella/link/IncomingRequest.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/DescriptorRouter.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/gnutella/wire/HandshakeText.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHandle.h"
#include "support/StalledPeers.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::RunUntil;

// A peer connecting to the node from a chosen loopback address (the node takes one connection
// per host text, so peers that must coexist come from different addresses).
class RawPeer {
 public:
  RawPeer(uint16_t port, const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) { test::WriteAll(fd_, bytes); }

  // Runs the loop until `marker` has arrived (or the peer was closed); returns what arrived and
  // consumes it.
  std::string ReadUntil(EventLoop& loop, const std::string& marker) {
    RunUntil(loop, [&] {
      Pull();
      return closed_ || received_.find(marker) != std::string::npos;
    });
    std::string out;
    const size_t at = received_.find(marker);
    const size_t end = at == std::string::npos ? received_.size() : at + marker.size();
    out = received_.substr(0, end);
    received_.erase(0, end);
    return out;
  }
  std::string ReadCount(EventLoop& loop, size_t n) {
    RunUntil(loop, [&] {
      Pull();
      return closed_ || received_.size() >= n;
    });
    std::string out = received_.substr(0, n);
    received_.erase(0, out.size());
    return out;
  }
  bool WaitClosed(EventLoop& loop) {
    return RunUntil(loop, [&] {
      Pull();
      return closed_;
    });
  }
  // Whatever has arrived by now.
  std::string Take(EventLoop& loop) {
    test::Spin(loop, 5);
    Pull();
    std::string out;
    out.swap(received_);
    return out;
  }

 private:
  void Pull() {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      return;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

class RecordingRouter : public DescriptorRouter {
 public:
  bool OnPing(CGnuNode&, const DescriptorView& d) override { return Keep(d); }
  bool OnPong(CGnuNode&, const DescriptorView& d) override { return Keep(d); }
  bool OnPush(CGnuNode&, const DescriptorView& d) override { return Keep(d); }
  bool OnQuery(CGnuNode&, const DescriptorView& d) override { return Keep(d); }
  bool OnQueryHit(CGnuNode&, const DescriptorView& d) override { return Keep(d); }
  void RememberOwnGuid(const Guid& g) override { own.push_back(g); }
  void SendRoutingTable(CGnuNode& node) override { tablesSent.push_back(node.Host()); }
  std::vector<std::string> seen;
  std::vector<Guid> own;
  std::vector<std::string> tablesSent;  // the hosts a routing table went to, in order

 private:
  bool Keep(const DescriptorView& d) {
    seen.emplace_back(d.Bytes());
    return true;
  }
};

class RecordingHandoff : public IncomingHandoff {
 public:
  long FindIndexBySha1(const std::string& sha1) override { return sha1 == "ABC" ? 42 : -1; }
  bool OnUploadRequest(IncomingConnection&, long index) override {
    uploads.push_back(index);
    return true;
  }
  bool OnGiv(IncomingConnection&) override {
    ++givs;
    return true;
  }
  void OnBrowserRequest(IncomingConnection& c) override {
    ++pages;
    c.Close();
  }
  std::vector<long> uploads;
  int givs = 0;
  int pages = 0;
};

// The peer's end of a compressed link, on zlib itself: one stream per direction, a sync flush
// after each piece.
class PeerZlib {
 public:
  PeerZlib() {
    deflateInit(&out_, Z_DEFAULT_COMPRESSION);
    inflateInit(&in_);
  }
  ~PeerZlib() {
    deflateEnd(&out_);
    inflateEnd(&in_);
  }
  std::string Deflate(const std::string& plain) {
    std::string wire;
    out_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    out_.avail_in = static_cast<uInt>(plain.size());
    char buffer[4096];
    do {
      out_.next_out = reinterpret_cast<Bytef*>(buffer);
      out_.avail_out = sizeof buffer;
      deflate(&out_, Z_SYNC_FLUSH);
      wire.append(buffer, sizeof buffer - out_.avail_out);
    } while (out_.avail_out == 0);
    return wire;
  }
  std::string Inflate(const std::string& wire) {
    std::string plain;
    in_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
    in_.avail_in = static_cast<uInt>(wire.size());
    char buffer[4096];
    do {
      in_.next_out = reinterpret_cast<Bytef*>(buffer);
      in_.avail_out = sizeof buffer;
      if (inflate(&in_, Z_SYNC_FLUSH) < 0 && in_.avail_out == sizeof buffer) break;
      plain.append(buffer, sizeof buffer - in_.avail_out);
    } while (in_.avail_in > 0 || in_.avail_out == 0);
    return plain;
  }

 private:
  z_stream out_{};
  z_stream in_{};
};

const std::string kLeafRequest =
    "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n\r\n";
const std::string kAck = "GNUTELLA/0.6 200 OK\r\n\r\n";

class NodeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A web cache that refuses at once, so the fetch at start-up ends quickly.
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
    doc_ = std::make_unique<CGnuDoc>(Base());
    port_ = test::FreePort();
    doc_->SetAnnouncedAddress("127.0.0.1", std::to_string(port_));
    doc_->AttachLoop(loop_);
    ASSERT_EQ(Manager().ListeningPort(), port_);
    Manager().SetRouter(&router_);
  }
  void TearDown() override { doc_.reset(); }

  // What this node adds to its request and OK answer.
  HandshakeExtras OwnExtras() const {
    HandshakeExtras extras;
    extras.acceptDeflate = true;
    extras.listenIp = "127.0.0.1:" + std::to_string(port_);
    extras.byePacket = true;
    return extras;
  }

  std::string Base() const { return work_.path().string() + "/"; }
  NodeManager& Manager() { return doc_->Nodes(); }
  CGnuNode* NodeFor(const std::string& host) {
    for (const auto& n : Manager().Nodes()) {
      if (n->Host() == host) return n.get();
    }
    return nullptr;
  }
  bool WaitConnected(const std::string& host) {
    return RunUntil(loop_, [&] {
      CGnuNode* n = NodeFor(host);
      return n != nullptr && n->GetState() == CGnuNode::State::kConnected;
    });
  }
  // A leaf peer from `source` with a completed handshake.
  std::unique_ptr<RawPeer> ConnectedLeaf(const char* source) {
    auto peer = std::make_unique<RawPeer>(port_, source);
    peer->Send(kLeafRequest);
    peer->ReadUntil(loop_, "\r\n\r\n");
    peer->Send(kAck);
    EXPECT_TRUE(WaitConnected(source)) << source;
    return peer;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      doc_->Tick();
      loop_.RunOnce(0ms);
    }
  }

  EventLoop loop_;
  test::TempDir work_{"gnunode"};
  RecordingRouter router_;
  std::unique_ptr<CGnuDoc> doc_;
  uint16_t port_ = 0;
};

TEST_F(NodeConnectionTest, InboundHandshakeThenDescriptorsAcrossReads) {
  EXPECT_TRUE(doc_->Firewalled());
  RawPeer peer(port_, "127.0.0.2");
  ASSERT_TRUE(peer.Connected());
  peer.Send(
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n"
      "Pong-Caching: 0.1\r\nUptime: 0D 03H 07M\r\n\r\n");
  EXPECT_EQ(peer.ReadUntil(loop_, "\r\n\r\n"),
            "GNUTELLA/0.6 200 OK\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Remote-IP: 127.0.0.2\r\n"
            "X-Query-Routing: 0.1\r\n"
            "X-Ultrapeer: False\r\n"
            "Uptime: 0D 00H 00M\r\n"
            "Pong-Caching: 0.1\r\n"
            "Accept-Encoding: deflate\r\n"
            "Listen-IP: 127.0.0.1:" +
                std::to_string(port_) +
                "\r\n"
                "Bye-Packet: 0.1\r\n"
                "GGEP: 0.5\r\n"
                "\r\n");
  EXPECT_FALSE(doc_->Firewalled());
  CGnuNode* node = NodeFor("127.0.0.2");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetState(), CGnuNode::State::kConnecting);

  // The acknowledgement, a ping and the first part of a query in one write; the rest later.
  Guid g{};
  g[0] = 1;
  const std::string ping = BuildPing(g, 1);
  const std::string query = BuildQuery(g, 0, "blue train");
  peer.Send(kAck + ping + query.substr(0, 30));
  ASSERT_TRUE(RunUntil(loop_, [&] { return router_.seen.size() == 1; }));
  EXPECT_EQ(node->GetState(), CGnuNode::State::kConnected);
  EXPECT_EQ(node->Mode(), PeerMode::kLeaf);
  EXPECT_EQ(node->PeerUptime(), 3 * 3600 + 7 * 60);
  peer.Send(query.substr(30));
  ASSERT_TRUE(RunUntil(loop_, [&] { return router_.seen.size() == 2; }));
  EXPECT_EQ(router_.seen, (std::vector<std::string>{ping, query}));
  EXPECT_EQ(node->Stats().ReceivedTotal(), 2u);
  EXPECT_EQ(Manager().NodeCount(), 1);
  EXPECT_EQ(node->HandshakeLog().size(), 2u);
}

TEST_F(NodeConnectionTest, GuerillaRequestGetsAGuerillaAnswer) {
  RawPeer peer(port_, "127.0.0.2");
  peer.Send("GUERILLA CONNECT/0.6\r\nUser-Agent: Test\r\n\r\n");
  EXPECT_EQ(peer.ReadUntil(loop_, "\r\n").substr(0, 21), "GUERILLA/0.6 200 OK\r\n");
  EXPECT_EQ(NodeFor("127.0.0.2")->NetworkName(), "GUERILLA");
}

TEST_F(NodeConnectionTest, Gnutella04IsAnsweredTheOldWay) {
  RawPeer peer(port_, "127.0.0.2");
  peer.Send("GNUTELLA CONNECT/0.4\n\n");
  EXPECT_EQ(peer.ReadUntil(loop_, "\n\n"), "GNUTELLA OK\n\n");
  ASSERT_TRUE(WaitConnected("127.0.0.2"));
  EXPECT_EQ(NodeFor("127.0.0.2")->HandshakeLog(),
            (std::vector<std::string>{"GNUTELLA CONNECT/0.4\r\n", "GNUTELLA OK\r\n"}));
}

TEST_F(NodeConnectionTest, UltrapeersAndTheLeafState) {
  doc_->Hosts().AddHost("1.1.1.1", 11, 0, false);
  doc_->Hosts().AddHost("2.2.2.2", 22, 0, false);
  doc_->Hosts().FileHosts().push_back({"file.example", 33, 0});
  doc_->Hosts().AddHost("3.3.3.3", 44, 0, true);
  doc_->Hosts().AddHost("127.0.0.3", 7000, 0, false);  // another node on the caller's address
  auto leaf = ConnectedLeaf("127.0.0.2");

  // An ultrapeer that does not route queries is sent away, with hosts to try instead.
  RawPeer noRouting(port_, "127.0.0.3");
  // Its Listen-IP goes into the host cache, but it is never offered to itself.
  noRouting.Send("GNUTELLA CONNECT/0.6\r\nX-Ultrapeer: True\r\nListen-IP: 127.0.0.3:6346\r\n\r\n");
  EXPECT_EQ(noRouting.ReadUntil(loop_, "\r\n\r\n"),
            "GNUTELLA/0.6 503 BUSY\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN
            "\r\n"
            "Remote-IP: 127.0.0.3\r\n"
            "X-Try: 127.0.0.3:7000,2.2.2.2:22,1.1.1.1:11,file.example:33\r\n"
            "X-Try-Ultrapeers: 3.3.3.3:44\r\n"
            "\r\n");
  EXPECT_TRUE(noRouting.WaitClosed(loop_));

  // One that does gets the OK answer; its acknowledgement makes this servent a leaf, and every
  // other connection closes.
  auto ultrapeer = std::make_unique<RawPeer>(port_, "127.0.0.4");
  ultrapeer->Send("GNUTELLA CONNECT/0.6\r\nX-Ultrapeer: True\r\nX-Query-Routing: 0.1\r\n\r\n");
  EXPECT_EQ(ultrapeer->ReadUntil(loop_, "\r\n").substr(0, 21), "GNUTELLA/0.6 200 OK\r\n");
  ultrapeer->ReadUntil(loop_, "\r\n\r\n");
  ultrapeer->Send(kAck);
  ASSERT_TRUE(WaitConnected("127.0.0.4"));
  EXPECT_TRUE(Manager().LeafState());
  EXPECT_TRUE(leaf->WaitClosed(loop_));
  // The routing table went with the link, without a tick.
  EXPECT_EQ(router_.tablesSent, std::vector<std::string>{"127.0.0.4"});
  EXPECT_FALSE(NodeFor("127.0.0.4")->NeedsRoutingTable());

  // A leaf is now refused; the ultrapeer connections in the list (whatever their state: the
  // refused one is not removed before the next tick) are offered in its place.
  RawPeer late(port_, "127.0.0.5");
  late.Send(kLeafRequest);
  const std::string busy = late.ReadUntil(loop_, "\r\n\r\n");
  EXPECT_NE(busy.find(" 503 BUSY\r\n"), std::string::npos);
  EXPECT_NE(busy.find("X-Try-Ultrapeers: 127.0.0.3:6346,127.0.0.4:0,127.0.0.3:6346,3.3.3.3:44\r\n"),
            std::string::npos)
      << busy;

  // With no node connected any more the leaf state ends.
  ultrapeer.reset();
  ASSERT_TRUE(RunUntil(loop_, [&] {
    Ticks(1);
    return !Manager().LeafState();
  }));
}

TEST_F(NodeConnectionTest, AnOrdinaryNodeIsRefusedWhenFourteenAreConnected) {
  std::vector<std::unique_ptr<RawPeer>> peers;
  auto normalRequest = "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test\r\n\r\n"s;
  for (int i = 0; i < 14; ++i) {
    const std::string source = "127.0.1." + std::to_string(i + 1);
    peers.push_back(std::make_unique<RawPeer>(port_, source.c_str()));
    peers.back()->Send(normalRequest);
    ASSERT_NE(peers.back()->ReadUntil(loop_, "\r\n\r\n").find(" 200 OK"), std::string::npos) << i;
    peers.back()->Send(kAck);
    ASSERT_TRUE(WaitConnected(source));
  }
  EXPECT_EQ(Manager().NodeCount(), 14);
  RawPeer fifteenth(port_, "127.0.2.1");
  fifteenth.Send(normalRequest);
  EXPECT_NE(fifteenth.ReadUntil(loop_, "\r\n\r\n").find("GNUTELLA/0.6 503 BUSY\r\n"),
            std::string::npos);
  // A leaf is still welcome.
  RawPeer leaf(port_, "127.0.2.2");
  leaf.Send(kLeafRequest);
  EXPECT_NE(leaf.ReadUntil(loop_, "\r\n\r\n").find(" 200 OK"), std::string::npos);
  leaf.Send(kAck);
  ASSERT_TRUE(WaitConnected("127.0.2.2"));
  // Fifteen connected: the next tick drops the worst ordinary node (on equal quality the later
  // one), never the leaf.
  Ticks(1);
  EXPECT_TRUE(peers[13]->WaitClosed(loop_));
  EXPECT_EQ(NodeFor("127.0.1.13")->GetState(), CGnuNode::State::kConnected);
  EXPECT_EQ(NodeFor("127.0.2.2")->GetState(), CGnuNode::State::kConnected);
}

TEST_F(NodeConnectionTest, OutgoingConnectionRefusedWithXTry) {
  test::ScriptedPeer peer({test::Expect(HandshakeRequest(OwnExtras())),
                           test::Reply("GNUTELLA/0.6 503 Busy\r\n"
                                       "X-Try: 127.0.0.7:1000, 127.0.0.8:2000\r\n\r\n"),
                           test::CloseNow()});
  ASSERT_TRUE(Manager().ConnectToHost("127.0.0.1", peer.Port()));
  EXPECT_FALSE(Manager().ConnectToHost("127.0.0.1", peer.Port()));  // one per host
  ASSERT_TRUE(RunUntil(
      loop_, [&] { return NodeFor("127.0.0.1")->GetState() == CGnuNode::State::kClosed; }));
  EXPECT_EQ(peer.Mismatch(), "");
  std::vector<std::string> fresh;
  for (const HostEntry& e : doc_->Hosts().FreshHosts())
    fresh.push_back(e.host + ":" + std::to_string(e.port));
  EXPECT_EQ(fresh, (std::vector<std::string>{"127.0.0.8:2000", "127.0.0.7:1000"}));
  Ticks(1);
  EXPECT_EQ(NodeFor("127.0.0.1"), nullptr);  // closed nodes go at the next tick
}

TEST_F(NodeConnectionTest, OutgoingConnectionAcceptedReadsTheAnswer) {
  test::ScriptedPeer peer({test::Expect(HandshakeRequest(OwnExtras())),
                           test::Reply("GNUTELLA/0.6 200 OK\r\nRemote-IP: 127.0.0.9\r\n"
                                       "X-Ultrapeer: True\r\nX-Leaf-Max: 5000\r\n"
                                       "Uptime: 1D 02H 05M\r\nPong-Caching: 0.1\r\n\r\n"),
                           test::Expect(HandshakeAcknowledgement("GNUTELLA"))});
  ASSERT_TRUE(Manager().ConnectToHost("127.0.0.1", peer.Port()));
  ASSERT_TRUE(WaitConnected("127.0.0.1"));
  ASSERT_TRUE(RunUntil(loop_, [&] { return peer.Finished(); }));
  EXPECT_EQ(peer.Mismatch(), "");
  CGnuNode* node = NodeFor("127.0.0.1");
  EXPECT_EQ(node->Mode(), PeerMode::kUltrapeer);
  EXPECT_EQ(node->LeafMax(), 1500);
  EXPECT_EQ(node->PeerUptime(), 86400 + 2 * 3600 + 5 * 60);
  EXPECT_FALSE(node->PongCaching());  // a leaf passes no pings on: the mark goes
  EXPECT_EQ(node->Port(), peer.Port());
  EXPECT_EQ(doc_->Config().localAddress, 0x0900007Fu);
  // We said we are no ultrapeer, so an ultrapeer that accepts us takes us as its leaf: the
  // leaf state, and the query routing table sent on the connection at once (no tick ran).
  EXPECT_TRUE(Manager().LeafState());
  EXPECT_EQ(router_.tablesSent, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(node->NeedsRoutingTable());
  // Later changes of the table wait for the tick, where they go once however many came.
  Manager().MarkRoutingTablesDue();
  Manager().MarkRoutingTablesDue();
  EXPECT_EQ(router_.tablesSent.size(), 1u);
  Ticks(2);
  EXPECT_EQ(router_.tablesSent, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST_F(NodeConnectionTest, SocksChoiceSpeaksSocks5ToTheProxy) {
  const std::string target = "\x7F\x00\x00\x09\x18\xCA"s;  // 127.0.0.9:6346
  test::ScriptedPeer proxy({test::Expect("\x05\x01\x00"s), test::Reply("\x05\x00"s),
                            test::Expect("\x05\x01\x00\x01"s + target),
                            test::Reply("\x05\x00\x00\x01"s + target),
                            test::Expect(HandshakeRequest(OwnExtras())), test::Reply(kAck),
                            test::Expect(HandshakeAcknowledgement("GNUTELLA"))});
  doc_->SetProxyChoice(1, "127.0.0.1", proxy.Port(), "", "");
  ASSERT_TRUE(Manager().ConnectToHost("127.0.0.9", 6346));
  ASSERT_TRUE(WaitConnected("127.0.0.9")) << proxy.Mismatch();
  ASSERT_TRUE(RunUntil(loop_, [&] { return proxy.Finished(); }));
  EXPECT_EQ(proxy.Mismatch(), "");
}

TEST_F(NodeConnectionTest, CompressedLinkBothWays) {
  RawPeer peer(port_, "127.0.0.2");
  peer.Send("GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n"
            "Accept-Encoding: deflate\r\n\r\n");
  const std::string answer = peer.ReadUntil(loop_, "\r\n\r\n");
  EXPECT_NE(answer.find("\r\nContent-Encoding: deflate\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nAccept-Encoding: deflate\r\n"), std::string::npos) << answer;

  // The acknowledgement and the start of the compressed stream in one write, the rest of the
  // first piece later: the node inflates across reads.
  PeerZlib z;
  Guid g{};
  g[0] = 7;
  const std::string ping = BuildPing(g, 1);
  const std::string query = BuildQuery(g, 0, std::string(150, 'q'));
  const std::string wire = z.Deflate(ping + query);
  peer.Send("GNUTELLA/0.6 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + wire.substr(0, 5));
  ASSERT_TRUE(WaitConnected("127.0.0.2"));
  peer.Send(wire.substr(5));
  ASSERT_TRUE(RunUntil(loop_, [&] { return router_.seen.size() == 2; }));
  EXPECT_EQ(router_.seen, (std::vector<std::string>{ping, query}));
  CGnuNode* node = NodeFor("127.0.0.2");
  EXPECT_TRUE(node->InflatesIn());
  EXPECT_TRUE(node->CompressesOut());
  EXPECT_EQ(node->PlainBytesIn(), ping.size() + query.size());
  EXPECT_EQ(node->WireBytesIn(), wire.size());

  // What the node sends is one zlib stream the peer reads piece by piece.
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    const std::string d = BuildQuery(g, 0, "blue train " + std::to_string(i));
    sent += d;
    ASSERT_TRUE(node->SendDescriptor(d, 3));
    const std::string plain = z.Inflate(peer.Take(loop_));
    EXPECT_EQ(plain, d) << i;  // sync-flushed: complete at once
  }
  EXPECT_EQ(node->PlainBytesOut(), sent.size());
  EXPECT_LT(node->WireBytesOut(), node->PlainBytesOut());

  // Bytes that are not a zlib stream end the connection.
  peer.Send(std::string(64, '\xFF'));
  ASSERT_TRUE(peer.WaitClosed(loop_));
}

TEST_F(NodeConnectionTest, ByesOversizedHeadersAndTheTtlCap) {
  const std::string request =
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n"
      "Bye-Packet: 0.1\r\nX-Max-TTL: 3\r\nListen-IP: 127.0.0.2:4567\r\n\r\n";
  auto connect = [&](const char* source) {
    auto peer = std::make_unique<RawPeer>(port_, source);
    peer->Send(request);
    const std::string answer = peer->ReadUntil(loop_, "\r\n\r\n");
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);  // not offered: plain
    peer->Send(kAck);
    EXPECT_TRUE(WaitConnected(source));
    return peer;
  };
  auto first = connect("127.0.0.2");
  CGnuNode* node = NodeFor("127.0.0.2");
  EXPECT_EQ(node->Port(), 4567u);  // the inbound peer's listening port, from its Listen-IP
  EXPECT_EQ(node->PeerMaxTtl(), 3);

  // Our own queries: a fresh GUID each, the flags of today, the TTL cut to the peer's maximum.
  const Guid a = Manager().SendOwnQuery("blue");
  const Guid b = Manager().SendOwnQuery("blue");
  EXPECT_NE(a, b);
  const std::string q = first->ReadCount(loop_, 2 * (23 + 2 + 5));
  ASSERT_EQ(q.size(), 2u * 30);
  EXPECT_EQ(q.substr(16, 3), "\x80\x03\x00"s);
  EXPECT_EQ(q.substr(23, 2), "\x88\x00"s);

  // Dropped, a peer that reads byes gets one (code 200) before the connection ends.
  Manager().DropWorstLeaf();
  const std::string bye = first->ReadCount(loop_, 23 + 2);
  ASSERT_EQ(bye.size(), 25u);
  EXPECT_EQ(bye[16], '\x02');
  EXPECT_EQ(bye.substr(23, 2), "\xC8\x00"s);
  EXPECT_TRUE(first->WaitClosed(loop_));

  // A peer's bye ends the connection; so does a header announcing more than 64 KiB.
  auto second = connect("127.0.0.3");
  std::string byeFromPeer;
  PutDescriptorHeader(byeFromPeer, Guid{}, 0x02, 1, 0, 7);
  byeFromPeer += "\xF6\x01" "Bye!\0"s;
  second->Send(byeFromPeer);
  EXPECT_TRUE(second->WaitClosed(loop_));
  auto third = connect("127.0.0.4");
  std::string huge;
  PutDescriptorHeader(huge, Guid{}, kFunctionQueryHit, 1, 0, 65537);
  third->Send(huge + std::string(100, 'x'));
  EXPECT_TRUE(third->WaitClosed(loop_));
  EXPECT_TRUE(router_.seen.empty());
}

TEST_F(NodeConnectionTest, IdleConnectionIsPingedThenClosed) {
  auto peer = ConnectedLeaf("127.0.0.2");
  // The handshake's bytes leave the 60-second window after 60 ticks; the idle count then
  // starts: a ping at 15, the end past 30.
  Ticks(74);
  EXPECT_EQ(peer->Take(loop_), "");
  Ticks(1);
  const std::string ping = peer->Take(loop_);
  ASSERT_EQ(ping.size(), 23u);
  EXPECT_EQ(ping.substr(16), "\x00\x01\x00\0\0\0\0"s);
  EXPECT_EQ(router_.own.size(), 1u);
  Ticks(15);
  EXPECT_EQ(NodeFor("127.0.0.2")->GetState(), CGnuNode::State::kConnected);
  Ticks(1);
  EXPECT_TRUE(peer->WaitClosed(loop_));
}

TEST_F(NodeConnectionTest, APingIsAnsweredWithAPong) {
  Manager().SetRouter(nullptr);
  auto peer = ConnectedLeaf("127.0.0.2");
  Guid g{};
  g[3] = 3;
  std::string ping = BuildPing(g, 5);
  ping[18] = 2;  // two hops so far
  peer->Send(ping);
  EXPECT_EQ(peer->ReadCount(loop_, 37), BuildPong(g, 3, port_, 0x0100007F, 0, 0));  // hops + 1
}

// A leaf routes nothing between its ultrapeers: a ping from one is answered, never passed to
// the other (today's ultrapeers close a leaf that does).
TEST_F(NodeConnectionTest, ALeafPassesNoPingFromOneUltrapeerToAnother) {
  Manager().SetRouter(&doc_->Router());
  std::vector<std::unique_ptr<RawPeer>> ultrapeers;
  for (const char* source : {"127.0.0.4", "127.0.0.6"}) {
    auto u = std::make_unique<RawPeer>(port_, source);
    u->Send("GNUTELLA CONNECT/0.6\r\nX-Ultrapeer: True\r\nX-Query-Routing: 0.1\r\n\r\n");
    ASSERT_EQ(u->ReadUntil(loop_, "\r\n").substr(0, 21), "GNUTELLA/0.6 200 OK\r\n");
    u->ReadUntil(loop_, "\r\n\r\n");
    u->Send(kAck);
    ASSERT_TRUE(WaitConnected(source));
    ultrapeers.push_back(std::move(u));
  }
  ASSERT_TRUE(Manager().LeafState());
  Guid fromA{};
  fromA[0] = 0xA1;
  ultrapeers[0]->Send(BuildPing(fromA, 3));
  ultrapeers[0]->ReadUntil(loop_, BuildPong(fromA, 1, port_, 0x0100007F, 0, 0).substr(0, 16));
  // The other's own ping is answered after anything the first one's could have caused.
  Guid fromB{};
  fromB[0] = 0xB2;
  ultrapeers[1]->Send(BuildPing(fromB, 3));
  const std::string atB =
      ultrapeers[1]->ReadUntil(loop_, BuildPong(fromB, 1, port_, 0x0100007F, 0, 0).substr(0, 16));
  ASSERT_NE(atB.find(std::string(fromB.begin(), fromB.end())), std::string::npos);
  EXPECT_EQ(atB.find(std::string(fromA.begin(), fromA.end())), std::string::npos);
}

TEST_F(NodeConnectionTest, EveryQueryOfASearchGoesOutUnderAFreshGuid) {
  auto peer = ConnectedLeaf("127.0.0.2");
  SearchCriteria criteria;
  const std::unique_ptr<SearchHandle> search = doc_->StartSearch("blue train", criteria);
  const std::string first = peer->ReadUntil(loop_, "blue train\0"s);
  ASSERT_EQ(first.size(), 23u + 2 + 11);
  EXPECT_EQ(first.substr(16, 3), "\x80\x07\x00"s);
  EXPECT_EQ(first.substr(23, 2), "\x88\x00"s);  // flags: valid, reads GGEP "H", not firewalled
  // The same words again: a search of its own.
  const std::unique_ptr<SearchHandle> again = doc_->StartSearch("Blue Train", criteria);
  const std::string second = peer->ReadUntil(loop_, "Blue Train\0"s);
  doc_->RepeatSearch(*search);
  const std::string third = peer->ReadUntil(loop_, "blue train\0"s);
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_NE(second.substr(0, 16), third.substr(0, 16));
  EXPECT_NE(first.substr(0, 16), third.substr(0, 16));
  EXPECT_EQ(doc_->Searches().size(), 2u);
}

struct HitSink : DescriptorSink {
  std::vector<Guid> hits;
  void OnDescriptor(const DescriptorView& d) override {
    if (d.Function() == kFunctionQueryHit) hits.push_back(d.GetGuid());
  }
};

// Hits go out as soon as the share worker has them: the loop turns, the tick never runs.
TEST_F(NodeConnectionTest, QueriesAreAnsweredWithoutATick) {
  Manager().SetRouter(&doc_->Router());
  const std::filesystem::path shared = work_.path() / "shared";
  std::filesystem::create_directories(shared);
  for (const char* name : {"amber river.mp3", "cobalt morning.mp3"})
    std::ofstream(shared / name) << name;
  doc_->AddSharedDirectory(shared.string());
  ASSERT_TRUE(RunUntil(loop_, [&] {
    const auto [hashed, total] = doc_->Share().HashedCounts();
    return total == 2 && hashed == 2;
  }));
  auto peer = ConnectedLeaf("127.0.0.2");

  // Forty queries in one write (a hit queue holds fifty before it is trimmed), one hit each.
  std::string queries;
  std::vector<Guid> asked;
  for (int i = 0; i < 40; ++i) {
    Guid g{};
    g[0] = static_cast<uint8_t>(i + 1);
    g[15] = 0x42;
    asked.push_back(g);
    queries += BuildQuery(g, 0, i % 2 ? "amber river" : "cobalt morning", {}, OwnQueryFlags(false));
  }
  peer->Send(queries);
  HitSink sink;
  std::string stream;
  ASSERT_TRUE(RunUntil(loop_,
                       [&] {
                         stream += peer->Take(loop_);
                         const size_t keep = FrameDescriptors(
                             reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), sink);
                         stream.erase(0, stream.size() - keep);
                         return sink.hits.size() >= asked.size();
                       }))
      << sink.hits.size() << " hits";
  EXPECT_EQ(sink.hits, asked);  // answered in the order asked
}

// Descriptors another thread queues go out on the loop's next turn, the higher queue first. Once
// the socket is full they wait in their queues and follow, in order and complete, as it drains.
TEST_F(NodeConnectionTest, QueuedDescriptorsGoOutOnTheNextTurnAndAsTheSocketDrains) {
  auto peer = ConnectedLeaf("127.0.0.2");
  CGnuNode* node = NodeFor("127.0.0.2");
  Guid g{};
  g[0] = 9;
  const std::string push = BuildPush(g, 0, g, 5, 0x0100007F, 6346);
  const std::string query = BuildQuery(g, 0, "from the worker");
  std::thread([&] {
    EXPECT_TRUE(node->SendDescriptor(query, 3));
    EXPECT_TRUE(node->SendDescriptor(push, 1));
  }).join();
  EXPECT_EQ(peer->ReadCount(loop_, push.size() + query.size()), push + query);

  // The peer reads nothing until the node's socket is full and descriptors wait in queue 3.
  std::string expected;
  for (int i = 0; i < 2000 && node->Queued(3) < 3; ++i) {
    g[1] = static_cast<uint8_t>(i);
    g[2] = static_cast<uint8_t>(i >> 8);
    const std::string big = BuildQuery(g, 0, std::string(30000, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(node->SendDescriptor(big, 3));
    expected += big;
  }
  ASSERT_EQ(node->Queued(3), 3u) << "the socket never filled";
  std::thread([&] { EXPECT_TRUE(node->SendDescriptor(query, 3)); }).join();
  expected += query;
  const std::string got = peer->ReadCount(loop_, expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(node->Queued(3), 0u);
}

TEST_F(NodeConnectionTest, AcceptedConnectionsGoWhereTheyBelong) {
  RecordingHandoff handoff;
  Manager().SetHandoff(&handoff);
  struct Case {
    std::string request;
    std::vector<long> uploads;
    int givs, pages;
  } cases[] = {
      {"GET /get/12/song.mp3 HTTP/1.0\r\nUser-Agent: Gnut\r\n\r\n", {12}, 0, 0},
      {"GET /uri-res/N2R?urn:sha1:abc HTTP/1.1\r\n\r\n", {42}, 0, 0},
      // A file not shared goes to the uploads too, which answer it with the not-found page.
      {"GET /uri-res/N2R?urn:sha1:zzz HTTP/1.1\r\n\r\n", {-1}, 0, 0},
      {"GET /get/12/song.mp3 HTTP/1.0\r\nUser-Agent: Mozilla/5.0\r\n\r\n", {}, 0, 1},
      {"GIV 3:0123456789ABCDEF0123456789ABCDEF/song.mp3\n\n", {}, 1, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", {}, 0, 1},
  };
  for (const Case& c : cases) {
    handoff = RecordingHandoff();
    RawPeer peer(port_, "127.0.0.2");
    peer.Send(c.request);
    ASSERT_TRUE(RunUntil(loop_, [&] {
      return !handoff.uploads.empty() || handoff.givs > 0 || handoff.pages > 0;
    })) << c.request;
    EXPECT_EQ(handoff.uploads, c.uploads);
    EXPECT_EQ(handoff.givs, c.givs);
    EXPECT_EQ(handoff.pages, c.pages);
  }
  Manager().SetHandoff(nullptr);
}

TEST_F(NodeConnectionTest, AnEndlessRequestIsCutOffAtItsBound) {
  RawPeer chatter(port_, "127.0.0.2");
  chatter.Send(std::string(5000, 'x'));
  EXPECT_TRUE(chatter.WaitClosed(loop_));
  // So is an endless handshake once the node has taken the connection.
  RawPeer talker(port_, "127.0.0.3");
  talker.Send("GNUTELLA CONNECT/0.6\r\n\r\n");
  talker.ReadUntil(loop_, "\r\n\r\n");
  talker.Send(std::string(5000, 'y'));
  EXPECT_TRUE(talker.WaitClosed(loop_));
  Ticks(1);
  EXPECT_EQ(Manager().Nodes().size(), 0u);
  EXPECT_EQ(Manager().PendingCount(), 0u);
}

TEST_F(NodeConnectionTest, SlowHandshakesFromOneAddressDoNotHoldOutOthers) {
  // More unfinished requests from one address than all that may wait together.
  std::vector<std::unique_ptr<test::StalledPeer>> slow;
  for (int i = 0; i < NodeManager::PendingCap() + 8; ++i) {
    slow.push_back(std::make_unique<test::StalledPeer>("127.0.0.2", port_, "GNUTELLA CONN"));
    ASSERT_TRUE(slow.back()->Connected());
    loop_.RunOnce(0ms);  // taken as they come
  }
  test::Spin(loop_, 20);
  EXPECT_EQ(Manager().OpenPendingFrom("127.0.0.2"), NodeManager::kMaxPendingPerAddress);

  // Another address gets in, and finishes its handshake.
  auto leaf = ConnectedLeaf("127.0.0.3");
  // One whose request comes late has what is left of the deadline for the rest of it.
  RawPeer late(port_, "127.0.0.4");
  late.Send("GNUTELLA CONNECT/0.6\r\n");
  Ticks(6);
  late.Send("User-Agent: Test 1\r\n\r\n");
  EXPECT_NE(late.ReadUntil(loop_, "\r\n\r\n").find(" 200 "), std::string::npos);
  ASSERT_NE(NodeFor("127.0.0.4"), nullptr);

  // A byte now and then does not keep a request open past the deadline.
  for (int tick = 0; tick < IncomingConnection::kMaxAgeTicks - 4; ++tick) {
    for (const auto& peer : slow) peer->Drip('E');
    Ticks(1);
  }
  test::Spin(loop_, 20);
  EXPECT_EQ(Manager().OpenPendingCount(), 0u);
  for (const auto& peer : slow) EXPECT_TRUE(peer->EndedByServer());
  EXPECT_TRUE(late.WaitClosed(loop_));
  Ticks(1);
  EXPECT_EQ(NodeFor("127.0.0.4"), nullptr);
  ASSERT_NE(NodeFor("127.0.0.3"), nullptr);
  EXPECT_EQ(NodeFor("127.0.0.3")->GetState(), CGnuNode::State::kConnected);
}

TEST(IncomingRequestTest, Classification) {
  struct Case {
    const char* text;
    IncomingKind kind;
  } cases[] = {{"GNUTELLA CONNECT/0.4\n\n", IncomingKind::kNode},
               {"GNUTELLA CONNECT/0.6\r\n", IncomingKind::kWaiting},
               {"GNUTELLA CONNECT/0.6\r\n\r\n", IncomingKind::kNode},
               {"GET /get/1/a HTTP/1.0\r\n", IncomingKind::kWaiting},
               {"GET /get/1/a HTTP/1.0\r\n\r\n", IncomingKind::kFileRequest},
               {"GET /uri-res/N2R?urn:sha1:X HTTP/1.0\r\n\r\n", IncomingKind::kFileRequest},
               {"GIV 1:abc/a\n", IncomingKind::kWaiting},
               {"GIV 1:abc/a\n\n", IncomingKind::kGiv},
               {"GET /index.html HTTP/1.0\r\n\r\n", IncomingKind::kPageRequest},
               {"HELLO\r\n\r\n", IncomingKind::kWaiting}};
  for (const Case& c : cases) EXPECT_EQ(ClassifyIncoming(c.text), c.kind) << c.text;

  EXPECT_EQ(ReadFileRequest("GET /get/77/x.mp3 HTTP/1.0\r\n\r\n").index, 77);
  EXPECT_FALSE(ReadFileRequest("GET /get/77 HTTP/1.0\r\n\r\n").index);
  EXPECT_FALSE(ReadFileRequest("GET /get/99999999999999999/x HTTP/1.0\r\n\r\n").index);
  EXPECT_EQ(ReadFileRequest("GET /uri-res/N2R?urn:sha1:abc2 HTTP/1.1\r\n\r\n").sha1, "ABC2");
  EXPECT_TRUE(ReadFileRequest("GET /get/1/x HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\n\r\n").browser);
}

TEST(DescriptorQueuesTest, TrimmingAndBounds) {
  DescriptorQueues q;
  const std::string ping(23, 'p');
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(q.Push(5, ping));
  EXPECT_EQ(q.Count(5), 51u);
  ASSERT_TRUE(q.Push(5, ping));
  EXPECT_EQ(q.Count(5), 26u);  // cut to 25 before the new one went in
  EXPECT_EQ(q.Bytes(5), 26u * 23);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.Push(0, ping));
  EXPECT_EQ(q.Count(0), 100u);  // queue 0 is never trimmed
  EXPECT_FALSE(q.Push(6, ping));
  EXPECT_FALSE(q.Push(-1, ping));
  EXPECT_FALSE(q.Push(1, ""));
  EXPECT_FALSE(q.Push(1, std::string(65537, 'x')));
  EXPECT_TRUE(q.Push(1, std::string(65536, 'x')));
  int queue = -1;
  ASSERT_NE(q.Front(&queue), nullptr);
  EXPECT_EQ(queue, 0);
}

}  // namespace
}  // namespace mirelune
