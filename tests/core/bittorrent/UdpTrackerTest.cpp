// UDP tracker announces and scrapes against a tracker scripted in the test: the packets we send,
// the replies we take and the ones we must ignore, retransmission, and the connection id's
// lifetime.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/bittorrent/tracker/UdpTracker.h"
#include "support/FreePort.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
using namespace udp_tracker;
using test::WaitFor;

// Tests the UDP tracker protocol from both ends: the helpers build and read big-endian packets,
// and ScriptedUdpTracker plays the server on its own thread with a script that picks the answer to
// each datagram. An exchange starts with a connect request, whose reply carries a connection id,
// and goes on with an announce or scrape that presents this id. Replies echo the transaction
// number of the request, so scripts read it from byte 12 before they answer. The tracker logs each
// packet before it answers, and the tests check that log for field offsets and retransmission
// counts. Short timeouts keep the silent cases quick.
std::string Be32(uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  return out;
}
// The high half goes first, which keeps the whole value big-endian.
std::string Be64(uint64_t v) { return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v)); }
// Does not check bounds: the caller must know that at + 4 bytes are there. The cast to uint8_t
// matters where char is signed, since a byte such as 0xFF would otherwise be sign-extended and set
// all the higher bits.
uint32_t Read32(const std::string& p, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(p[at + i]);
  return v;
}
uint64_t Read64(const std::string& p, size_t at) {
  return (static_cast<uint64_t>(Read32(p, at)) << 32) | Read32(p, at + 4);
}

// 16 bytes: action, transaction, then the 64-bit connection id.
std::string ConnectReply(uint32_t transaction, uint64_t id) {
  return Be32(kConnect) + Be32(transaction) + Be64(id);
}
// Peers as 127.0.0.<n>:port.
std::string AnnounceReply(uint32_t transaction, uint32_t interval,
                          std::vector<std::pair<uint8_t, uint16_t>> peers) {
  // The fixed part is five 32-bit words, 20 bytes, and each peer adds six. A reply without peers
  // is therefore 20 bytes long, which the tests for short packets rely on when they cut one to 19.
  std::string out = Be32(kAnnounce) + Be32(transaction) + Be32(interval) + Be32(3) + Be32(4);
  for (auto [n, port] : peers) {
    // The length 3 has to be given, because a string built from the bare literal would end at the
    // first zero byte and hold one byte.
    out += std::string("\x7f\x00\x00", 3) + static_cast<char>(n);
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
  }
  return out;
}

// A UDP tracker on 127.0.0.1. For each datagram it receives, script gives the datagrams to send
// back (to the sender) and, optionally, ones to send from a second socket on another port.
class ScriptedUdpTracker {
 public:
  // Both lists may be empty, which means silence: the packet is logged and nothing is sent.
  struct Answer {
    std::vector<std::string> replies;
    std::vector<std::string> fromElsewhere;
  };
  // packet: what came; count: how many came before it.
  using Script = std::function<Answer(const std::string& packet, size_t count)>;

