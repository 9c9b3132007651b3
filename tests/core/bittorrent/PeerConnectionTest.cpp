// A peer connection against a peer played by the test on a real loopback socket: download in
// blocks with the requests out following the peer's rate, choke and unchoke, a silent peer
// snubbed, the end game's cancels, hash failures, hostile handshakes and lengths, serving only
// what is stored, the choke cycle, stalls, received blocks kept for the next connection, and
// peer exchange for a public and a private torrent, and the fast extension's messages both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <tuple>

#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/wire/PexMessage.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"

namespace mirelune {
namespace {

using namespace test;

const std::string kOwnId = "-QZ0102-000100020003";
const std::string kPeerId = "-XX0001-abcdefghijkl";

// The far end of one connection, played from the test thread between loop runs.
class RawPeer {
 public:
  RawPeer()
      : reader_(1 << 20, 65536), server_([this](int fd) {
          fd_ = fd;
          std::unique_lock<std::mutex> lock(m_);
          cv_.wait(lock, [this] { return done_; });
        }) {}
  ~RawPeer() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
  }

  uint16_t Port() const { return server_.Port(); }
  bool Connected() const { return fd_.load() >= 0; }
  void Send(std::string_view bytes) { ASSERT_TRUE(WriteAll(fd_, bytes)); }
  void Close() { ::shutdown(fd_, SHUT_RDWR); }
  void SetReceiveBuffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  // Everything our side has sent so far, as messages.
  std::vector<WireMessage> Take() { return TakeMessages(fd_, reader_, &closedByUs_); }
  bool ClosedByUs() const { return closedByUs_; }

 private:
  PeerFrameReader reader_;
  std::atomic<int> fd_{-1};
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool closedByUs_ = false;
  ServerThread server_;  // last: its session uses the members above
};

// A framed extension message (id 20) with the sub-id and bencoded body.
std::string Extension(uint8_t sub, const std::string& body) {
  std::string out;
  PeerWire::AppendU32(out, static_cast<uint32_t>(body.size() + 2));
  return out + static_cast<char>(ExtensionWire::kMessageId) + static_cast<char>(sub) + body;
}

// A seeder played by the test: answers interested with unchoke and requests with the data.
struct Seeder {
  std::string content;
  int32_t pieceLength;
  std::vector<BlockRequest> requests;
  std::set<int32_t> corruptOnce;  // pieces whose first block goes out damaged once
  std::vector<std::string> seen;  // ids of the messages our side sent, as text

  void Answer(RawPeer& peer) {
    for (const WireMessage& m : peer.Take()) {
      seen.push_back(std::to_string(m.id));
      if (m.id == static_cast<int>(PeerMessageId::kInterested)) {
        peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
      } else if (m.id == static_cast<int>(PeerMessageId::kRequest)) {
        BlockRequest r = *PeerWire::ParseRequest(m.payload);
        requests.push_back(r);
        std::string data =
            content.substr(static_cast<size_t>(r.index) * pieceLength + r.begin, r.length);
        if (r.begin == 0 && corruptOnce.erase(static_cast<int32_t>(r.index)) > 0) data[0] ^= 1;
        peer.Send(PeerWire::PieceHeader(r.index, r.begin, r.length) + data);
      }
    }
  }
};

class PeerConnectionTest : public ::testing::Test {
 protected:
  void Make(const std::string& content, int32_t pieceLength) {
    content_ = content;
    torrent_ = TorrentBytes("http://127.0.0.1:1/a", InfoDict("f", content, pieceLength));
    host_ = std::make_unique<FakeHost>(torrent_);
    ASSERT_TRUE(host_->meta.Usable());
  }
  // Opens a connection to `peer` and exchanges handshakes (the peer's with peerId).
  // fast: the peer's handshake has the fast extension bit.
  std::unique_ptr<PeerConnection> Connect(RawPeer& peer, const std::string& peerId = kPeerId,
                                          bool fast = false) {
    auto c = std::make_unique<PeerConnection>(loop_, *host_, "127.0.0.1", peer.Port(), kOwnId);
    EXPECT_TRUE(c->Open(ProxyCode{}));
    std::vector<WireMessage> got;
    EXPECT_TRUE(RunUntil(loop_, [&] {
      if (!peer.Connected()) return false;
      for (auto& m : peer.Take()) got.push_back(m);
      return !got.empty();
    }));
    EXPECT_EQ(-2, got.empty() ? 0 : got[0].id);
    EXPECT_EQ(PeerWire::Handshake(host_->meta.InfoHash(), kOwnId, true, true),
              got.empty() ? "" : got[0].payload);
    peer.Send(PeerWire::Handshake(host_->meta.InfoHash(), peerId, false, fast));
    return c;
  }
  // Connected, handshakes exchanged, the peer unchoked, and neither side's buffers taking much:
  // answers wait in our queue. Null when the handshake did not come.
  std::unique_ptr<PeerConnection> ConnectUnchokedWithSmallBuffers(RawPeer& peer) {
    auto c = Connect(peer);
    if (!RunUntil(loop_, [&] { return c->HandshakeReceived(); })) return nullptr;
    int small = 16384;
    c->SetSockOpt(SO_SNDBUF, &small, sizeof small);
    peer.SetReceiveBuffer(small);
    for (int i = 0; i < 32; ++i) c->Tick();  // the first unchoke
    return c;
  }
  std::string AllBits() const {
    std::string bits(host_->bits.size(), '\0');
    for (int32_t i = 0; i < host_->meta.PieceCount(); ++i)
      bits[static_cast<size_t>(i) / 8] |= static_cast<char>(0x80 >> (i % 8));
    return bits;
  }

