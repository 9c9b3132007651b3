// The DHT: its messages (encoded, parsed, and malformed or oversized ones refused), the routing
// table, tokens, the peer store and the rate limits, then real nodes on loopback: a raw socket
// asking one node, three nodes finding each other's announced peers, and torrents that may or
// may not ask the DHT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/dht/DhtNode.h"
#include "core/bittorrent/dht/DhtTable.h"
#include "core/bittorrent/dht/Krpc.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace dht;
using namespace std::chrono_literals;

// Drives the DHT's parts with chosen packets and chosen times, then lets whole nodes and torrents
// talk over loopback sockets. The nodes share the test's thread, so nothing is answered until the
// EventLoop is run: Pump does that until a condition holds, and RawUdp, which plays a remote node
// by hand, pumps while it waits. Nodes meet through a bootstrap address. Where several take part,
// the tests wait for NodeCount to rise before a lookup, which needs somebody to ask, and let an
// announcing lookup end before anyone searches for the announced peer.
NodeId IdOf(uint8_t first, uint8_t last = 0) {
  NodeId id{};
  id[0] = first;
  id[19] = last;
  return id;
}

// The length is given because ids from IdOf are full of zero bytes, which would end a C string
// early. The result fits behind a "20:" prefix in packets written by hand.
std::string S(const NodeId& id) { return std::string(reinterpret_cast<const char*>(id.data()), 20); }

// Addresses here are in network byte order, as sin_addr takes them, while ports stay in host order
// until a socket call needs them.
uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

TEST(KrpcTest, QueriesAndRepliesSurviveARoundTrip) {
  // The two ids differ in both the first and the last byte, so a parser that took the sender's id
  // for the target or the info hash would be noticed.
  const NodeId self = IdOf(1), other = IdOf(2, 9);
  auto ping = Parse(EncodePing("aa", self));
  ASSERT_TRUE(ping);
  EXPECT_EQ(dht::Message::Kind::kQuery, ping->kind);
  EXPECT_EQ(Method::kPing, ping->method);
  EXPECT_EQ("aa", ping->transaction);
  EXPECT_EQ(self, ping->id);

  auto find = Parse(EncodeFindNode("t1", self, other));
  ASSERT_TRUE(find);
  EXPECT_EQ(Method::kFindNode, find->method);
  EXPECT_EQ(other, find->target);

  auto announce = Parse(EncodeAnnouncePeer("t2", self, other, 6881, "tok", true));
  ASSERT_TRUE(announce);
  EXPECT_EQ(Method::kAnnouncePeer, announce->method);
  EXPECT_EQ(other, announce->infoHash);
  EXPECT_EQ(6881, announce->port);
  EXPECT_EQ("tok", announce->token);
  EXPECT_TRUE(announce->impliedPort);

  // In the DHT protocol a node entry takes 26 bytes (20 of id, 4 of address, 2 of port) and a peer
  // 6. Two nodes in one reply therefore also show that the list is split at the right place.
  const std::vector<Contact> nodes = {{IdOf(3), Loopback(), 7000}, {IdOf(4), Loopback(), 7001}};
  const std::vector<PeerAddress> values = {{Loopback(), 51413}};
  auto reply = Parse(EncodeReply("zz", other, nodes, "secret", values));
  ASSERT_TRUE(reply);
  EXPECT_EQ(dht::Message::Kind::kReply, reply->kind);
  EXPECT_EQ(other, reply->id);
  EXPECT_EQ(nodes, reply->nodes);
  EXPECT_EQ(values, reply->values);
  EXPECT_EQ("secret", reply->token);

  auto error = Parse(EncodeError("e1", kProtocolError, "bad token"));
  ASSERT_TRUE(error);
  EXPECT_EQ(dht::Message::Kind::kError, error->kind);
  // Compared with the number instead of the constant, so that a changed kProtocolError would be
  // caught: peers see the number.
  EXPECT_EQ(203, error->errorCode);
  EXPECT_EQ("bad token", error->errorText);

  // An unknown method still parses, to be answered with 204.
  auto unknown = Parse("d1:ad2:id20:" + S(self) + "e1:q4:vote1:t1:x1:y1:qe");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(Method::kUnknown, unknown->method);
}