  // The sockets are bound before the thread starts, so Url() is valid as soon as the constructor
  // returns and Run() never sees an unset descriptor. fd_ must be bound first, since port_ keeps
  // the port of the first socket.
  explicit ScriptedUdpTracker(Script script) : script_(std::move(script)) {
    fd_ = Bound();
    other_ = Bound();
    thread_ = std::thread([this] { Run(); });
  }
  // The thread is joined before the sockets are closed, because Run() polls and sends on them
  // until it sees stop_. An idle thread notices within about 50 ms.
  ~ScriptedUdpTracker() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(other_);
  }
  std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port_) + "/announce"; }
  // Returns a copy taken under the lock, since the tracker thread may be adding packets at the
  // same time.
  std::vector<std::string> Packets() const {
    std::lock_guard<std::mutex> lock(m_);
    return packets_;
  }
  // Connect, announce and scrape requests all carry their action at byte 8, so one check serves
  // them all. Packets under 16 bytes are left out, and a retransmission counts as a packet of its
  // own.
  size_t CountAction(uint32_t action) const {
    size_t n = 0;
    for (const std::string& p : Packets()) n += p.size() >= 16 && Read32(p, 8) == action;
    return n;
  }

 private:
  int Bound() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the system picks a free one and getsockname reads back which it was.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t length = sizeof in;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    // Only the first call stores its port. The second socket keeps a different one, which is what
    // makes its datagrams come from elsewhere.
    if (port_ == 0) port_ = ntohs(in.sin_port);
    return fd;
  }
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The wait is limited to 50 ms so that stop_ is looked at even when nothing arrives; a
      // timeout and an error both lead back to the loop condition.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                             &length);
      if (n <= 0) continue;
      std::string packet(buffer, static_cast<size_t>(n));
      size_t count;
      {
        std::lock_guard<std::mutex> lock(m_);
        // Taken before the push, so the first packet has count 0.
        count = packets_.size();
        packets_.push_back(packet);
      }
      // Called on the tracker thread and outside the lock, so a slow script does not hold up
      // Packets(). Whatever a script captures must outlive the tracker.
      Answer answer = script_(packet, count);
      auto send = [&](int fd, const std::string& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      };
      // The strays go out before the real replies; the other way round, the client could finish
      // without meeting them.
      for (const std::string& d : answer.fromElsewhere) send(other_, d);
      for (const std::string& d : answer.replies) send(fd_, d);
    }
  }

  Script script_;
  int fd_ = -1;
  int other_ = -1;
  uint16_t port_ = 0;
  // Atomic because the destructor sets it on one thread while Run() reads it on another.
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> packets_;
  std::thread thread_;
};

constexpr uint64_t kId = 0x1122334455667788ull;

// A tracker that connects every connect request and answers announces with peer 127.0.0.9:7009.
ScriptedUdpTracker::Answer Honest(const std::string& p, size_t) {
  // Byte 8 holds the action and byte 12 the transaction, both in connect requests and in those
  // that follow.
  uint32_t t = Read32(p, 12);
  if (Read32(p, 8) == kConnect) return {{ConnectReply(t, kId)}, {}};
  return {{AnnounceReply(t, 900, {{9, 7009}})}, {}};
}

// The three counters differ, so two swapped fields would show. downloaded needs more than 32 bits,
// which proves that the upper half is sent as well.
AnnounceRequest Request() {
  AnnounceRequest r;
  for (size_t i = 0; i < 20; ++i) r.infoHash[i] = static_cast<uint8_t>(0xA0 + i);
  r.peerId = "-ML0100-abcdefghijkl";
  r.port = 6881;
  r.downloaded = 5000000000ull;
  r.left = 7;
  r.uploaded = 3;
  r.started = true;
  return r;
}

// In order: the first wait for a reply, the number of retransmissions after the first send, and
// how long a connection id may be reused.
const UdpTrackerTimeouts kFast{200ms, 2, 60s};

