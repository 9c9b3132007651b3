// Peer exchange: the ut_pex message as bytes and its limits, one connection's once-a-minute
// rules both ways, and the torrent's queue of learned peers behind the network boundary and the
// caps. (A connection exchanging peers over a socket is in PeerConnectionTest.)
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/peer/PeerExchange.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PexMessage.h"
#include "core/net/NetBoundary.h"

namespace mirelune {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The address stays in network byte order, as inet_pton writes it, so its bytes in memory run in
// dotted order.
uint32_t Ip(const char* dotted) {
  uint32_t a = 0;
  inet_pton(AF_INET, dotted, &a);
  return a;
}

PexPeer Peer(const char* dotted, uint16_t port, uint8_t flags = 0) {
  return PexPeer{Ip(dotted), port, flags};
}

// 6-byte entries 127.0.0.1:first, first+1, ...
std::string Compact(size_t count, uint16_t first = 1000) {
  // Entries differ only in their port, so a count of 2 gives 12 bytes, for ports 1000 and 1001,
  // and callers can recognise an entry by its port alone.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const auto port = static_cast<uint16_t>(first + i);
    // The explicit length is needed: built from a plain C string, the address would end at its
    // first zero byte and leave one byte instead of four.
    out += std::string("\x7f\x00\x00\x01", 4);
    // Ports go high byte first: 1000 is 0x03E8, so the entry ends in 03 E8.
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
  }
  return out;
}

// The sub-id and payload of one framed extension message.
std::pair<uint8_t, std::string> Unframe(const std::string& message) {
  auto u = UnframeExtension(message);
  EXPECT_TRUE(u);
  // The expectation above does not stop the test, so a failed unframing still has to return
  // something; sub-id 255 then also fails the callers' comparison with the id they expect.
  return u.value_or(std::make_pair(uint8_t{255}, std::string()));
}

std::vector<uint16_t> Ports(const std::vector<PexPeer>& peers) {
  std::vector<uint16_t> out;
  for (const PexPeer& p : peers) out.push_back(p.port);
  return out;
}

TEST(PexWireTest, ParseTakesWellFormedListsAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string payload;
    bool ok;
    size_t added;
    size_t dropped;
  };
  // The two counts are compared only for accepted payloads; refused rows just carry zeros. The
  // first row is parsed again after the loop for its exact peers, so it must stay first.
  const std::vector<Case> cases = {
      {"two added with flags, one dropped",
       "d" + BStr("added") + BStr(Compact(2)) + BStr("added.f") + BStr(std::string("\x10\x02", 2)) +
           BStr("dropped") + BStr(Compact(1, 2000)) + "e",
       true, 2, 1},
      {"no flags", "d" + BStr("added") + BStr(Compact(3)) + "e", true, 3, 0},
      {"empty dictionary", "de", true, 0, 0},
      {"IPv6 lists are read past",
       "d" + BStr("added") + BStr(Compact(1)) + BStr("added6") + BStr(std::string(18, 'x')) +
           BStr("dropped6") + BStr(std::string(5, 'y')) + "e",
       true, 1, 0},
      {"over 50 added and dropped are cut",
       "d" + BStr("added") + BStr(Compact(80)) + BStr("dropped") + BStr(Compact(51, 3000)) + "e",
       true, 50, 50},
      {"7-byte list", "d" + BStr("added") + BStr(Compact(1) + "x") + "e", false, 0, 0},
      {"7-byte dropped", "d" + BStr("dropped") + BStr(Compact(1) + "x") + "e", false, 0, 0},
      {"added not a string", "d" + BStr("added") + "li1ee" + "e", false, 0, 0},
      {"flags for fewer peers",
       "d" + BStr("added") + BStr(Compact(2)) + BStr("added.f") + BStr("\x10") + "e", false, 0, 0},
      {"flags for more peers",
       "d" + BStr("added") + BStr(Compact(1)) + BStr("added.f") + BStr("ab") + "e", false, 0, 0},
      {"flags not a string", "d" + BStr("added") + BStr(Compact(1)) + BStr("added.f") + "i1e" + "e",
       false, 0, 0},
      {"nested junk too deep",
       "d" + BStr("x") + std::string(40, 'l') + std::string(40, 'e') + BStr("added") +
           BStr(Compact(1)) + "e",
       false, 0, 0},
      {"not a dictionary", "l" + BStr(Compact(1)) + "e", false, 0, 0},
      {"unterminated", "d" + BStr("added") + BStr(Compact(1)), false, 0, 0},
      {"bytes after the dictionary", "de" + std::string("xx"), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<PexMessage> m = PexWire::Parse(c.payload);
    ASSERT_EQ(c.ok, m.has_value()) << c.what;
    if (!m) continue;
    EXPECT_EQ(c.added, m->added.size()) << c.what;
    EXPECT_EQ(c.dropped, m->dropped.size()) << c.what;
  }
  std::optional<PexMessage> m = PexWire::Parse(cases[0].payload);
  ASSERT_TRUE(m);
  // The expected peer has flags 0 while the payload gives this one 0x10, so the comparison holds
  // only on address and port; flags get their own checks.
  EXPECT_EQ(Peer("127.0.0.1", 1000), m->added[0]);
  EXPECT_EQ(0x10, m->added[0].flags);
  EXPECT_EQ(0x02, m->added[1].flags);
  EXPECT_EQ(1001, m->added[1].port);
  EXPECT_EQ(Peer("127.0.0.1", 2000), m->dropped[0]);
}