  EventLoop loop_;
  std::string content_;
  std::string torrent_;
  std::unique_ptr<FakeHost> host_;
};

TEST_F(PeerConnectionTest, DownloadsEveryPieceInBlocks) {
  // Two pieces of 32768 bytes and a last one of 20000: blocks (0, 16384) and (16384, 3616).
  Make(Content(32768 * 2 + 20000), 32768);
  RawPeer peer;
  auto c = Connect(peer);
  peer.Send(PeerWire::Bitfield(AllBits()));
  Seeder seeder{content_, 32768, {}, {}, {}};
  ASSERT_TRUE(RunUntil(loop_, [&] {
    seeder.Answer(peer);
    return host_->verified.size() == 3;
  }));
  EXPECT_EQ((std::set<int32_t>{0, 1, 2}),
            std::set<int32_t>(host_->verified.begin(), host_->verified.end()));
  EXPECT_EQ(content_, host_->stored[0] + host_->stored[1] + host_->stored[2]);
  // Each block asked once; the first pieces come in any order.
  std::vector<BlockRequest> asked = seeder.requests;
  std::sort(asked.begin(), asked.end(), [](const BlockRequest& a, const BlockRequest& b) {
    return std::tie(a.index, a.begin) < std::tie(b.index, b.begin);
  });
  const std::vector<BlockRequest> expected = {{0, 0, 16384}, {0, 16384, 16384},
                                              {1, 0, 16384}, {1, 16384, 16384},
                                              {2, 0, 16384}, {2, 16384, 3616}};
  EXPECT_EQ(expected, asked);
  // Our bitfield answered the peer's before we declared interest.
  ASSERT_GE(seeder.seen.size(), 2u);
  EXPECT_EQ("5", seeder.seen[0]);
  EXPECT_EQ("2", seeder.seen[1]);
  EXPECT_FALSE(c->Closed());
}

// Requests of the connection as the peer gets them, collected between loop runs.
struct RequestLog {
  std::vector<BlockRequest> requests;
  std::vector<BlockRequest> cancels;
  void Take(RawPeer& peer) {
    for (auto& m : peer.Take()) {
      if (m.id == static_cast<int>(PeerMessageId::kRequest))
        requests.push_back(*PeerWire::ParseRequest(m.payload));
      if (m.id == static_cast<int>(PeerMessageId::kCancel))
        cancels.push_back(*PeerWire::ParseRequest(m.payload));
    }
  }
};

// A fresh peer is asked for kMinRequests blocks at once; one that answers them quickly is asked
// for more (up to the cap or the "reqq" it named), one block more for each that arrives.
TEST_F(PeerConnectionTest, RequestsOutFollowThePeersRateWithinItsLimit) {
  struct Case {
    const char* what;
    int64_t reqq;  // 0: none named
    size_t firstBatch;
    size_t atMost;
  };
  const Case cases[] = {
      {"no limit named", 0, PeerConnection::kMinRequests, PeerConnection::kMaxRequests},
      {"reqq 6", 6, 6, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Make(Content(16u << 20), 1 << 20);
    RawPeer peer;
    auto c = Connect(peer);
    if (k.reqq > 0) peer.Send(Extension(0, "d4:reqqi" + std::to_string(k.reqq) + "ee"));
    peer.Send(PeerWire::Bitfield(AllBits()));
    peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
    RequestLog log;
    ASSERT_TRUE(RunUntil(loop_, [&] {
      log.Take(peer);
      return log.requests.size() >= k.firstBatch;
    }));
    Spin(loop_, 20);
    log.Take(peer);
    EXPECT_EQ(k.firstBatch, log.requests.size());
    // Answered in bursts every 50 ms for a while: the connection learns the rate and asks for
    // more.
    size_t answered = 0;
    size_t mostOut = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    auto burstAt = std::chrono::steady_clock::now();
    RunUntil(
        loop_,
        [&] {
          log.Take(peer);
          mostOut = std::max(mostOut, c->RequestsOut());
          if (std::chrono::steady_clock::now() < burstAt) return false;
          burstAt += std::chrono::milliseconds(50);
          std::string burst;
          // At most 32 blocks a burst: the test's own write must not wait for the loop.
          for (size_t n = 0; answered < log.requests.size() && n < 32; ++answered, ++n) {
            const BlockRequest& r = log.requests[answered];
            burst += PeerWire::PieceHeader(r.index, r.begin, r.length) +
                     content_.substr((size_t{r.index} << 20) + r.begin, r.length);
          }
          if (!burst.empty()) peer.Send(burst);
          return std::chrono::steady_clock::now() > until;
        },
        std::chrono::seconds(5));
    EXPECT_LE(mostOut, k.atMost) << answered << " rate " << c->Rate();
    if (k.reqq == 0) {
      EXPECT_GT(c->TargetRequests(), PeerConnection::kMinRequests)
          << answered << " rate " << c->Rate();
    }
    EXPECT_FALSE(c->Closed());
  }
}

// A choke drops what was asked; after the unchoke the same blocks are asked again.
TEST_F(PeerConnectionTest, RequestsGoOutAgainAfterAChokeAndUnchoke) {
  Make(Content(4 * 16384), 4 * 16384);
  RawPeer peer;
  auto c = Connect(peer);
  peer.Send(PeerWire::Bitfield(AllBits()));
  peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  RequestLog log;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    log.Take(peer);
    return log.requests.size() >= 4;
  }));
  peer.Send(PeerWire::Simple(PeerMessageId::kChoke));
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->RequestsOut() == 0; }));
  EXPECT_FALSE(host_->picker.AskedElsewhere(log.requests[0]));
  // A block the peer had queued before its choke is still taken.
  peer.Send(PeerWire::PieceHeader(0, 0, 16384) + content_.substr(0, 16384));
  ASSERT_TRUE(RunUntil(loop_, [&] { return host_->picker.BytesInProgress() == 16384; }));
  peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  std::vector<BlockRequest> before = log.requests;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    log.Take(peer);
    return log.requests.size() >= before.size() + 3;
  }));
  const std::vector<BlockRequest> again(log.requests.begin() + 4, log.requests.end());
  EXPECT_EQ((std::vector<BlockRequest>{{0, 16384, 16384}, {0, 32768, 16384}, {0, 49152, 16384}}),
            again);
}