TEST(UdpTrackerTest, ConnectThenAnnounceCarryEveryField) {
  ScriptedUdpTracker tracker([](const std::string& p, size_t count) {
    uint32_t t = Read32(p, 12);
    if (count == 0) return ScriptedUdpTracker::Answer{{ConnectReply(t, kId)}, {}};
    // Three peers, with ports 7009, 0 and 0x1AE1, which is 6881.
    return ScriptedUdpTracker::Answer{
        {AnnounceReply(t, 900, {{9, 7009}, {10, 0}, {11, 0x1AE1}})}, {}};
  });
  UdpTracker udp(tracker.Url(), kFast);
  // The second argument is the key expected at byte 88; the empty third one means that there is no
  // stop callback.
  UdpAnnounceResult result = udp.Announce(Request(), 0xCAFEBABE, {});
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(2u, tracker.Packets().size());
  const std::string connect = tracker.Packets()[0];
  ASSERT_EQ(16u, connect.size());
  // A connect request has no connection id yet, so the fixed protocol id fills the first eight
  // bytes.
  EXPECT_EQ(kProtocolId, Read64(connect, 0));
  EXPECT_EQ(kConnect, Read32(connect, 8));

  const std::string a = tracker.Packets()[1];
  // 16 bytes of header, 20 of info hash, 20 of peer id, three 8-byte counters, four 4-byte fields
  // and a 2-byte port: 16 + 40 + 24 + 16 + 2 = 98.
  ASSERT_EQ(98u, a.size());
  // The id from the connect reply now stands where the protocol id was.
  EXPECT_EQ(kId, Read64(a, 0));
  EXPECT_EQ(kAnnounce, Read32(a, 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Request().infoHash.data()), 20),
            a.substr(16, 20));
  EXPECT_EQ("-ML0100-abcdefghijkl", a.substr(36, 20));
  EXPECT_EQ(5000000000ull, Read64(a, 56));  // downloaded
  EXPECT_EQ(7u, Read64(a, 64));             // left
  EXPECT_EQ(3u, Read64(a, 72));             // uploaded
  EXPECT_EQ(kStarted, Read32(a, 80));
  EXPECT_EQ(0u, Read32(a, 84));  // IP
  EXPECT_EQ(0xCAFEBABEu, Read32(a, 88));
  EXPECT_EQ(0xFFFFFFFFu, Read32(a, 92));  // num_want -1
  // Put together by hand because the port has only two bytes; Read32 here would run past the end
  // of the packet.
  EXPECT_EQ(6881u, (static_cast<uint8_t>(a[96]) << 8) | static_cast<uint8_t>(a[97]));

  EXPECT_EQ(900, result.reply.interval);
  // The entry with port 0 is dropped.
  EXPECT_EQ((std::vector<TrackerPeer>{{"127.0.0.9", 7009}, {"127.0.0.11", 6881}}),
            result.reply.peers);
}

TEST(UdpTrackerTest, EventsMapToTheirNumbers) {
  const std::pair<AnnounceEvent, uint32_t> cases[] = {{AnnounceEvent::kNone, kNone},
                                                      {AnnounceEvent::kCompleted, kCompleted},
                                                      {AnnounceEvent::kStopped, kStopped}};
  for (auto [event, code] : cases) {
    ScriptedUdpTracker tracker(Honest);
    AnnounceRequest r = Request();
    // Request() sets started, so it is cleared here to let event alone decide the number.
    r.started = false;
    r.event = event;
    ASSERT_TRUE(UdpTracker(tracker.Url(), kFast).Announce(r, 1, {}).ok);
    // Packet 0 is the connect request and packet 1 the announce.
    EXPECT_EQ(code, Read32(tracker.Packets()[1], 80));
  }
}

