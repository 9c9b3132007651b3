// Announces and scrapes over UDP (udp://host:port): a connect exchange for a connection id, then
// the announce or scrape, each request sent again after 15·2^n seconds without an answer. The exchange blocks
// and runs on a tracker request thread; the packet builders and the reply parser take and return
// bytes only, so they can be tested and fuzzed without sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/common/Sha1.h"

namespace mirelune {

struct AnnounceRequest;

namespace udp_tracker {

constexpr uint64_t kProtocolId = 0x41727101980ull;
enum Action : uint32_t { kConnect = 0, kAnnounce = 1, kScrape = 2, kError = 3 };
// The event numbers of an announce packet.
enum Event : uint32_t { kNone = 0, kCompleted = 1, kStarted = 2, kStopped = 3 };
constexpr size_t kConnectReplySize = 16;
constexpr size_t kAnnounceReplyHeader = 20;
constexpr size_t kScrapeReplyHeader = 8;
constexpr size_t kScrapeEntry = 12;   // seeders, completed, leechers
constexpr size_t kMaxScrapeHashes = 74;  // what fits in one datagram
constexpr size_t kMaxPacket = 2048;  // bytes of a datagram that are read; the rest is cut off

struct AnnounceFields {
  uint64_t connectionId = 0;
  uint32_t transaction = 0;
  Sha1Digest infoHash{};
  std::string peerId;  // 20 bytes; shorter is padded with zeros, longer cut
  uint64_t downloaded = 0;
  uint64_t left = 0;
  uint64_t uploaded = 0;
  uint32_t event = kNone;
  uint32_t key = 0;
  int32_t numWant = -1;
  uint16_t port = 0;
};

std::string ConnectPacket(uint32_t transaction);
std::string AnnouncePacket(const AnnounceFields& fields);  // 98 bytes
// 16 bytes and 20 per info hash (at most kMaxScrapeHashes are taken).
std::string ScrapePacket(uint64_t connectionId, uint32_t transaction,
                         const std::vector<Sha1Digest>& infoHashes);

// A tracker's figures for one torrent.
struct ScrapeCounts {
  uint32_t seeders = 0;
  uint32_t completed = 0;
  uint32_t leechers = 0;
  bool operator==(const ScrapeCounts&) const = default;
};

struct Reply {
  enum class Kind {
    kIgnored,  // too short, another transaction, or an action we did not ask for: wait on
    kConnected,
    kAnnounced,
    kScraped,
    kError,
  };
  Kind kind = Kind::kIgnored;
  uint64_t connectionId = 0;  // kConnected
  TrackerReply announce;      // kAnnounced: interval and peers (port 0 entries dropped)
  uint32_t leechers = 0;
  uint32_t seeders = 0;
  std::string message;  // kError, at most 256 bytes
  std::vector<ScrapeCounts> scraped;  // kScraped: in the order of the hashes asked for
};

// Reads a datagram answering the request with this transaction id and action (connect, announce
// or scrape). An error reply (action 3) answers any. A scrape reply must hold an entry for each
// of the `hashes` asked for, or it is ignored as short.
Reply ParseReply(std::string_view packet, uint32_t transaction, uint32_t action,
                 size_t hashes = 1);

}  // namespace udp_tracker

struct UdpTrackerTimeouts {
  std::chrono::milliseconds base{15000};  // the first wait; doubled after every retransmission
  int maxRetries = 8;                     // retransmissions before giving up
  std::chrono::milliseconds connectionLifetime{60000};  // how long a connection id is used
};

struct UdpAnnounceResult {
  bool ok = false;
  TrackerReply reply;   // when ok
  std::string error;    // why not, for the trace (the tracker's own message for an error reply)
};

struct UdpScrapeResult {
  bool ok = false;
  udp_tracker::ScrapeCounts counts;  // when ok
  std::string error;
};

// One udp:// tracker. Keeps the connection id between announces; the exchange itself is made by
// Announce on the calling (worker) thread.
class UdpTracker {
 public:
  explicit UdpTracker(std::string url, UdpTrackerTimeouts timeouts = {});

  // host and port of a udp:// URL (any path is ignored); nullopt when it is not one.
  static std::optional<std::pair<std::string, uint16_t>> SplitUrl(std::string_view url);

  // Resolves the host within the network boundary, then connects if needed and announces.
  // stopRequested is polled at least every 100 ms; timeouts override the object's own when set.
  UdpAnnounceResult Announce(const AnnounceRequest& request, uint32_t key,
                             const std::function<bool()>& stopRequested,
                             std::optional<UdpTrackerTimeouts> timeouts = std::nullopt);

  // The tracker's seeders, completed downloads and leechers of one torrent, with the same
  // connection id, retries and stop polling as Announce.
  UdpScrapeResult Scrape(const Sha1Digest& infoHash, const std::function<bool()>& stopRequested,
                         std::optional<UdpTrackerTimeouts> timeouts = std::nullopt);

  const std::string& Url() const { return url_; }

 private:
  using Clock = std::chrono::steady_clock;
  // The packet of a request given its connection id and transaction id.
  using Build = std::function<std::string(uint64_t connectionId, uint32_t transaction)>;
  struct Outcome {
    std::optional<udp_tracker::Reply> reply;  // kError or the answer of `action`
    std::string error;
  };
  // Resolves, connects when needed and sends the request until it is answered or given up.
  Outcome Request(const Build& build, uint32_t action, size_t hashes,
                  const std::function<bool()>& stopRequested, const UdpTrackerTimeouts& t);

  std::string url_;
  UdpTrackerTimeouts timeouts_;
  std::mutex m_;  // guards the connection id; two announces may overlap briefly
  std::optional<uint64_t> connectionId_;
  Clock::time_point connectedAt_{};
};

}  // namespace mirelune
