/*
 * Turns an announce or scrape into big-endian datagrams, sends them over one connected socket and
 * decodes what comes back. Announce and Scrape each hand a packet builder to Request, which runs
 * the retry loop; Exchange does a single send and wait, and ParseReply decides whether a datagram
 * counts as the answer. The connection id is the state calls share: it is read and written under
 * the mutex, which is released before any network wait. A connect exchange must precede the
 * request whenever no fresh id is held.
 */
#include "core/bittorrent/tracker/UdpTracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/net/HostLookup.h"
#include "core/net/NetBoundary.h"

namespace mirelune {
namespace udp_tracker {
namespace {

constexpr size_t kMaxErrorMessage = 256;
// In seconds. The cap also keeps the 32-bit value from the network within int when ParseReply
// converts it.
constexpr int kMaxInterval = 86400;

// Most significant byte first, whatever the host's order: 0x00000102 is appended as 00 00 01 02.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

// Does no bounds check: the caller must have made sure that at + 4 bytes are there (at + 8 for
// Get64).
uint32_t Get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

uint64_t Get64(std::string_view in, size_t at) {
  return (static_cast<uint64_t>(Get32(in, at)) << 32) | Get32(in, at + 4);
}

}  // namespace

std::string ConnectPacket(uint32_t transaction) {
  std::string out;
  Put64(out, kProtocolId);
  Put32(out, kConnect);
  Put32(out, transaction);
  return out;
}

std::string AnnouncePacket(const AnnounceFields& f) {
  std::string out;
  Put64(out, f.connectionId);
  Put32(out, kAnnounce);
  Put32(out, f.transaction);
  out.append(reinterpret_cast<const char*>(f.infoHash.data()), f.infoHash.size());
  // The field has a fixed width, so a peer id of another length would shift every field after it
  // and break the 98-byte layout.
  std::string peerId = f.peerId.substr(0, 20);
  peerId.resize(20, '\0');
  out += peerId;
  Put64(out, f.downloaded);
  Put64(out, f.left);
  Put64(out, f.uploaded);
  Put32(out, f.event);
  Put32(out, 0);  // IP address: the one the packet comes from
  Put32(out, f.key);
  // The default -1 goes out as FF FF FF FF, which asks the tracker for its own default number of
  // peers.
  Put32(out, static_cast<uint32_t>(f.numWant));
  out.push_back(static_cast<char>(f.port >> 8));
  out.push_back(static_cast<char>(f.port & 0xFF));
  return out;
}

std::string ScrapePacket(uint64_t connectionId, uint32_t transaction,
                         const std::vector<Sha1Digest>& infoHashes) {
  std::string out;
  Put64(out, connectionId);
  Put32(out, kScrape);
  Put32(out, transaction);
  // Hashes past the limit are dropped without notice. ParseReply ignores a scrape reply when told
  // to expect more than the limit, so a caller must split a longer list itself.
  for (size_t i = 0; i < infoHashes.size() && i < kMaxScrapeHashes; ++i)
    out.append(reinterpret_cast<const char*>(infoHashes[i].data()), infoHashes[i].size());
  return out;
}

// The kind stays kIgnored until the length checks of a branch have passed, so each early return of
// r tells Exchange to go on waiting.
Reply ParseReply(std::string_view packet, uint32_t transaction, uint32_t action, size_t hashes) {
  Reply r;
  if (packet.size() > kMaxPacket) packet = packet.substr(0, kMaxPacket);
  // The size test has to come first, as Get32 reads bytes 4 to 7 here and 0 to 3 below.
  if (packet.size() < 8 || Get32(packet, 4) != transaction) return r;
  uint32_t got = Get32(packet, 0);
  if (got == kError) {
    r.kind = Reply::Kind::kError;
    // A packet of exactly 8 bytes gives an empty message, not an exception, since substr accepts a
    // start equal to the size.
    r.message = std::string(packet.substr(8, kMaxErrorMessage));
    return r;
  }
  if (got != action) return r;
  if (action == kConnect) {
    if (packet.size() < kConnectReplySize) return r;
    r.kind = Reply::Kind::kConnected;
    r.connectionId = Get64(packet, 8);
    return r;
  }
  if (action == kScrape) {
    // The bound on hashes is tested before it is used in the size sum. One hash needs 8 + 12 = 20
    // bytes; a longer packet passes and its surplus is not read.
    if (hashes == 0 || hashes > kMaxScrapeHashes ||
        packet.size() < kScrapeReplyHeader + hashes * kScrapeEntry)
      return r;
    r.kind = Reply::Kind::kScraped;
    for (size_t i = 0; i < hashes; ++i) {
      const size_t at = kScrapeReplyHeader + i * kScrapeEntry;
      r.scraped.push_back({Get32(packet, at), Get32(packet, at + 4), Get32(packet, at + 8)});
    }
    return r;
  }
  if (action != kAnnounce || packet.size() < kAnnounceReplyHeader) return r;
  r.kind = Reply::Kind::kAnnounced;
  uint32_t interval = Get32(packet, 8);
  // An interval of 0 leaves the optional empty, so the reply names no interval instead of asking
  // for an immediate re-announce.
  if (interval > 0)
    r.announce.interval = static_cast<int>(std::min<uint32_t>(interval, kMaxInterval));
  r.leechers = Get32(packet, 12);
  r.seeders = Get32(packet, 16);
  // Each peer takes 6 bytes, 4 of address and 2 of port, and an incomplete last entry is dropped:
  // a 33-byte packet gives peers at 20 and 26, and its last byte is ignored. Port bytes 1A E1 read
  // as 6881.
  for (size_t at = kAnnounceReplyHeader; at + 6 <= packet.size(); at += 6) {
    uint16_t port = static_cast<uint16_t>((static_cast<uint8_t>(packet[at + 4]) << 8) |
                                          static_cast<uint8_t>(packet[at + 5]));
    if (port == 0) continue;
    char address[16];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", static_cast<uint8_t>(packet[at]),
                  static_cast<uint8_t>(packet[at + 1]), static_cast<uint8_t>(packet[at + 2]),
                  static_cast<uint8_t>(packet[at + 3]));
    r.announce.peers.push_back(TrackerPeer{address, port});
  }
  return r;
}

}  // namespace udp_tracker