TEST(PexWireTest, BuildFramesSortedKeysAndCutsLongLists) {
  auto [sub, body] =
      Unframe(PexWire::Build(7, {Peer("127.0.0.2", 0x1A2B, 0x10)}, {Peer("10.0.0.1", 80)}));
  EXPECT_EQ(7, sub);
  // The whole body is compared as bytes, which fixes key order and byte order together: port
  // 0x1A2B is written 1a 2b and port 80 is 00 50. The literal ends right after the flag byte
  // because a following 7 would be read as part of the hex escape.
  EXPECT_EQ("d5:added6:" + std::string("\x7f\x00\x00\x02\x1a\x2b", 6) + "7:added.f1:\x10" +
                "7:dropped6:" + std::string("\x0a\x00\x00\x01\x00\x50", 6) + "e",
            body);

  std::vector<PexPeer> many;
  for (uint16_t i = 0; i < 70; ++i) many.push_back(Peer("127.0.0.1", static_cast<uint16_t>(i + 1)));
  std::optional<PexMessage> m = PexWire::Parse(Unframe(PexWire::Build(1, many, many)).second);
  ASSERT_TRUE(m);
  EXPECT_EQ(50u, m->added.size());
  EXPECT_EQ(50u, m->dropped.size());
  // Ports run from 1 to 70 in order, so a last port of 50 shows that the front of the list is kept
  // and the tail is cut.
  EXPECT_EQ(50, m->added.back().port);
}

TEST(PexWireTest, ExtensionHandshakeOffersPexAndTellsTheListeningPort) {
  auto [sub, body] = Unframe(ExtensionWire::Handshake(100, "", 0, true, 6881));
  EXPECT_EQ(0, sub);
  EXPECT_EQ("d1:md11:ut_metadatai3e6:ut_pexi2ee13:metadata_sizei100e1:pi6881ee", body);
  std::optional<ExtensionHandshake> h = ExtensionWire::ParseHandshake(body);
  ASSERT_TRUE(h);
  EXPECT_EQ(PexWire::kOurPexId, h->utPexId);
  EXPECT_EQ(6881, h->listenPort);
  // Ids that do not fit a byte and ports outside 1..65535 are not taken.
  h = ExtensionWire::ParseHandshake("d1:md6:ut_pexi256ee1:pi70000ee");
  // Unusable values do not make the handshake fail; each reads as 0, as if it had not been
  // offered.
  ASSERT_TRUE(h);
  EXPECT_EQ(0, h->utPexId);
  // A port merely truncated to 16 bits would show up here as 70000 - 65536 = 4464.
  EXPECT_EQ(0, h->listenPort);
}

TEST(PexSessionTest, TakesOneIncomingListAMinute) {
  PexSession s;
  // Times are passed in by hand, so a minute can go by without sleeping.
  const auto t0 = PexSession::Clock::time_point{} + 1000s;
  EXPECT_TRUE(s.TakeIncoming(t0));
  EXPECT_FALSE(s.TakeIncoming(t0 + 1s));
  EXPECT_FALSE(s.TakeIncoming(t0 + 59s));
  // The minute counts from the last accepted list: the refusals at 1 s and 59 s did not push it
  // back. The next try, at 100 s, is only 40 s after this one.
  EXPECT_TRUE(s.TakeIncoming(t0 + 60s));
  EXPECT_FALSE(s.TakeIncoming(t0 + 100s));
}