TEST(KrpcTest, MalformedAndOversizedMessagesAreRefused) {
  // The packets below are bencoded by hand: "d" and "l" open a dictionary and a list, "e" closes
  // either, and "4:ping" is a string with its length in front. In "short id", for example, the id
  // loses its first byte and is announced as 19 long, so the string itself reads correctly and
  // just its length as an id is wrong.
  const std::string id = S(IdOf(1));
  // Six raw bytes, with the length given because of the zeros among them. Each entry has the right
  // size for a peer, so the list is refused for its count: 101 entries of 8 bytes, prefix
  // included, make 808 bytes, well below the 1500-byte string of the last case.
  const std::string peer = std::string("\x7f\0\0\x01\x1a\xe1", 6);
  std::string manyValues;
  for (int i = 0; i < 101; ++i) manyValues += "6:" + peer;
  // Opens 50 lists; the case below closes all 50 again, so the brackets balance and the depth is
  // what remains to refuse.
  std::string deep(50, 'l');
  const struct {
    const char* what;
    std::string packet;
  } cases[] = {
      {"empty", ""},
      {"not a dictionary", "li1ee"},
      {"cut short", "d1:ad2:id20:" + id + "e1:q4:ping1:t2:aa1:y1:q"},
      {"no transaction", "d1:ad2:id20:" + id + "e1:q4:pinge1:y1:qe"},
      {"unknown kind", "d1:t2:aa1:y1:xe"},
      {"short id", "d1:ad2:id19:" + id.substr(1) + "e1:q4:ping1:t2:aa1:y1:qe"},
      {"target missing", "d1:ad2:id20:" + id + "e1:q9:find_node1:t2:aa1:y1:qe"},
      {"announce without port",
       "d1:ad2:id20:" + id + "9:info_hash20:" + id + "5:token1:xe1:q13:announce_peer1:t2:aa1:y1:qe"},
      {"nodes not whole entries", "d1:rd2:id20:" + id + "5:nodes25:" + std::string(25, 'n') +
                                      "e1:t2:aa1:y1:re"},
      {"peer not 6 bytes", "d1:rd2:id20:" + id + "6:valuesl5:abcdeee1:t2:aa1:y1:re"},
      {"too many values", "d1:rd2:id20:" + id + "6:valuesl" + manyValues + "ee1:t2:aa1:y1:re"},
      {"nesting too deep", "d1:t2:aa1:y1:r1:rd2:id20:" + id + "1:x" + deep + std::string(50, 'e') +
                               "ee"},
      {"string past the end", "d1:t999:aa1:y1:qe"},
      {"error without a code", "d1:el9:bad tokene1:t2:aa1:y1:ee"},
      {"larger than a packet",
       "d1:rd2:id20:" + id + "1:x1500:" + std::string(1500, 'x') + "e1:t2:aa1:y1:re"},
  };
  for (const auto& c : cases) EXPECT_FALSE(Parse(c.packet)) << c.what;
}

TEST(RoutingTableTest, ClosestNodesAndFullBuckets) {
  // With an id of all zeros, the XOR distance from the table's own node to another is simply that
  // node's id, which makes the buckets easy to read off.
  const NodeId self = IdOf(0);
  RoutingTable table(self);
  const auto now = Clock::now();
  table.Heard({self, Loopback(), 1}, true, now);  // never ourselves
  // Nine nodes in the farthest bucket (first bit set): the ninth does not fit.
  for (uint8_t i = 0; i < 9; ++i) table.Heard({IdOf(0x80 | i), Loopback(), uint16_t(100 + i)}, true, now);
  table.Heard({IdOf(0x01), Loopback(), 200}, true, now);
  // The false marks a node that was heard from but has not answered a query, which is why it turns
  // up as questionable below.
  table.Heard({IdOf(0x02), Loopback(), 201}, false, now);
  // Eight of the nine far nodes plus the two near ones: neither the table's own id nor 0x88, the
  // ninth, was taken in.
  EXPECT_EQ(10u, table.Size());

  // Distances are XORs with the target: 0x02 ^ 0x03 = 1, 0x01 ^ 0x03 = 2, then 0x80 for the
  // nearest of the far nodes. The node that never answered still comes first, so being
  // questionable does not keep it out.
  const auto closest = table.Closest(IdOf(0x03), 3, now);
  ASSERT_EQ(3u, closest.size());
  EXPECT_EQ(IdOf(0x02), closest[0].id);
  EXPECT_EQ(IdOf(0x01), closest[1].id);
  EXPECT_EQ(IdOf(0x83), closest[2].id);  // 0x83 ^ 0x03 = 0x80, nearer than 0x80 ^ 0x03
  // A node that never answered is questionable; one whose queries keep failing is bad, is no
  // longer handed out and gives its place to a newcomer.
  ASSERT_EQ(1u, table.Questionable(now).size());
  EXPECT_EQ(IdOf(0x02), table.Questionable(now)[0].id);
  // Two failures in a row are enough to make 0x80 bad. The table drops it when 0x88, refused
  // earlier for lack of room, is heard again and needs the place.
  table.Failed(IdOf(0x80));
  table.Failed(IdOf(0x80));
  table.Heard({IdOf(0x88), Loopback(), 300}, true, now);
  auto all = table.All();
  EXPECT_EQ(0, std::count_if(all.begin(), all.end(), [](const Contact& c) { return c.id == IdOf(0x80); }));
  EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const Contact& c) { return c.id == IdOf(0x88); }));
  // Good turns questionable after 15 minutes without a reply.
  EXPECT_EQ(10u, table.Questionable(now + 16min).size());
}