namespace {

using namespace udp_tracker;
using std::chrono::milliseconds;

uint32_t EventCode(const AnnounceRequest& r) {
  // The started flag wins over event, so a request with both started and kCompleted set is sent as
  // started.
  if (r.started || r.event == AnnounceEvent::kStarted) return kStarted;
  if (r.event == AnnounceEvent::kCompleted) return kCompleted;
  if (r.event == AnnounceEvent::kStopped) return kStopped;
  return kNone;
}

// A UDP socket connected to the tracker, closed on scope exit.
class Socket {
 public:
  // The descriptor is negative when the call fails; Request tests that before using it.
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends packet, then waits up to timeout for a datagram from the tracker that answers it;
// anything else is dropped and the wait goes on. nullopt on time-out, stop or socket error.
std::optional<Reply> Exchange(int fd, const sockaddr_in& tracker, const std::string& packet,
                              uint32_t transaction, uint32_t action, size_t hashes,
                              milliseconds timeout, const std::function<bool()>& stopRequested,
                              std::string& error) {
  // error tells Request how to go on: when it is set the whole request is given up, while nullopt
  // with error left empty is a plain time-out and leads to a retransmission.
  if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
    error = "send failed";
    return std::nullopt;
  }
  // Fixed once before the loop, so unrelated datagrams cannot prolong the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[kMaxPacket + 1];
  for (;;) {
    if (stopRequested && stopRequested()) {
      error = "stopped";
      return std::nullopt;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 100 ms so that the stop check above runs again: with 15000 ms
    // left it polls for 100, with 40 left for 40.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) {
      error = "poll failed";
      return std::nullopt;
    }
    // Covers both an elapsed slice and a poll interrupted by a signal; the next pass checks stop
    // and deadline again.
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // A datagram poll announced may be gone by now, for instance discarded for a bad checksum.
    // Without MSG_DONTWAIT the call could then block past the deadline and ignore a stop.
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      // A port unreachable comes back on the connected socket: nobody serves there, so the
      // next tracker is tried at once rather than after the whole back-off.
      if (errno == ECONNREFUSED) {
        error = "connection refused";
        return std::nullopt;
      }
      continue;
    }
    // The socket is connected, so the kernel already drops other senders; checked again here.
    if (from.sin_addr.s_addr != tracker.sin_addr.s_addr || from.sin_port != tracker.sin_port)
      continue;
    Reply reply =
        ParseReply(std::string_view(buffer, static_cast<size_t>(n)), transaction, action, hashes);
    // A late answer to an earlier send carries that send's transaction id, so it lands here as
    // ignored and the loop waits on.
    if (reply.kind != Reply::Kind::kIgnored) return reply;
  }
}

}  // namespace