// A peer that answers nothing for the snub time has its requests handed back and is asked for
// one block at a time; a block from it ends the snub.
TEST_F(PeerConnectionTest, SilentPeerIsSnubbedAndItsRequestsGoBack) {
  Make(Content(8 * 16384), 8 * 16384);
  host_->snubTime = std::chrono::milliseconds(300);
  RawPeer peer;
  auto c = Connect(peer);
  peer.Send(PeerWire::Bitfield(AllBits()));
  peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  RequestLog log;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    log.Take(peer);
    return log.requests.size() >= 8;
  }));
  c->Tick();
  EXPECT_FALSE(c->Snubbed());
  RunUntil(
      loop_, [] { return false; }, std::chrono::milliseconds(400));
  c->Tick();
  EXPECT_TRUE(c->Snubbed());
  EXPECT_EQ(1u, c->RequestsOut());
  EXPECT_EQ(1u, c->TargetRequests());
  const BlockRequest probe = log.requests.back();
  log.Take(peer);
  ASSERT_EQ(9u, log.requests.size());
  peer.Send(PeerWire::PieceHeader(probe.index, probe.begin, probe.length) +
            content_.substr(probe.begin, probe.length));
  ASSERT_TRUE(RunUntil(loop_, [&] { return !c->Snubbed(); }));
  EXPECT_GT(c->TargetRequests(), 1u);
}

// Hands a received block's cancels to the other connections, as the controller does.
class SharingHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  void BlockArrived(uint64_t from, const BlockRequest& r) override {
    for (PeerConnection* c : connections)
      if (c->Token() != from) c->CancelBlock(r);
  }
  std::vector<PeerConnection*> connections;
};

