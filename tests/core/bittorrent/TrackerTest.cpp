// Tracker announce: the URL byte for byte, the response parser (compact and dictionary forms,
// the pass budget, failures and garbage), the peer identity, and a whole announce against
// scripted HTTP trackers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/bittorrent/peer/LocalPeerInfo.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/net/TestPeers.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

using namespace test;

// Pins the HTTP tracker code at three levels: the announce URL as text, replies parsed straight
// from strings, and full announces over loopback. Expected bytes are written out by hand, so a
// change in parameter order, escaping or parser limits shows up as a mismatch. The later tests run
// a TrackerClient against ScriptedTracker, which serves a fixed body and keeps the request line.
// Announce works in the background, so those tests wait until Busy() is false before they read
// peers or the interval.
std::string Compact(std::initializer_list<std::array<uint8_t, 6>> entries) {
  std::string out;
  for (const auto& e : entries) out.append(reinterpret_cast<const char*>(e.data()), 6);
  return out;
}

TEST(TrackerUrlTest, EveryInfoHashByteIsEscapedAndTheEventOnlyStarts) {
  AnnounceRequest r;
  r.announceUrl = "http://127.0.0.1:6969/announce";
  // The first two bytes are then overwritten: 0x41 is the letter A and still has to come out as
  // %41, and 0xAB shows that the hex digits are lower case.
  for (size_t i = 0; i < 20; ++i) r.infoHash[i] = static_cast<uint8_t>(i);
  r.infoHash[0] = 0x41;
  r.infoHash[1] = 0xAB;
  r.peerId = "-QZ0102-001400130007";
  r.port = 6882;
  r.uploaded = 5;
  // Needs more than 32 bits; a counter cut to 32 bits would print 705032704.
  r.downloaded = 5000000000ull;
  r.left = 7;
  r.started = true;
  std::string url = TrackerClient::BuildAnnounceUrl(r);
  EXPECT_EQ(
      "http://127.0.0.1:6969/announce?info_hash=%41%ab%02%03%04%05%06%07%08%09%0a%0b%0c%0d%0e"
      "%0f%10%11%12%13&peer_id=-QZ0102-001400130007&port=6882&uploaded=5&downloaded=5000000000"
      "&left=7&no_peer_id=1&compact=1&event=started",
      url);
  r.started = false;
  // This URL already has a query, so the parameters have to be joined with & and not with a second
  // question mark.
  r.announceUrl = "http://t/announce?key=1";
  url = TrackerClient::BuildAnnounceUrl(r);
  EXPECT_EQ(0u, url.find("http://t/announce?key=1&info_hash=%41%ab"));
  // With started off and no event set, the event parameter is left out and compact=1 ends the URL.
  EXPECT_TRUE(url.ends_with("&compact=1"));
}