TEST(UdpTrackerTest, ErrorReplyEndsTheAnnounceWithItsMessage) {
  for (size_t failAt : {0u, 1u}) {  // the connect or the announce is refused
    ScriptedUdpTracker tracker([failAt](const std::string& p, size_t count) {
      uint32_t t = Read32(p, 12);
      // The message has no length field: it is whatever follows the first eight bytes.
      if (count == failAt) return ScriptedUdpTracker::Answer{{Be32(kError) + Be32(t) + "banned"}, {}};
      return Honest(p, count);
    });
    UdpAnnounceResult result = UdpTracker(tracker.Url(), kFast).Announce(Request(), 1, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ("banned", result.error);
    // Refusing the connect leaves one packet in the log, refusing the announce two.
    EXPECT_EQ(failAt + 1, tracker.Packets().size());  // no retransmission after an error
  }
}

TEST(UdpTrackerTest, StrayDatagramsAreIgnoredAndTheRealAnswerTaken) {
  struct Case {
    const char* what;
    std::function<ScriptedUdpTracker::Answer(uint32_t transaction)> junk;  // before the answer
  };
  const Case cases[] = {
      {"wrong transaction", [](uint32_t t) {
         // A complete announce reply in which only the transaction is wrong.
         return ScriptedUdpTracker::Answer{{AnnounceReply(t + 1, 60, {{66, 6666}})}, {}};
       }},
      {"short announce", [](uint32_t t) {
         // One byte short of the fixed 20, with the right action and transaction.
         return ScriptedUdpTracker::Answer{{AnnounceReply(t, 60, {}).substr(0, 19)}, {}};
       }},
      {"seven bytes", [](uint32_t) {
         // Too short to hold even the action and transaction, which need eight bytes. The explicit
         // length keeps the zero bytes.
         return ScriptedUdpTracker::Answer{{std::string("\0\0\0\1\0\0\0", 7)}, {}};
       }},
      {"connect reply to an announce", [](uint32_t t) {
         // The transaction is right, so only the action gives this one away.
         return ScriptedUdpTracker::Answer{{ConnectReply(t, 5)}, {}};
       }},
      {"from another port", [](uint32_t t) {
         // Correct in content; just the sender's port differs, so the client has to compare the
         // source address as well.
         return ScriptedUdpTracker::Answer{{}, {AnnounceReply(t, 60, {{66, 6666}})}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedUdpTracker tracker([&c](const std::string& p, size_t count) {
      // The connect step is answered normally, so the junk meets a client that is waiting for its
      // announce reply.
      if (count == 0) return Honest(p, count);
      uint32_t t = Read32(p, 12);
      ScriptedUdpTracker::Answer answer = c.junk(t);
      answer.replies.push_back(AnnounceReply(t, 900, {{9, 7009}}));
      return answer;
    });
    UdpAnnounceResult result = UdpTracker(tracker.Url(), kFast).Announce(Request(), 1, {});
    ASSERT_TRUE(result.ok) << result.error;
    // A client that took the junk would report port 6666 or no peers at all.
    EXPECT_EQ((std::vector<TrackerPeer>{{"127.0.0.9", 7009}}), result.reply.peers);
  }
}

TEST(UdpTrackerTest, SilenceIsRetransmittedThenGivenUp) {
  // Silent for the first two requests: the third (second retransmission) gets through.
  ScriptedUdpTracker late([](const std::string& p, size_t count) {
    if (count < 2) return ScriptedUdpTracker::Answer{};
    return Honest(p, count);
  });
  UdpAnnounceResult result = UdpTracker(late.Url(), kFast).Announce(Request(), 1, {});
  EXPECT_TRUE(result.ok) << result.error;
  // Only connect requests are counted; the announce that follows is a fourth packet.
  EXPECT_EQ(3u, late.CountAction(kConnect));

  ScriptedUdpTracker silent([](const std::string&, size_t) { return ScriptedUdpTracker::Answer{}; });
  result = UdpTracker(silent.Url(), UdpTrackerTimeouts{100ms, 2, 60s}).Announce(Request(), 1, {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(3u, silent.CountAction(kConnect));  // the first send and two retransmissions
}

TEST(UdpTrackerTest, AStopRequestEndsTheWait) {
  ScriptedUdpTracker silent([](const std::string&, size_t) { return ScriptedUdpTracker::Answer{}; });
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    // Waits for the first packet, so that the stop arrives during the wait for a reply and not
    // before anything was sent.
    WaitFor([&] { return !silent.Packets().empty(); });
    stop = true;
  });
  // Without the stop this would wait for hours.
  UdpAnnounceResult result = UdpTracker(silent.Url()).Announce(Request(), 1, [&] { return stop.load(); });
  stopper.join();
  EXPECT_FALSE(result.ok);
  // The stop also prevents retransmission, so the log holds just the first connect request.
  EXPECT_EQ(1u, silent.Packets().size());
}

TEST(UdpTrackerTest, APortNobodyServesFailsWithoutWaitingOutTheBackOff) {
  std::string url = "udp://127.0.0.1:" + std::to_string(test::FreePort()) + "/announce";
  UdpAnnounceResult result =
      UdpTracker(url, UdpTrackerTimeouts{1000ms, 1, 60s}).Announce(Request(), 1, {});
  EXPECT_FALSE(result.ok);
  // On a closed port the system reports the refusal to a connected UDP socket as an error. The
  // text shows that the announce ended on this error and not on running out of retries.
  EXPECT_EQ("connection refused", result.error);
}

TEST(UdpTrackerTest, ConnectionIdIsReusedUntilItExpires) {
  // With 60 s the second announce reuses the id and there is one connect in total. With 0 ms the
  // id has expired by then, so each announce connects first.
  const std::pair<std::chrono::milliseconds, size_t> cases[] = {{60s, 1}, {0ms, 2}};
  for (auto [lifetime, connects] : cases) {
    ScriptedUdpTracker tracker(Honest);
    // Both announces go through the same object because the id is kept in it; a new UdpTracker
    // would always have to connect.
    UdpTracker udp(tracker.Url(), UdpTrackerTimeouts{200ms, 2, lifetime});
    ASSERT_TRUE(udp.Announce(Request(), 1, {}).ok);
    ASSERT_TRUE(udp.Announce(Request(), 1, {}).ok);
    EXPECT_EQ(connects, tracker.CountAction(kConnect));
    EXPECT_EQ(2u, tracker.CountAction(kAnnounce));
  }
}

TEST(UdpTrackerTest, UrlsAndTheNetworkBoundary) {
  // The path after the port is not part of the result.
  EXPECT_EQ(std::make_pair(std::string("127.0.0.1"), uint16_t{6969}),
            UdpTracker::SplitUrl("udp://127.0.0.1:6969/announce"));
  EXPECT_EQ(std::make_pair(std::string("localhost"), uint16_t{80}),
            UdpTracker::SplitUrl("udp://localhost:80"));
  // In order: wrong scheme, no port, port 0, a port above 65535, an empty host, and a port with a
  // letter after the digits.
  for (const char* bad : {"http://127.0.0.1:1/", "udp://127.0.0.1", "udp://127.0.0.1:0",
                          "udp://127.0.0.1:70000", "udp://:5/", "udp://h:5x"})
    EXPECT_FALSE(UdpTracker::SplitUrl(bad)) << bad;
  // Loopback-only: an outside address is refused before anything is sent.
  UdpAnnounceResult result =
      UdpTracker("udp://192.0.2.1:6969/announce", kFast).Announce(Request(), 1, {});
  EXPECT_FALSE(result.ok);
}

}  // namespace
}  // namespace mirelune

namespace mirelune {
namespace {

using test::WaitFor;

// Through a torrent's tracker list: a dead UDP tracker first, then a live one in the same tier,
// and a dead HTTP tracker in the next tier that is never reached.
TEST(UdpTrackerTest, TrackerListSkipsADeadTrackerAndPromotesTheOneThatAnswers) {
  ScriptedUdpTracker live(Honest);
  ScriptedUdpTracker dead([](const std::string&, size_t) { return ScriptedUdpTracker::Answer{}; });
  std::vector<std::vector<std::string>> tiers = {{dead.Url(), live.Url()},
                                                 {"http://127.0.0.1:1/announce"}};
  // Shared with the client, so the new order after the announce can be read from here.
  auto list = std::make_shared<TrackerTiers>(tiers, 1, UdpTrackerTimeouts{100ms, 1, 60s});
  // Put the dead one first whatever the shuffle did.
  if (list->Tiers()[0][0] != dead.Url()) {
    // Walk moves the URL whose callback returns a reply to the front of its tier. Returning an
    // empty reply for the dead tracker promotes it without sending a packet, so its log stays
    // empty for the count below.
    list->Walk([&](const std::string& url) -> std::optional<TrackerReply> {
      if (url == dead.Url()) return TrackerReply{};
      return std::nullopt;
    });
  }
  ASSERT_EQ(dead.Url(), list->Tiers()[0][0]);
  TrackerClient client;
  // Request() sets no URL; the trackers to try come from the list.
  ASSERT_TRUE(client.Announce(Request(), list));
  ASSERT_TRUE(WaitFor([&] { return !client.Busy(); }));
  EXPECT_EQ(TrackerPeer({"127.0.0.9", 7009}), client.GetNextPeer());
  EXPECT_EQ(900, client.Interval());
  // The first send and the one retransmission that the timeouts allow, after which the walk goes
  // on to the live tracker.
  EXPECT_EQ(2u, dead.CountAction(kConnect));
  EXPECT_EQ(live.Url(), list->Tiers()[0][0]);
}

// 20 bytes, the same size as an announce reply without peers, so length alone cannot tell the two
// apart.
std::string ScrapeReply(uint32_t transaction, uint32_t seeders, uint32_t completed,
                        uint32_t leechers) {
  return Be32(kScrape) + Be32(transaction) + Be32(seeders) + Be32(completed) + Be32(leechers);
}

// The scrape takes only the answer to its own request: stray and damaged datagrams before it are
// passed over, an error reply ends it with the tracker's message.
TEST(UdpTrackerTest, ScrapeSendsTheHashAndTakesOnlyItsOwnAnswer) {
  struct Case {
    const char* what;
    // Gets the transaction of the scrape request and returns the datagrams in the order in which
    // they are sent.
    std::function<std::vector<std::string>(uint32_t transaction)> replies;
    bool ok;
  };
  const Case cases[] = {
      {"plain", [](uint32_t t) { return std::vector<std::string>{ScrapeReply(t, 5, 7, 3)}; }, true},
      {"wrong transaction first",
       [](uint32_t t) {
         // The counts of 99 mark the stray: if it were taken, the result could not be 5, 7, 3.
         return std::vector<std::string>{ScrapeReply(t + 1, 99, 99, 99), ScrapeReply(t, 5, 7, 3)};
       },
       true},
      {"short packet first",
       [](uint32_t t) {
         // Cut to 19 of its 20 bytes, with action and transaction intact.
         return std::vector<std::string>{ScrapeReply(t, 99, 99, 99).substr(0, 19),
                                         ScrapeReply(t, 5, 7, 3)};
       },
       true},
      {"announce reply first",
       [](uint32_t t) {
         // Has the right transaction and the right length, so only the action can rule it out.
         return std::vector<std::string>{AnnounceReply(t, 60, {}), ScrapeReply(t, 5, 7, 3)};
       },
       true},
      {"error", [](uint32_t t) { return std::vector<std::string>{Be32(kError) + Be32(t) + "no"}; },
       false},
  };
  Sha1Digest hash{};
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0x30 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedUdpTracker tracker([&c](const std::string& p, size_t count) {
      uint32_t t = Read32(p, 12);
      if (count == 0) return ScriptedUdpTracker::Answer{{ConnectReply(t, kId)}, {}};
      return ScriptedUdpTracker::Answer{c.replies(t), {}};
    });
    UdpScrapeResult result = UdpTracker(tracker.Url(), kFast).Scrape(hash, {});
    ASSERT_EQ(c.ok, result.ok) << result.error;
    // Holds for the error case too: one connect and one scrape, whatever arrived before the
    // answer.
    ASSERT_EQ(2u, tracker.Packets().size()) << "no retransmission";
    const std::string scrape = tracker.Packets()[1];
    // The 16-byte header and one 20-byte hash.
    ASSERT_EQ(36u, scrape.size());
    EXPECT_EQ(kId, Read64(scrape, 0));
    EXPECT_EQ(kScrape, Read32(scrape, 8));
    // substr(16) runs to the end of the packet, so this also shows that nothing follows the hash.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hash.data()), 20), scrape.substr(16));
    if (c.ok) {
      EXPECT_EQ((ScrapeCounts{5, 7, 3}), result.counts);
    } else {
      EXPECT_EQ("no", result.error);
    }
  }
}

}  // namespace
}  // namespace mirelune