UdpTracker::UdpTracker(std::string url, UdpTrackerTimeouts timeouts)
    : url_(std::move(url)), timeouts_(timeouts) {}

std::optional<std::pair<std::string, uint16_t>> UdpTracker::SplitUrl(std::string_view url) {
  constexpr std::string_view kScheme = "udp://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // Without a '/' find gives npos and substr keeps the whole rest. "host:6969/announce" is cut to
  // "host:6969".
  url = url.substr(0, url.find('/'));
  size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = url.substr(0, colon);
  std::string_view digits = url.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The end test refuses trailing characters such as "80x"; an empty port fails in from_chars
  // already.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return std::nullopt;
  if (host.size() > 2 && host.front() == '[') return std::nullopt;  // IPv4 trackers only
  return std::make_pair(std::string(host), static_cast<uint16_t>(port));
}

UdpTracker::Outcome UdpTracker::Request(const Build& build, uint32_t action, size_t hashes,
                                        const std::function<bool()>& stopRequested,
                                        const UdpTrackerTimeouts& t) {
  Outcome outcome;
  auto hostPort = SplitUrl(url_);
  if (!hostPort) {
    outcome.error = "not a udp tracker URL";
    return outcome;
  }
  uint32_t address = 0;
  if (int error = HostLookup::Resolve(hostPort->first, &address); error != 0) {
    outcome.error = "cannot resolve " + hostPort->first;
    return outcome;
  }
  // Checks the resolved address, not the name, and the same value goes into the connect below, so
  // no second lookup can yield a different one.
  if (!CheckAddress(address).allowed) {
    outcome.error = "address outside the network boundary";
    return outcome;
  }
  sockaddr_in tracker{};
  tracker.sin_family = AF_INET;
  tracker.sin_addr.s_addr = address;
  tracker.sin_port = htons(hostPort->second);
  Socket socket;
  // For UDP, connect sends nothing: it fixes the peer, which lets Exchange use plain send and see
  // a refused port. The outgoing bind comes first because connect would otherwise choose the local
  // address itself.
  if (socket.fd() < 0 || !BindOutgoing(socket.fd()) ||
      ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&tracker), sizeof tracker) != 0) {
    outcome.error = "cannot open a socket";
    return outcome;
  }

  // n counts retransmissions over the whole exchange; an answer does not reset it.
  for (int n = 0; n <= t.maxRetries; ++n) {
    // With the default base the waits run 15 s, 30 s, 60 s and so on to 3840 s at n = 8, where the
    // exponent stops growing. A pass that connects may use this wait twice, once per exchange.
    milliseconds timeout = t.base * (int64_t{1} << std::min(n, 8));
    std::optional<uint64_t> id;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Looked up anew on each pass, as the id can expire during the waits. With the defaults, an
      // id obtained at 0 s serves the sends at about 0, 15 and 45 s; at 105 s it is over 60 s old
      // and the pass connects again.
      if (connectionId_ && Clock::now() - connectedAt_ < t.connectionLifetime) id = connectionId_;
    }
    std::string error;
    if (!id) {
      uint32_t transaction = RandomU32();
      std::optional<Reply> reply = Exchange(socket.fd(), tracker, ConnectPacket(transaction),
                                            transaction, kConnect, 0, timeout, stopRequested,
                                            error);
      if (!error.empty()) {
        outcome.error = error;
        return outcome;
      }
      // An unanswered connect uses up one retransmission, and the next pass waits twice as long.
      if (!reply) continue;
      if (reply->kind == Reply::Kind::kError) {
        outcome.reply = std::move(reply);
        return outcome;
      }
      std::lock_guard<std::mutex> lock(m_);
      // Overlapping requests may both connect; the later one replaces the stored id, while each
      // goes on with its own copy.
      connectionId_ = reply->connectionId;
      connectedAt_ = Clock::now();
      id = connectionId_;
    }
    // Fresh for each send, which is why the packet is built anew on every pass.
    const uint32_t transaction = RandomU32();
    std::optional<Reply> reply = Exchange(socket.fd(), tracker, build(*id, transaction),
                                          transaction, action, hashes, timeout, stopRequested,
                                          error);
    if (!error.empty()) {
      outcome.error = error;
      return outcome;
    }
    if (!reply) continue;
    if (reply->kind == Reply::Kind::kError) {
      // The id may have run out on the tracker's side before ours: connect afresh next time.
      std::lock_guard<std::mutex> lock(m_);
      connectionId_.reset();
    }
    outcome.reply = std::move(reply);
    return outcome;
  }
  outcome.error = "no answer";
  return outcome;
}