TEST(TrackerReplyTest, ResponsesOfEveryShape) {
  // Ports are big-endian: 0x1A 0xE1 is 26 * 256 + 225 = 6881, and 0x00 0x50 is 80.
  std::string twelve = Compact({{127, 0, 0, 1, 0x1A, 0xE1}, {10, 1, 2, 3, 0x00, 0x50}});
  std::string same = Compact({{127, 0, 0, 1, 0x1A, 0xE1}, {127, 0, 0, 1, 0x1A, 0xE1}});
  // Four entries, two of which survive: the second has port 0 and the fourth has a host name
  // instead of an address. The third has no peer id and is still kept.
  std::string dict =
      "d8:intervali900e5:peersl"
      "d2:ip9:127.0.0.17:peer id20:AAAAAAAAAAAAAAAAAAAA4:porti6881ee"
      "d2:ip9:127.0.0.27:peer id20:BBBBBBBBBBBBBBBBBBBB4:porti0ee"
      "d2:ip9:127.0.0.34:porti7000ee"
      "d2:ip11:example.com4:porti80ee"
      "ee";
  struct Case {
    const char* what;
    std::string body;
    std::vector<TrackerPeer> peers;
    std::optional<int> interval;
  };
  // Damaged input keeps what was complete before the damage. The cut string promises 12 bytes and
  // has 8, which gives 8 / 6 = 1 peer, and the two bytes left over are dropped. An interval that
  // is absent or negative stays nullopt, so a caller can tell it from a real value.
  const Case cases[] = {
      {"compact, in order",
       "d8:intervali1800e5:peers12:" + twelve + "e",
       {{"127.0.0.1", 6881}, {"10.1.2.3", 80}},
       1800},
      {"the same address twice stays twice",
       "d5:peers12:" + same + "e",
       {{"127.0.0.1", 6881}, {"127.0.0.1", 6881}},
       std::nullopt},
      {"compact string shorter than one entry", "d5:peers5:abcdee", {}, std::nullopt},
      {"compact string cut by the end of the body",
       "d5:peers12:" + twelve.substr(0, 8),
       {{"127.0.0.1", 6881}},
       std::nullopt},
      {"dictionary form: port 0, missing peer id and host names",
       dict,
       {{"127.0.0.1", 6881}, {"127.0.0.3", 7000}},
       900},
      {"failure reason", "d14:failure reason28:info hash is not whitelistede", {}, std::nullopt},
      {"garbage", "<html>502 Bad Gateway</html>", {}, std::nullopt},
      {"string running past the end", "d8:interval", {}, std::nullopt},
      {"negative interval", "d8:intervali-5ee", {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackerReply r = TrackerReplyParser::Parse(c.body);
    EXPECT_EQ(c.peers, r.peers);
    EXPECT_EQ(c.interval, r.interval);
  }
  // Index 5 is the failure reason case; adding a case above it shifts the index.
  EXPECT_EQ("info hash is not whitelisted", TrackerReplyParser::Parse(cases[5].body).failureReason);
}

TEST(TrackerReplyTest, DictionaryFormStopsAfterTheBudget) {
  std::string body = "d5:peersl";
  // The ports count up from 1000, so the port of the last peer tells which entry the parser
  // reached.
  for (int i = 0; i < 60; ++i)
    body +=
        "d2:ip9:127.0.0.17:peer id20:AAAAAAAAAAAAAAAAAAAA4:porti" + std::to_string(1000 + i) + "ee";
  body += "ee";
  TrackerReply r = TrackerReplyParser::Parse(body);
  EXPECT_EQ(TrackerReplyParser::kPassBudget, r.passes);
  // 'd', "peers", 'l', then three passes per peer dictionary ('d', "ip" with its whole entry,
  // 'e'): the 101st pass reads the 33rd entry.
  ASSERT_EQ(33u, r.peers.size());
  // Three passes open the list and 32 whole entries take 96, which makes 99. Pass 100 opens the
  // next dictionary and pass 101 reads its address and port, so the last peer is number 32 counted
  // from 0: 1000 + 32.
  EXPECT_EQ(1032, r.peers.back().port);
}

TEST(TrackerReplyTest, OnlyTheFirstTenKilobytesAreRead) {
  std::string peers;
  // The counter is split over the last two address bytes, so entry 300 is 127.0.1.44. The port is
  // 1 because a port of 0 could be dropped for another reason.
  for (int i = 0; i < 2000; ++i)
    peers += Compact({{127, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 1}});
  std::string body = "d5:peers12000:" + peers + "e";
  TrackerReply r = TrackerReplyParser::Parse(body);
  // The 14 bytes are the prefix "d5:peers12000:", which counts against the limit. The division
  // rounds down, so an entry cut by the limit is not reported.
  EXPECT_EQ((TrackerReplyParser::kBodyLimit - 14) / 6, r.peers.size());
}

TEST(LocalPeerInfoTest, PeerIdFromTheTimeAndPortFromTheIndex) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 13;
  t.tm_min = 7;
  // timegm reads the fields as UTC, so the value is the same in whatever time zone the test runs.
  std::time_t when = timegm(&t);
  // After the eight-character prefix come day, hour and minute, each padded to four digits: 0014,
  // 0013, 0007. That makes 8 + 12 = 20 characters, the length a peer id must have.
  EXPECT_EQ("-QZ0102-001400130007", LocalPeerInfo::MakePeerId(when));
  EXPECT_EQ(6881, LocalPeerInfo(0, 6881, when).Port());
  // The port is the base plus the index: 6881 + 1.
  EXPECT_EQ(6882, LocalPeerInfo(1, 6881, when).Port());
  EXPECT_EQ("started", LocalPeerInfo(0).EventText());
  EXPECT_EQ(20u, LocalPeerInfo(3).PeerId().size());
}

TEST(TrackerClientTest, PeersAreHandedOutOnce) {
  TrackerClient client;
  // 1800 is the interval in force until a reply brings its own.
  EXPECT_EQ(1800, client.Interval());
  EXPECT_FALSE(client.GetNextPeer());
  TrackerReply reply;
  reply.interval = 900;
  // The two peers are equal on purpose: the client must hand out both, since it does not merge
  // duplicates.
  reply.peers = {{"127.0.0.1", 1}, {"127.0.0.1", 1}};
  client.Apply(reply);
  EXPECT_EQ(900, client.Interval());
  EXPECT_EQ(std::optional<TrackerPeer>(TrackerPeer{"127.0.0.1", 1}), client.GetNextPeer());
  EXPECT_TRUE(client.GetNextPeer());
  EXPECT_FALSE(client.GetNextPeer());
}

// A one-shot HTTP tracker that answers every request with `body` and notes the request line.
class ScriptedTracker {
 public:
  // The handler uses mutex_ and requests_, so server_ is declared after them: it is built last and
  // destroyed first.
  explicit ScriptedTracker(std::string body)
      : server_([this, body](int fd) {
          std::string request;
          char buffer[4096];
          // TCP may deliver the request in pieces, so reading goes on until the blank line that
          // ends the headers. A client that closes early is dropped without a recorded request.
          while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
          }
          {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the answer is written, so a client that has its reply can count on
            // finding the request in Requests().
            requests_.push_back(request.substr(0, request.find("\r\n")));
          }
          WriteAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
          ::shutdown(fd, SHUT_WR);
        }) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/a"; }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  ServerThread server_;
};

