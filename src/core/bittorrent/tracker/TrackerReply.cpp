/*
 * Scans a tracker's response as a flat run of bencode tokens instead of building a tree: container
 * marks are stepped over and known keys are acted on at whatever depth they turn up. The position
 * pos is shared with the bencode readers, so each branch goes on where the last read ended. Peer
 * dictionaries are gathered over many passes, while a compact peer string is read in one go and
 * ends the scan.
 */
#include "core/bittorrent/tracker/TrackerReply.h"

#include <arpa/inet.h>

#include <cstdio>

#include "core/bittorrent/wire/BencodeScan.h"
#include "core/common/Trace.h"

namespace mirelune {
namespace {

using Status = BencodeString::Status;

constexpr int kMaxInterval = 86400;

// Host names and IPv6 text fail here, so such peer dictionaries add no peer.
bool IsDottedIpv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The compact form: every 6 bytes are an IPv4 address and a port, most significant byte first.
void ReadCompactPeers(std::string_view body, size_t pos, TrackerReply& out) {
  size_t p = pos;
  uint64_t length = 0;
  size_t digits = 0;
  // Ten digits at most keep length from overflowing; an eleventh would stand where the colon is
  // expected, and the string is refused.
  while (p < body.size() && body[p] >= '0' && body[p] <= '9' && digits < 10) {
    length = length * 10 + static_cast<uint64_t>(body[p] - '0');
    ++p;
    ++digits;
  }
  if (p >= body.size() || body[p] != ':' || length < 6) return;
  ++p;
  // A string cut by the body limit still gives its complete entries.
  uint64_t available = body.size() - p;
  uint64_t usable = length < available ? length : available;
  // With length 20 but 14 bytes left, usable is 14: entries at 0 and 6 are read and the last two
  // bytes ignored.
  for (uint64_t i = 0; i + 6 <= usable; i += 6) {
    const auto* b = reinterpret_cast<const unsigned char*>(body.data() + p + i);
    char address[16];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    uint16_t port = static_cast<uint16_t>((b[4] << 8) | b[5]);
    if (port == 0) continue;
    out.peers.push_back({address, port});
  }
}

}  // namespace

TrackerReply TrackerReplyParser::Parse(std::string_view body) {
  if (body.size() > kBodyLimit) body = body.substr(0, kBodyLimit);
  Trace("CBTAccessTracker Analyzer Tracker File %zu ", body.size());
  TrackerReply out;
  size_t pos = 0;
  while (out.passes < kPassBudget && pos < body.size()) {
    ++out.passes;
    char c = body[pos];
    if (c == 'd' || c == 'e' || c == 'l') {
      ++pos;
      continue;
    }
    if (c == 'i') {
      size_t e = body.find('e', pos + 1);
      // pos stops on the closing 'e', which the next pass steps over, so a skipped integer costs
      // two passes.
      pos = e == std::string_view::npos ? body.size() : e;
      continue;
    }
    if (c < '0' || c > '9') {
      ++pos;  // a stray byte: skipped, the pass still counts
      continue;
    }
    BencodeString key = ReadBencodeString(body, pos);
    if (key.status != Status::kOk) break;
    if (key.text == "interval") {
      std::optional<int64_t> interval = ReadBencodeInteger(body, pos);
      if (interval && *interval > 0) {
        out.interval = static_cast<int>(*interval > kMaxInterval ? kMaxInterval : *interval);
      }
    } else if (key.text == "peers") {
      // A value that is not a string is left to the main loop, which then meets the "ip" keys of
      // the peer dictionaries.
      if (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') {
        ReadCompactPeers(body, pos, out);
        break;
      }
    } else if (key.text == "failure reason") {
      BencodeString reason = ReadBencodeString(body, pos);
      if (reason.status == Status::kOk) out.failureReason = std::string(reason.text);
    } else if (key.text == "ip") {
      // Relies on the sorted key order of bencode dictionaries: "ip", perhaps "peer id", then
      // "port".
      BencodeString address = ReadBencodeString(body, pos);
      BencodeString next = ReadBencodeString(body, pos);
      if (next.status == Status::kOk && next.text == "peer id") {
        ReadBencodeString(body, pos);  // its value
        next = ReadBencodeString(body, pos);
      }
      if (next.status != Status::kOk || next.text != "port") continue;
      std::optional<int64_t> port = ReadBencodeInteger(body, pos);
      if (address.status != Status::kOk || !port || *port <= 0 || *port > 65535) continue;
      std::string text(address.text);
      if (IsDottedIpv4(text)) out.peers.push_back({text, static_cast<uint16_t>(*port)});
    }
  }
  for (const TrackerPeer& p : out.peers) Trace("PEER ip %s port %d", p.address.c_str(), p.port);
  return out;
}

}  // namespace mirelune