TEST(PexSessionTest, SendsTheChangesAMinuteApartAndNeverThePeerItself) {
  const auto t0 = PexSession::Clock::time_point{} + 1000s;
  const PexPeer self = Peer("127.0.0.1", 1);
  const PexPeer a = Peer("127.0.0.1", 2);
  const PexPeer b = Peer("127.0.0.1", 3);
  const PexPeer c = Peer("127.0.0.1", 4);
  PexSession s;
  // This call must not use up the minute either, since the first real message is due at the same
  // t0 once the id is set.
  EXPECT_EQ("", s.Due(t0, {self, a, b}, self)) << "the peer takes no ut_pex";
  s.SetPeerPexId(9);
  auto read = [](const std::string& message) {
    auto [sub, body] = Unframe(message);
    EXPECT_EQ(9, sub);
    return PexWire::Parse(body).value_or(PexMessage{});
  };
  PexMessage m = read(s.Due(t0, {self, a, b}, self));
  EXPECT_EQ((std::vector<uint16_t>{2, 3}), Ports(m.added));
  EXPECT_TRUE(m.dropped.empty());
  EXPECT_EQ("", s.Due(t0 + 59s, {self, a, c}, self)) << "sooner than a minute";
  // Changes are taken against what the peer was last told, not against the refused call at 59 s:
  // from ports {2, 3} to {2, 4}, 4 is added and 3 dropped.
  m = read(s.Due(t0 + 60s, {self, a, c}, self));
  EXPECT_EQ((std::vector<uint16_t>{4}), Ports(m.added));
  EXPECT_EQ((std::vector<uint16_t>{3}), Ports(m.dropped));
  EXPECT_EQ("", s.Due(t0 + 200s, {self, a, c}, self)) << "nothing changed";

  // 120 peers go out 50 at a time, a minute apart.
  PexSession big;
  big.SetPeerPexId(9);
  std::set<PexPeer> current;
  for (uint16_t i = 0; i < 120; ++i)
    current.insert(Peer("127.0.0.1", static_cast<uint16_t>(100 + i)));
  size_t told = 0;
  for (int minute = 0; minute < 3; ++minute) {
    // The set stays the same, so peers cut from one message must still count as untold for the
    // next: 50, 50 and then 20 make 120.
    m = read(big.Due(t0 + std::chrono::minutes(minute), current, self));
    EXPECT_LE(m.added.size(), 50u);
    told += m.added.size();
  }
  EXPECT_EQ(120u, told);
}

TEST(TorrentPexPeersTest, QueuesNewAllowedPeersWithinTheCaps) {
  SetLoopbackOnlyForTest(true);
  TorrentPexPeers peers;
  PexMessage m;
  m.added = {Peer("127.0.0.1", 10), Peer("8.8.8.8", 11),   Peer("127.0.0.1", 10),
             Peer("127.0.0.2", 0),  Peer("127.0.0.3", 12), Peer("127.0.0.4", 13)};
  EXPECT_EQ(3u, peers.Add(m)) << "outside the boundary, twice, and port 0 are left out";
  PexMessage drop;
  // A dropped peer leaves the queue, so port 12 is missing between 10 and 13 below.
  drop.dropped = {Peer("127.0.0.3", 12)};
  peers.Add(drop);
  EXPECT_EQ((TrackerPeer{"127.0.0.1", 10}), peers.Next());
  EXPECT_EQ((TrackerPeer{"127.0.0.4", 13}), peers.Next());
  EXPECT_FALSE(peers.Next());
  // Port 12 was dropped before it was ever handed out, yet it still counts as learned.
  EXPECT_EQ(0u, peers.Add(m)) << "peers once learned are not queued again";

  // At most 200 a torrent, and 1000 waiting over all torrents.
  std::vector<std::unique_ptr<TorrentPexPeers>> torrents;
  size_t total = 0;
  for (int t = 0; t < 7; ++t) {
    torrents.push_back(std::make_unique<TorrentPexPeers>());
    for (int batch = 0; batch < 6; ++batch) {
      PexMessage many;
      // Each torrent is offered ports 1 to 300 and keeps 200. The same addresses count again in
      // the next torrent, so five torrents reach 1000 and the last two add nothing.
      for (uint16_t i = 0; i < 50; ++i)
        many.added.push_back(Peer("127.0.0.9", static_cast<uint16_t>(1 + batch * 50 + i)));
      total += torrents.back()->Add(many);
    }
    EXPECT_LE(torrents.back()->Queued(), TorrentPexPeers::kMaxPeers);
  }
  EXPECT_EQ(TorrentPexPeers::kMaxQueuedTotal, total);
  // The total matches only because the first queue, still alive here, was emptied by Next and the
  // drop.
  EXPECT_EQ(TorrentPexPeers::kMaxQueuedTotal, TorrentPexPeers::QueuedTotal());
  // Destroying a torrent's queue must give its waiting peers back to the shared total, or other
  // torrents would stay shut out.
  torrents.clear();
  EXPECT_EQ(0u, TorrentPexPeers::QueuedTotal());
  // The override outlives this test's objects, so it is cleared for tests that run later in the
  // same process.
  SetLoopbackOnlyForTest(std::nullopt);
}

}  // namespace
}  // namespace mirelune