// When every block is asked, a second peer is asked for them too; what it sends first is
// cancelled on the first peer.
TEST_F(PeerConnectionTest, EndGameAsksASecondPeerAndCancelsOnTheFirst) {
  content_ = Content(2 * 16384);
  auto host = std::make_unique<SharingHost>(
      TorrentBytes("http://127.0.0.1:1/a", InfoDict("f", content_, 2 * 16384)));
  SharingHost* sharing = host.get();
  host_ = std::move(host);
  RawPeer slow;
  RawPeer fast;
  auto a = Connect(slow);
  sharing->connections.push_back(a.get());
  slow.Send(PeerWire::Bitfield(AllBits()));
  slow.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  RequestLog slowLog;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    slowLog.Take(slow);
    return slowLog.requests.size() >= 2;
  }));
  auto b = Connect(fast);
  sharing->connections.push_back(b.get());
  fast.Send(PeerWire::Bitfield(AllBits()));
  fast.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  RequestLog fastLog;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    fastLog.Take(fast);
    return fastLog.requests.size() >= 2;
  }));
  EXPECT_EQ(slowLog.requests, fastLog.requests);
  fast.Send(PeerWire::PieceHeader(0, 0, 16384) + content_.substr(0, 16384));
  fast.Send(PeerWire::PieceHeader(0, 16384, 16384) + content_.substr(16384));
  ASSERT_TRUE(RunUntil(loop_, [&] {
    slowLog.Take(slow);
    return host_->verified.size() == 1 && slowLog.cancels.size() == 2;
  }));
  EXPECT_EQ(slowLog.requests, slowLog.cancels);
  EXPECT_EQ(content_, host_->stored[0]);
  EXPECT_EQ(0u, a->RequestsOut());
}

TEST_F(PeerConnectionTest, PeerThatSendsABadPieceIsBannedAndThePieceFetchedElsewhere) {
  Make(Content(32768 * 2), 32768);
  {
    RawPeer peer;
    auto c = Connect(peer);
    peer.Send(PeerWire::Bitfield(AllBits()));
    Seeder bad{content_, 32768, {}, {0, 1}, {}};
    ASSERT_TRUE(RunUntil(loop_, [&] {
      bad.Answer(peer);
      return c->Closed();
    }));
    EXPECT_TRUE(host_->verified.empty());
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:" + std::to_string(peer.Port())}),
              host_->banned);
  }
  RawPeer good;
  auto c = Connect(good);
  good.Send(PeerWire::Bitfield(AllBits()));
  Seeder seeder{content_, 32768, {}, {}, {}};
  ASSERT_TRUE(RunUntil(loop_, [&] {
    seeder.Answer(good);
    return host_->verified.size() == 2;
  }));
  EXPECT_EQ(content_, host_->stored[0] + host_->stored[1]);
}
TEST_F(PeerConnectionTest, HostilePeersAreClosed) {
  struct Case {
    const char* what;
    std::string peerId;
    std::string after;  // bytes after the handshake
  };
  const Case cases[] = {
      {"our own peer id", kOwnId, ""},
      {"over-long length", kPeerId, std::string("\x00\x10\x00\x00\x07", 5)},
      {"bitfield of the wrong size", kPeerId, PeerWire::Bitfield(std::string(40, '\xff'))},
      {"keep-alive flood", kPeerId, std::string(4 * 6, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(Content(32768), 16384);
    RawPeer peer;
    auto conn = Connect(peer, c.peerId);
    if (!c.after.empty()) peer.Send(c.after);
    EXPECT_TRUE(RunUntil(loop_, [&] { return conn->Closed(); }));
    EXPECT_TRUE(host_->verified.empty());
  }
}

TEST_F(PeerConnectionTest, NothingFollowsOurHandshakeBeforeThePeersArrives) {
  Make(Content(32768), 16384);
  RawPeer peer;
  auto c = std::make_unique<PeerConnection>(loop_, *host_, "127.0.0.1", peer.Port(), kOwnId);
  ASSERT_TRUE(c->Open(ProxyCode{}));
  std::vector<WireMessage> got;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    if (!peer.Connected()) return false;
    for (auto& m : peer.Take()) got.push_back(m);
    return !got.empty();
  }));
  for (int i = 0; i < 40; ++i) c->Tick();
  // Another connection verifies piece 1 meanwhile: its have is held back too.
  host_->Own(1, content_.substr(16384));
  c->SendHave(1);
  Spin(loop_);
  for (auto& m : peer.Take()) got.push_back(m);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(-2, got[0].id);
  // Once the peer's handshake is in, our bitfield names the piece (the peer sends none). Ticks
  // send no keep-alive while the line was used lately (peers count one a tick as a flood).
  peer.Send(PeerWire::Handshake(host_->meta.InfoHash(), kPeerId));
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
  for (int i = 0; i < 40; ++i) c->Tick();
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& m : peer.Take()) got.push_back(m);
    return got.size() >= 2;
  }));
  Spin(loop_, 20);
  for (auto& m : peer.Take()) got.push_back(m);
  EXPECT_EQ(static_cast<int>(PeerMessageId::kBitfield), got[1].id);
  EXPECT_EQ(std::string(1, '\x40'), got[1].payload);
  for (const WireMessage& m : got) EXPECT_NE(-1, m.id) << "no keep-alive";
}