TEST(DhtGuardsTest, TokensRotateAndPeersExpire) {
  // All times are passed in as offsets from t0, so minutes of ageing are tested without waiting.
  const auto t0 = Clock::now();
  TokenKeeper tokens(t0);
  // The second address differs from the first in its last byte alone, so a token tied to only part
  // of the address would wrongly pass.
  const uint32_t a = Loopback(), b = htonl(0x7f000002);
  const std::string token = tokens.Make(a, t0);
  EXPECT_TRUE(tokens.Check(token, a, t0 + 1min));
  EXPECT_FALSE(tokens.Check(token, b, t0 + 1min)) << "another address";
  EXPECT_FALSE(tokens.Check("x", a, t0));
  EXPECT_TRUE(tokens.Check(token, a, t0 + 6min)) << "the previous secret still counts";
  EXPECT_FALSE(tokens.Check(token, a, t0 + 11min));

  PeerStore store;
  const NodeId hash = IdOf(7);
  // The ports count the insertions, so the port at the front of the result tells which peer was
  // added last. Five more are added than one hash may keep.
  for (uint16_t p = 1; p <= PeerStore::kPerHash + 5; ++p) store.Add(hash, {a, p}, t0);
  auto peers = store.Get(hash, 1000, t0);
  EXPECT_EQ(PeerStore::kPerHash, peers.size());
  EXPECT_EQ(PeerStore::kPerHash + 5, peers.front().port) << "newest first, oldest dropped";
  EXPECT_TRUE(store.Get(hash, 1000, t0 + 31min).empty());

  RateLimiter limit(20);
  int allowed = 0;
  // All 30 calls carry the same instant, so no budget comes back between them: 20 pass and 10 are
  // refused. One second later the same address is let through again.
  for (int i = 0; i < 30; ++i) allowed += limit.Allow(a, t0) ? 1 : 0;
  EXPECT_EQ(20, allowed);
  EXPECT_TRUE(limit.Allow(b, t0)) << "another address has its own budget";
  EXPECT_TRUE(limit.Allow(a, t0 + 1s));
}

// Runs the loop until done() or about ten seconds passed.
bool Pump(EventLoop& loop, const std::function<bool()>& done, int rounds = 1000) {
  // The condition is tested before each round, so the loop is not run at all when it already
  // holds. The limit counts rounds, so a smaller number shortens the wait in proportion: 100
  // rounds are about a second.
  for (int i = 0; i < rounds && !done(); ++i) loop.RunOnce(10ms);
  // Asked once more, so that a condition met during the last round still counts. A predicate must
  // therefore bear being called again after it has returned true.
  return done();
}

class RawUdp {
 public:
  RawUdp() : fd_(test::BoundSocket(SOCK_DGRAM, "127.0.0.1", 0)) {}
  ~RawUdp() { ::close(fd_); }
  void SendTo(uint16_t port, const std::string& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Loopback();
    to.sin_port = htons(port);
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram, pumping the loop meanwhile.
  std::optional<dht::Message> Receive(EventLoop& loop) {
    char buffer[2048];
    std::optional<dht::Message> got;
    // About a second instead of Pump's ten, because some tests expect silence and sit through the
    // whole wait.
    Pump(loop, [&] {
      // The call must not block: the node that is to answer runs on this same thread, and gets its
      // turn only when Pump goes on to run the loop.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got = Parse(std::string_view(buffer, static_cast<size_t>(n)));
      return n > 0;
    }, 100);
    return got;
  }
  // The socket was bound to port 0, so the real number has to be asked of the system.
  uint16_t Port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }
  int Drain(EventLoop& loop) {
    int count = 0;
    while (Receive(loop)) ++count;
    return count;
  }