UdpAnnounceResult UdpTracker::Announce(const AnnounceRequest& request, uint32_t key,
                                       const std::function<bool()>& stopRequested,
                                       std::optional<UdpTrackerTimeouts> override) {
  AnnounceFields fields;
  fields.infoHash = request.infoHash;
  fields.peerId = request.peerId;
  fields.downloaded = request.downloaded;
  fields.left = request.left;
  fields.uploaded = request.uploaded;
  fields.event = EventCode(request);
  fields.key = key;
  fields.numWant = fields.event == kStopped ? 0 : -1;
  fields.port = request.port;
  // The builder changes fields through a reference, which holds because Request calls it only
  // before returning.
  Outcome outcome = Request(
      [&fields](uint64_t id, uint32_t transaction) {
        fields.connectionId = id;
        fields.transaction = transaction;
        return AnnouncePacket(fields);
      },
      kAnnounce, 0, stopRequested, override.value_or(timeouts_));
  UdpAnnounceResult result;
  if (!outcome.reply) {
    result.error = outcome.error;
  } else if (outcome.reply->kind == Reply::Kind::kError) {
    // The message can be empty, so callers must test ok and not error.
    result.error = outcome.reply->message;
  } else {
    Trace("udp tracker %s: %zu peers, %u seeders, %u leechers", url_.c_str(),
          outcome.reply->announce.peers.size(), outcome.reply->seeders, outcome.reply->leechers);
    result.ok = true;
    // Moved out last, since the trace line above still reads the peer count.
    result.reply = std::move(outcome.reply->announce);
  }
  return result;
}

UdpScrapeResult UdpTracker::Scrape(const Sha1Digest& infoHash,
                                   const std::function<bool()>& stopRequested,
                                   std::optional<UdpTrackerTimeouts> override) {
  Outcome outcome = Request(
      [&infoHash](uint64_t id, uint32_t transaction) {
        return ScrapePacket(id, transaction, {infoHash});
      },
      kScrape, 1, stopRequested, override.value_or(timeouts_));
  UdpScrapeResult result;
  if (!outcome.reply) {
    result.error = outcome.error;
  } else if (outcome.reply->kind == Reply::Kind::kError) {
    result.error = outcome.reply->message;
  } else {
    result.ok = true;
    // Request was told to expect 1 hash, and ParseReply reports kScraped only with that many
    // entries, so at(0) finds one.
    result.counts = outcome.reply->scraped.at(0);
    Trace("udp tracker %s scrape: %u seeders, %u completed, %u leechers", url_.c_str(),
          result.counts.seeders, result.counts.completed, result.counts.leechers);
  }
  return result;
}

}  // namespace mirelune