TEST_F(PeerConnectionTest, HandshakeForAnotherTorrentIsClosed) {
  Make(Content(32768), 16384);
  RawPeer peer;
  auto c = std::make_unique<PeerConnection>(loop_, *host_, "127.0.0.1", peer.Port(), kOwnId);
  ASSERT_TRUE(c->Open(ProxyCode{}));
  ASSERT_TRUE(RunUntil(loop_, [&] { return peer.Connected() && !peer.Take().empty(); }));
  Sha1Digest other{};
  peer.Send(PeerWire::Handshake(other, kPeerId));
  EXPECT_TRUE(RunUntil(loop_, [&] { return c->Closed(); }));
}

TEST_F(PeerConnectionTest, ServesOnlyStoredPiecesInsideTheirBoundsWhileUnchoked) {
  Make(Content(32768 * 2), 32768);
  host_->Own(0, content_.substr(0, 32768));
  RawPeer peer;
  auto c = Connect(peer);
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
  auto requestsAndTicks = [&](int ticks) {
    peer.Send(PeerWire::Request({0, 16384, 16384}));
    Spin(loop_, 10);
    for (int i = 0; i < ticks; ++i) c->Tick();
    std::vector<WireMessage> out;
    RunUntil(
        loop_,
        [&] {
          for (auto& m : peer.Take())
            if (m.id >= 0) out.push_back(m);
          return false;
        },
        std::chrono::milliseconds(200));
    return out;
  };
  // Choking: the request is ignored; the 32nd tick after the handshake unchokes.
  std::vector<WireMessage> got = requestsAndTicks(31);
  for (const WireMessage& m : got) EXPECT_NE(7, m.id);
  for (const WireMessage& m : got) EXPECT_NE(1, m.id);
  got = requestsAndTicks(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(1, got[0].id);
  // Unchoked now: a range past the piece is refused, then a good one is served.
  peer.Send(PeerWire::Request({0, 30000, 16384}));
  peer.Send(PeerWire::Request({0, 16384, 16384}));
  std::vector<WireMessage> pieces;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& m : peer.Take())
      if (m.id == 7) pieces.push_back(m);
    return !pieces.empty();
  }));
  Spin(loop_, 10);
  for (auto& m : peer.Take()) EXPECT_NE(7, m.id);
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ(PeerWire::PieceHeader(0, 16384, 16384).substr(5) + content_.substr(16384, 16384),
            pieces[0].payload);
  EXPECT_EQ(16384u, host_->uploaded);
  // The next phase chokes again, followed by interested.
  got = requestsAndTicks(32);
  std::vector<int> ids;
  for (const WireMessage& m : got) ids.push_back(m.id);
  const std::vector<int> chokeThenInterested = {0, 2};
  EXPECT_NE(ids.end(), std::search(ids.begin(), ids.end(), chokeThenInterested.begin(),
                                   chokeThenInterested.end()));
}

// A peer that asks for what we do not have, for blocks over 16 KiB or for more than we answer
// at once is not following the protocol: closed.
TEST_F(PeerConnectionTest, RequestsOutsideTheRulesClose) {
  struct Case {
    const char* why;
    BlockRequest request;
    int times;
  };
  const Case cases[] = {
      {"a piece not stored", {1, 0, 16384}, 1},
      {"no such piece", {9, 0, 16384}, 1},
      {"a block over 16 KiB", {0, 0, 16385}, 1},
      {"more unanswered requests than the cap", {0, 0, 16384}, 600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Make(Content(32768 * 2), 32768);
    host_->Own(0, content_.substr(0, 32768));
    RawPeer peer;
    auto c = ConnectUnchokedWithSmallBuffers(peer);
    ASSERT_TRUE(c);
    std::string burst;
    for (int i = 0; i < k.times; ++i) burst += PeerWire::Request(k.request);
    peer.Send(burst);
    EXPECT_TRUE(RunUntil(loop_, [&] { return c->Closed(); }));
  }
}

TEST_F(PeerConnectionTest, WhatTheSocketDoesNotTakeIsSentLaterInOrder) {
  // Four pieces of 1 MiB, all stored; the peer asks for 100 blocks without reading: more than
  // the send queue takes, so the last ones wait as requests until it drains.
  Make(Content(4u << 20), 1 << 20);
  for (int32_t i = 0; i < 4; ++i)
    host_->Own(i, content_.substr(static_cast<size_t>(i) << 20, 1 << 20));
  RawPeer peer;
  auto c = ConnectUnchokedWithSmallBuffers(peer);
  ASSERT_TRUE(c);
  std::string expected;
  for (uint32_t i = 0; i < 100; ++i) {
    BlockRequest r{i % 4, (i / 4) * 16384, 16384};
    peer.Send(PeerWire::Request(r));
    expected += PeerWire::PieceHeader(r.index, r.begin, r.length).substr(5) +
                content_.substr((size_t{r.index} << 20) + r.begin, r.length);
  }
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->QueuedBytes() > 0; }));
  std::string got;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& m : peer.Take())
      if (m.id == 7) got += m.payload;
    return got.size() >= expected.size();
  }));
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(0u, c->QueuedBytes());
  EXPECT_FALSE(c->Closed());
}