 private:
  int fd_;
};

Options LoopbackOptions() {
  Options o;
  // Port 0 lets several nodes live in one process without clashing; each one's real port is read
  // back with Port().
  o.port = 0;
  return o;
}

TEST(DhtNodeTest, AnswersQueriesChecksTokensAndLimitsEachAddress) {
  EventLoop loop;
  DhtNode node(loop, LoopbackOptions());
  ASSERT_TRUE(node.Start());
  ASSERT_NE(0, node.Port());
  RawUdp asker;
  // The asker's id and the info hash differ, so the node cannot pass by storing the peer under the
  // wrong one.
  const NodeId me = IdOf(0x42), hash = IdOf(0x99);

  // The order of the steps matters: this reply brings the token the announcement needs, and the
  // burst stands last because it uses up the budget of the asker's address.
  asker.SendTo(node.Port(), EncodeGetPeers("g1", me, hash));
  auto first = asker.Receive(loop);
  ASSERT_TRUE(first);
  ASSERT_EQ(dht::Message::Kind::kReply, first->kind);
  EXPECT_EQ(node.Id(), first->id);
  EXPECT_TRUE(first->values.empty());
  ASSERT_FALSE(first->token.empty());

  asker.SendTo(node.Port(), EncodeAnnouncePeer("a1", me, hash, 7777, "forged", false));
  auto refused = asker.Receive(loop);
  ASSERT_TRUE(refused);
  EXPECT_EQ(dht::Message::Kind::kError, refused->kind);
  EXPECT_EQ(203, refused->errorCode);

  // The last argument, implied port, is false, so the announced 7777 must be stored and not the
  // port the packet came from. The message carries no address; the one expected below is where the
  // packet came from.
  asker.SendTo(node.Port(), EncodeAnnouncePeer("a2", me, hash, 7777, first->token, false));
  auto accepted = asker.Receive(loop);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(dht::Message::Kind::kReply, accepted->kind);

  asker.SendTo(node.Port(), EncodeGetPeers("g2", me, hash));
  auto second = asker.Receive(loop);
  ASSERT_TRUE(second);
  ASSERT_EQ(1u, second->values.size());
  EXPECT_EQ((PeerAddress{Loopback(), 7777}), second->values[0]);
  // The asker is now in the table.
  EXPECT_EQ(1u, node.NodeCount());

  asker.SendTo(node.Port(), "d1:ad2:id20:" + S(me) + "e1:q4:vote1:t2:u11:y1:qe");
  auto unknown = asker.Receive(loop);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(204, unknown->errorCode);

  // Garbage gets no answer.
  asker.SendTo(node.Port(), "d1:t2:xx1:y1:qe");
  asker.SendTo(node.Port(), std::string(1600, 'd'));
  EXPECT_FALSE(asker.Receive(loop));

  // A burst from one address: the excess over the per-second budget is dropped unanswered.
  for (int i = 0; i < 60; ++i) asker.SendTo(node.Port(), EncodePing("p" + std::to_string(i), me));
  const int answered = asker.Drain(loop);
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, 45);  // at most 20 a second, and the burst arrives within a second or two
}

// A node that answers get_peers with an error must not hold the lookup up: it ends once nobody
// else is left to ask.
TEST(DhtNodeTest, AnErrorReplyEndsThatNodesPartInALookup) {
  EventLoop loop;
  RawUdp peer;
  Options o = LoopbackOptions();
  // The raw socket is the sole node this one is told of, so once it has answered with an error the
  // lookup has nobody left.
  o.bootstrap = "127.0.0.1:" + std::to_string(peer.Port());
  DhtNode node(loop, o);
  ASSERT_TRUE(node.Start());
  const int lookup = node.GetPeers(IdOf(0x33), 0, [](const std::vector<PeerAddress>&) {});
  bool answered = false;
  // The node may send its bootstrap node other queries first. Those are read and left unanswered,
  // for up to five tries, until get_peers arrives.
  for (int i = 0; i < 5 && !answered; ++i) {
    auto q = peer.Receive(loop);
    if (q && q->method == Method::kGetPeers) {
      // The reply repeats the query's transaction, by which the node matches it to the lookup.
      peer.SendTo(node.Port(), EncodeError(q->transaction, kGenericError, "busy"));
      answered = true;
    }
  }
  ASSERT_TRUE(answered);
  // Well before the query would have timed out.
  EXPECT_TRUE(Pump(loop, [&] { return !node.LookupRunning(lookup); }, 100));
}

