// Reading a peer's handshake block: header values, the fields this servent keeps from them, and
// the host lists of "X-Try" headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelune {

enum class PeerMode : int { kNormal = 1, kUltrapeer = 2, kLeaf = 3 };

// The value of header `name` in block: name + ":" is looked up without regard to letter case; the
// value runs to the next CR LF (or the end), leading white space removed. nullopt when missing.
std::optional<std::string> HeaderValue(std::string_view block, std::string_view name);

struct PeerHeaders {
  std::optional<std::string> remoteIp;
  std::optional<int64_t> uptimeSeconds;
  std::optional<std::string> pongCaching;  // the value, when the header is present
  std::optional<PeerMode> mode;            // from X-Ultrapeer, and "bearshare 2." making it normal
  int leafMax = 75;                        // X-Leaf-Max, at most 1500
  bool queryRouting = false;               // X-Query-Routing is a version 0.x of at least 0.1
  bool acceptDeflate = false;              // Accept-Encoding names deflate
  bool contentDeflate = false;             // Content-Encoding names deflate
  bool byePacket = false;                  // Bye-Packet is present
  int maxTtl = 0;                          // X-Max-TTL, 0 when absent or not a number from 1
  int degree = 0;                          // X-Degree, 0 when absent
  std::optional<bool> ultrapeerNeeded;     // X-Ultrapeer-Needed
  // The peer's listening address from Listen-IP (or Node): dotted host text and port.
  std::optional<std::pair<std::string, int>> listenAddress;
};
// Whether an X-Query-Routing value names a version this servent speaks with: "0.x", x >= 1.
bool QueryRoutingVersionFits(std::string_view value);
inline constexpr int kDefaultLeafMax = 75;
inline constexpr int kLeafMaxCap = 1500;

PeerHeaders ReadPeerHeaders(std::string_view block);

// The items of an X-Try list: spaces removed, empty items skipped, each split at its first ":"
// into host and decimal port; an item without ":" ends the list, an item whose host holds a
// control byte (a lone CR or LF included) is skipped.
std::vector<std::pair<std::string, int>> ParseTryHosts(std::string_view text);

}  // namespace mirelune