TEST_F(PeerConnectionTest, ClosedOnThe601stTickWithoutData) {
  Make(Content(32768), 16384);
  RawPeer peer;
  auto c = Connect(peer);
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
  for (int i = 0; i < 600; ++i) c->Tick();
  EXPECT_FALSE(c->Closed());
  c->Tick();
  EXPECT_TRUE(c->Closed());
}

TEST_F(PeerConnectionTest, ReceivedBlocksStayForTheNextConnection) {
  const int32_t pieceLength = 524288;
  Make(Content(static_cast<size_t>(pieceLength) * 2), pieceLength);
  uint32_t started = 0;
  {
    RawPeer peer;
    auto c = Connect(peer);
    peer.Send(PeerWire::Bitfield(AllBits()));
    peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
    int answered = 0;
    ASSERT_TRUE(RunUntil(loop_, [&] {
      for (auto& m : peer.Take()) {
        if (m.id != 6 || answered == 3) continue;
        BlockRequest r = *PeerWire::ParseRequest(m.payload);
        started = r.index;
        peer.Send(PeerWire::PieceHeader(r.index, r.begin, r.length) +
                  content_.substr(size_t{r.index} * pieceLength + r.begin, r.length));
        ++answered;
      }
      return host_->picker.BytesInProgress() == 3 * 16384;
    }));
    c->Close();
  }
  EXPECT_TRUE(host_->picker.InProgress(static_cast<int32_t>(started)));
  RawPeer second;
  auto c = Connect(second);
  second.Send(PeerWire::Bitfield(AllBits()));
  second.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  RequestLog log;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    log.Take(second);
    return !log.requests.empty();
  }));
  EXPECT_EQ((BlockRequest{started, 3 * 16384, 16384}), log.requests[0]);
  EXPECT_EQ(3u * 16384, host_->picker.BytesInProgress());
}

TEST_F(PeerConnectionTest, GivesTheMetadataToAPeerThatAsks) {
  Make(Content(16384 * 900), 16384);  // an info dictionary of two metadata pieces
  const std::string& info = host_->meta.InfoBytes();
  ASSERT_GT(info.size(), 16384u);
  ASSERT_LT(info.size(), 32768u);
  RawPeer peer;
  auto c = std::make_unique<PeerConnection>(loop_, *host_, "127.0.0.1", peer.Port(), kOwnId);
  ASSERT_TRUE(c->Open(ProxyCode{}));
  ASSERT_TRUE(RunUntil(loop_, [&] { return peer.Connected() && !peer.Take().empty(); }));
  peer.Send(PeerWire::Handshake(host_->meta.InfoHash(), kPeerId, true));
  std::vector<WireMessage> got;
  auto collect = [&](size_t n) {
    return RunUntil(loop_, [&] {
      for (auto& m : peer.Take())
        if (m.id == ExtensionWire::kMessageId) got.push_back(m);
      return got.size() >= n;
    });
  };
  ASSERT_TRUE(collect(1));
  ASSERT_EQ(0, got[0].payload[0]);
  std::optional<ExtensionHandshake> ours = ExtensionWire::ParseHandshake(got[0].payload.substr(1));
  ASSERT_TRUE(ours);
  EXPECT_EQ(static_cast<int64_t>(info.size()), ours->metadataSize);
  EXPECT_EQ(ExtensionWire::kOurMetadataId, ours->utMetadataId);

  peer.Send(Extension(0, "d1:md11:ut_metadatai9eee"));
  for (uint32_t piece : {1u, 0u, 2u})
    peer.Send(ExtensionWire::MetadataRequest(ExtensionWire::kOurMetadataId, piece));
  ASSERT_TRUE(collect(4));
  std::vector<std::string> answers;
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(9, got[i].payload[0]) << "in the sub-id the peer chose";
    const std::string body = got[i].payload.substr(1);  // the message's data is a view into it
    std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(body);
    ASSERT_TRUE(m);
    answers.push_back(std::to_string(static_cast<int>(m->type)) + ":" + std::to_string(m->piece));
    if (m->type != MetadataMessage::Type::kData) continue;
    EXPECT_EQ(static_cast<int64_t>(info.size()), m->totalSize);
    EXPECT_EQ(info.substr(m->piece * 16384, 16384), m->data);
  }
  EXPECT_EQ((std::vector<std::string>{"1:1", "1:0", "2:2"}), answers);
  EXPECT_FALSE(c->Closed());
}

class PexHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  void PeersExchanged(const PexMessage& message) override { exchanged.push_back(message); }
  uint16_t ExtensionListenPort() const override { return 7001; }
  std::vector<PexMessage> exchanged;
};

// A public torrent offers ut_pex, takes the peer's first list (not a second one at once) and
// tells the peer of the others; a private one does none of it.
TEST(PeerConnectionPexTest, PublicTorrentExchangesPeersAndPrivateOneDoesNot) {
  const std::string content = Content(5000);
  for (bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate ? "private" : "public");
    const std::string extra = isPrivate ? BStr("private") + BInt(1) : "";
    PexHost host(TorrentBytes("http://127.0.0.1:1/a", InfoDict("f", content, 1024, {}, extra)));
    ASSERT_EQ(isPrivate, host.meta.IsPrivate());
    EventLoop loop;
    RawPeer peer;
    auto c = std::make_unique<PeerConnection>(loop, host, "127.0.0.1", peer.Port(), kOwnId);
    ASSERT_TRUE(c->Open(ProxyCode{}));
    ASSERT_TRUE(RunUntil(loop, [&] { return peer.Connected() && !peer.Take().empty(); }));
    peer.Send(PeerWire::Handshake(host.meta.InfoHash(), kPeerId, true));
    std::vector<WireMessage> extension;
    auto collect = [&](size_t n) {
      return RunUntil(loop, [&] {
        for (auto& m : peer.Take())
          if (m.id == ExtensionWire::kMessageId) extension.push_back(m);
        return extension.size() >= n;
      });
    };
    ASSERT_TRUE(collect(1));
    std::optional<ExtensionHandshake> ours =
        ExtensionWire::ParseHandshake(extension[0].payload.substr(1));
    ASSERT_TRUE(ours);
    EXPECT_EQ(isPrivate ? 0 : PexWire::kOurPexId, ours->utPexId);
    EXPECT_EQ(7001, ours->listenPort);

    peer.Send(Extension(0, "d1:md6:ut_pexi5eee"));
    const std::string list =
        "d" + BStr("added") + BStr(std::string("\x7f\x00\x00\x01\x10\x00", 6)) + "e";
    peer.Send(Extension(PexWire::kOurPexId, list));
    peer.Send(Extension(PexWire::kOurPexId, list));
    peer.Send(PeerWire::Simple(PeerMessageId::kInterested));  // a marker behind them
    ASSERT_TRUE(RunUntil(loop, [&] {
      for (auto& m : peer.Take()) {
        if (m.id == static_cast<int>(PeerMessageId::kChoke)) return true;
        if (m.id == ExtensionWire::kMessageId) extension.push_back(m);
      }
      return false;
    }));
    EXPECT_EQ(isPrivate ? 0u : 1u, host.exchanged.size());

    const std::set<PexPeer> current = {*c->ListenAddress(),
                                       PexPeer{htonl(INADDR_LOOPBACK), 4444, 0}};
    c->ExchangePeers(std::chrono::steady_clock::now(), current);
    if (isPrivate) {
      RunUntil(loop, [] { return false; }, std::chrono::milliseconds(200));
      for (auto& m : peer.Take()) EXPECT_NE(ExtensionWire::kMessageId, m.id);
      EXPECT_EQ(1u, extension.size());
    } else {
      ASSERT_TRUE(collect(2));
      EXPECT_EQ(5, extension[1].payload[0]) << "in the sub-id the peer chose";
      std::optional<PexMessage> m = PexWire::Parse(extension[1].payload.substr(1));
      ASSERT_TRUE(m);
      ASSERT_EQ(1u, m->added.size()) << "never the peer itself";
      EXPECT_EQ(4444, m->added[0].port);
    }
    EXPECT_FALSE(c->Closed());
  }
}

}  // namespace
}  // namespace mirelune