TEST(TrackerClientTest, AnnounceAgainstScriptedTrackers) {
  struct Case {
    const char* what;
    std::string body;
    size_t peers;
    int interval;
  };
  std::string twelve = Compact({{127, 0, 0, 1, 0x1A, 0xE1}, {127, 0, 0, 2, 0x1A, 0xE2}});
  const Case cases[] = {
      {"compact", "d8:intervali900e5:peers12:" + twelve + "e", 2, 900},
      {"failure", "d14:failure reason7:go awaye", 0, 1800},
      {"garbage", std::string("\x01\x02garbage\xff", 10), 0, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tracker and client are new for each case; a shared client would carry the 900 of the first
    // case into those that expect the default 1800.
    ScriptedTracker tracker(c.body);
    TrackerClient client;
    AnnounceRequest r;
    r.announceUrl = tracker.Url();
    r.peerId = "-QZ0102-000100010001";
    r.port = 6881;
    r.started = true;
    // True only means that the announce was started; its outcome is known once Busy() turns false.
    ASSERT_TRUE(client.Announce(r));
    ASSERT_TRUE(WaitFor([&] { return !client.Busy(); }));
    // Fatal on failure, because the next line indexes the first request.
    ASSERT_EQ(1u, tracker.Requests().size());
    EXPECT_EQ(0u, tracker.Requests()[0].find("GET /a?info_hash=%00%00"));
    size_t n = 0;
    while (client.GetNextPeer()) ++n;
    EXPECT_EQ(c.peers, n);
    EXPECT_EQ(c.interval, client.Interval());
  }
}

TEST(TrackerClientTest, UnreachableTrackerLeavesNoPeers) {
  TrackerClient client;
  AnnounceRequest r;
  // Nothing listens on this port, so the failure must leave both the peer list and the default
  // interval untouched.
  r.announceUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
  ASSERT_TRUE(client.Announce(r));
  ASSERT_TRUE(WaitFor([&] { return !client.Busy(); }));
  EXPECT_FALSE(client.GetNextPeer());
  EXPECT_EQ(1800, client.Interval());
}

}  // namespace
}  // namespace mirelune