TEST(DhtNodeTest, NodesFindAnnouncedPeersAndKeepTheirIdsAcrossRestarts) {
  test::TempDir dir{"dht"};
  EventLoop loop;
  DhtNode hub(loop, LoopbackOptions());
  ASSERT_TRUE(hub.Start());
  const std::string viaHub = "127.0.0.1:" + std::to_string(hub.Port());
  Options a = LoopbackOptions(), b = LoopbackOptions();
  a.bootstrap = viaHub;
  // An unusable entry stands before the good one, to show that it is skipped and the hub after it
  // is still reached.
  b.bootstrap = "nonsense," + viaHub;
  b.stateFile = dir / "dht.dat";
  const NodeId hash = IdOf(0x5a, 1);
  NodeId bId{};
  {
    // Both nodes live only in this block, so the leecher is gone before its state file is examined
    // and a successor is built on it. The hub stays outside, to be found again.
    DhtNode seeder(loop, a), leecher(loop, b);
    ASSERT_TRUE(seeder.Start());
    ASSERT_TRUE(leecher.Start());
    bId = leecher.Id();
    ASSERT_TRUE(Pump(loop, [&] { return seeder.NodeCount() > 0 && leecher.NodeCount() > 0; }));

    bool seederDone = false;
    // The second argument is the port to announce; the leecher, which only searches, passes 0
    // further down. Nothing has to listen on 6001, as the DHT merely passes the number on.
    const int lookup = seeder.GetPeers(hash, 6001, [](const std::vector<PeerAddress>&) {});
    ASSERT_TRUE(Pump(loop, [&] { return !seeder.LookupRunning(lookup); }));
    seederDone = true;
    EXPECT_GT(seeder.GetPeersSent(hash), 0);

    std::vector<PeerAddress> found;
    leecher.GetPeers(hash, 0, [&](const std::vector<PeerAddress>& peers) {
      found.insert(found.end(), peers.begin(), peers.end());
    });
    ASSERT_TRUE(Pump(loop, [&] { return !found.empty(); })) << seederDone;
    EXPECT_EQ((PeerAddress{Loopback(), 6001}), found[0]);
  }
  // The leecher saved its id and table; a new node in its place takes both up.
  ASSERT_TRUE(std::filesystem::exists(dir / "dht.dat"));
  // With no bootstrap address, a node that appears in the new table can only have come from the
  // saved file.
  b.bootstrap.clear();
  DhtNode again(loop, b);
  // Checked before Start, so the id must already be taken up when the node is constructed.
  EXPECT_EQ(bId, again.Id());
  ASSERT_TRUE(again.Start());
  EXPECT_TRUE(Pump(loop, [&] { return again.NodeCount() > 0; })) << "the hub, from the saved table";
}