namespace mirelune {
namespace {

// What our side sent, gathered for a while (messages only, no handshake).
std::vector<WireMessage> Gather(EventLoop& loop, RawPeer& peer, int ms = 200) {
  std::vector<WireMessage> out;
  RunUntil(
      loop,
      [&] {
        for (auto& m : peer.Take())
          if (m.id >= 0) out.push_back(m);
        return false;
      },
      std::chrono::milliseconds(ms));
  return out;
}

uint32_t Loopback() { return 0x7F000001u; }

TEST_F(PeerConnectionTest, FastPeerIsToldHaveAllAndServedOnlyItsAllowedPiecesWhileChoked) {
  Make(Content(16384 * 40), 16384);
  for (int32_t i = 0; i < 40; ++i) host_->Own(i, content_.substr(16384u * i, 16384));
  RawPeer peer;
  auto c = Connect(peer, kPeerId, true);
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
  EXPECT_TRUE(c->Fast());
  const std::vector<uint32_t> allowed = PeerWire::AllowedFastSet(Loopback(), host_->meta.InfoHash(),
                                                                 40, PeerConnection::kAllowedFast);
  ASSERT_EQ(PeerConnection::kAllowedFast, allowed.size());
  uint32_t other = 0;
  while (std::find(allowed.begin(), allowed.end(), other) != allowed.end()) ++other;
  // have all in place of the bitfield, then the allowed-fast pieces.
  std::vector<WireMessage> got = Gather(loop_, peer);
  ASSERT_EQ(1 + allowed.size(), got.size());
  EXPECT_EQ(static_cast<int>(PeerMessageId::kHaveAll), got[0].id);
  EXPECT_TRUE(got[0].payload.empty());
  for (size_t i = 0; i < allowed.size(); ++i) {
    EXPECT_EQ(static_cast<int>(PeerMessageId::kAllowedFast), got[i + 1].id);
    EXPECT_EQ(allowed[i], PeerWire::ParseHave(got[i + 1].payload));
  }
  // Choked: a request outside the set is rejected, one inside is served.
  peer.Send(PeerWire::Request({other, 0, 16384}));
  peer.Send(PeerWire::Request({allowed[0], 0, 16384}));
  got = Gather(loop_, peer);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(static_cast<int>(PeerMessageId::kRejectRequest), got[0].id);
  EXPECT_EQ(BlockRequest({other, 0, 16384}), PeerWire::ParseRequest(got[0].payload));
  EXPECT_EQ(static_cast<int>(PeerMessageId::kPiece), got[1].id);
  EXPECT_EQ(PeerWire::PieceHeader(allowed[0], 0, 16384).substr(5) +
                content_.substr(16384u * allowed[0], 16384),
            got[1].payload);
  EXPECT_FALSE(c->Closed());
}

TEST_F(PeerConnectionTest, FastPeerRequestsFollowAllowedFastRejectsAndSuggestions) {
  Make(Content(16384 * 40), 16384);
  RawPeer peer;
  auto c = Connect(peer, kPeerId, true);
  ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
  // Nothing had: have none, and no allowed-fast pieces (we could serve none).
  std::vector<WireMessage> got = Gather(loop_, peer);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(static_cast<int>(PeerMessageId::kHaveNone), got[0].id);
  for (const WireMessage& m : got) EXPECT_NE(static_cast<int>(PeerMessageId::kAllowedFast), m.id);
  // The peer has everything, chokes us, and allows piece 7: only piece 7 is asked for.
  peer.Send(PeerWire::Simple(PeerMessageId::kHaveAll));
  peer.Send(PeerWire::PieceMessage(PeerMessageId::kAllowedFast, 7));
  std::vector<BlockRequest> requests;
  for (const WireMessage& m : Gather(loop_, peer))
    if (m.id == static_cast<int>(PeerMessageId::kRequest))
      requests.push_back(*PeerWire::ParseRequest(m.payload));
  ASSERT_EQ((std::vector<BlockRequest>{{7, 0, 16384}}), requests);
  // Rejected: the block goes back to the picker, and after a suggestion of piece 30 and the
  // unchoke, 30 is asked first and 7 again.
  peer.Send(PeerWire::Reject({7, 0, 16384}));
  Spin(loop_, 10);
  EXPECT_EQ(0u, c->RequestsOut());
  peer.Send(PeerWire::PieceMessage(PeerMessageId::kSuggestPiece, 30));
  peer.Send(PeerWire::Simple(PeerMessageId::kUnchoke));
  requests.clear();
  for (const WireMessage& m : Gather(loop_, peer))
    if (m.id == static_cast<int>(PeerMessageId::kRequest))
      requests.push_back(*PeerWire::ParseRequest(m.payload));
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(30u, requests[0].index);
  EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), BlockRequest{7, 0, 16384}));
}

TEST_F(PeerConnectionTest, FastMessagesFromAPeerWithoutTheBitCloseTheConnection) {
  const std::string messages[] = {
      PeerWire::Simple(PeerMessageId::kHaveAll),
      PeerWire::Simple(PeerMessageId::kHaveNone),
      PeerWire::Reject({0, 0, 16384}),
      PeerWire::PieceMessage(PeerMessageId::kSuggestPiece, 0),
      PeerWire::PieceMessage(PeerMessageId::kAllowedFast, 0),
  };
  for (const std::string& message : messages) {
    Make(Content(16384 * 4), 16384);
    RawPeer peer;
    auto c = Connect(peer);
    ASSERT_TRUE(RunUntil(loop_, [&] { return c->HandshakeReceived(); }));
    EXPECT_FALSE(c->Fast());
    peer.Send(message);
    EXPECT_TRUE(RunUntil(loop_, [&] { return c->Closed(); })) << Hex(message);
  }
}

}  // namespace
}  // namespace mirelune