TEST(DhtNodeTest, OnlyTorrentsThatAreNotPrivateAskTheDht) {
  test::TempDir dir{"dhttorrents"};
  EventLoop loop;
  DhtNode hub(loop, LoopbackOptions());
  ASSERT_TRUE(hub.Start());
  TorrentList list(
      loop, dir.path(), [] { return ProxyCode{}; }, [&] { return (dir / "downloads").string(); });
  Options o = LoopbackOptions();
  o.bootstrap = "127.0.0.1:" + std::to_string(hub.Port());
  ASSERT_TRUE(list.StartDht(o));
  ASSERT_TRUE(Pump(loop, [&] { return list.Dht()->NodeCount() > 0; }));

  const std::string content = test::Content(5000);
  const std::string open = test::InfoDict("open.bin", content, 1024);
  // The private flag lies inside the info dictionary, so it also enters the info hash. The names
  // differ too, and the queries for the two torrents can be counted apart.
  const std::string closed =
      test::InfoDict("closed.bin", content, 1024, {}, test::BStr("private") + test::BInt(1));
  ASSERT_TRUE(WriteFileAtomic(dir / "open.torrent",
                              test::TorrentBytes("http://127.0.0.1:1/announce", open)));
  ASSERT_TRUE(WriteFileAtomic(dir / "closed.torrent",
                              test::TorrentBytes("http://127.0.0.1:1/announce", closed)));
  ASSERT_EQ(0, list.StartTorrent(dir / "open.torrent").result);
  ASSERT_EQ(0, list.StartTorrent(dir / "closed.torrent").result);
  ASSERT_TRUE(list.ResumeTorrent(1, "open", nullptr));
  ASSERT_TRUE(list.ResumeTorrent(2, "closed", nullptr));
  // Info hashes and node ids are both 20 bytes and share one key space, so the digest is copied
  // unchanged.
  auto hashOf = [&](const char* name) {
    const Sha1Digest& d = list.Find(name)->Meta().InfoHash();
    NodeId id;
    std::copy(d.begin(), d.end(), id.begin());
    return id;
  };
  // Waiting for the open torrent first proves that lookups are under way. The ticks after it give
  // the private one its chance to ask, so that its count of 0 means something.
  ASSERT_TRUE(Pump(loop, [&] { return list.Dht()->GetPeersSent(hashOf("open")) > 0; }));
  for (int i = 0; i < 5; ++i) {
    list.Tick();
    loop.RunOnce(10ms);
  }
  EXPECT_TRUE(list.Find("open")->DhtPeers().Running());
  EXPECT_FALSE(list.Find("closed")->DhtPeers().Running());
  EXPECT_EQ(0, list.Dht()->GetPeersSent(hashOf("closed")));
}

// A peer the DHT finds for a running torrent is connected when the lookup brings it, with no
// tick.
TEST(DhtNodeTest, APeerTheDhtFindsIsConnectedWithoutATick) {
  test::TempDir dir{"dhtconnect"};
  EventLoop loop;
  DhtNode hub(loop, LoopbackOptions());
  ASSERT_TRUE(hub.Start());
  Options o = LoopbackOptions();
  o.bootstrap = "127.0.0.1:" + std::to_string(hub.Port());
  DhtNode seeder(loop, o);
  ASSERT_TRUE(seeder.Start());
  TorrentList list(
      loop, dir.path(), [] { return ProxyCode{}; }, [&] { return (dir / "downloads").string(); });
  list.SetListenPort(0);
  ASSERT_TRUE(list.StartDht(o));
  // Both the list's node and the seeder must know the hub, which is where the announcement and the
  // later search meet.
  ASSERT_TRUE(Pump(loop, [&] { return list.Dht()->NodeCount() > 0 && seeder.NodeCount() > 0; }));

  const std::string content = test::Content(5000);
  ASSERT_TRUE(WriteFileAtomic(dir / "found.torrent",
                              test::TorrentBytes("http://127.0.0.1:1/announce",
                                                 test::InfoDict("found.bin", content, 1024))));
  ASSERT_EQ(0, list.StartTorrent(dir / "found.torrent").result);
  CBTControl* t = list.Find("found");
  NodeId hash;
  std::copy(t->Meta().InfoHash().begin(), t->Meta().InfoHash().end(), hash.begin());

  // The peer: a listening socket the seeder announces.
  const int peer = test::BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_EQ(0, ::listen(peer, 4));
  // The accept below runs inside Pump's condition; on a blocking socket it would stop the very
  // loop that has to make the connection.
  ASSERT_EQ(0, ::fcntl(peer, F_SETFL, O_NONBLOCK));
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&local), &length);
  const int announce = seeder.GetPeers(hash, ntohs(local.sin_port), [](const auto&) {});
  // The announcement has to be finished before the torrent is resumed, so that the torrent's
  // lookup can already find the peer.
  ASSERT_TRUE(Pump(loop, [&] { return !seeder.LookupRunning(announce); }));

  ASSERT_TRUE(list.ResumeTorrent(1, "found", nullptr));
  int accepted = -1;
  EXPECT_TRUE(Pump(loop, [&] {
    // An accepted socket is kept and accept is not called again, because Pump asks once more after
    // success and a second call would replace the descriptor.
    if (accepted < 0) accepted = ::accept4(peer, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted >= 0;
  }));
  EXPECT_EQ(1u, t->OutgoingCount());
  // The check is needed because EXPECT_TRUE lets the test run on even when no connection came.
  if (accepted >= 0) ::close(accepted);
  ::close(peer);
}

}  // namespace
}  // namespace mirelune
