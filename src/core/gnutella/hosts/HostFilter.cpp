/*
 * Judges addresses in host byte order, so that octets and range bounds compare as numbers.
 */
#include "core/gnutella/hosts/HostFilter.h"

#include <arpa/inet.h>

namespace mirelune {

bool IsHostAllowed(const std::vector<HostFilterRule>& rules, uint32_t address) {
  const uint32_t host = ntohl(address);
  // Without a matching rule an address is allowed. A deny rule of four -1 followed by an allow
  // rule for first octet 10 leaves just 10.x.x.x.
  bool allowed = true;
  for (const HostFilterRule& rule : rules) {
    bool match = true;
    for (int i = 0; i < 4; ++i) {
      const int octet = static_cast<int>((host >> (24 - 8 * i)) & 0xFF);
      if (rule.octets[static_cast<size_t>(i)] != -1 && rule.octets[static_cast<size_t>(i)] != octet)
        match = false;
    }
    if (match) allowed = rule.mode != 0;
  }
  return allowed;
}

bool IsHostBlocked(const std::vector<BlockedRange>& ranges, uint32_t address) {
  const uint32_t host = ntohl(address);
  for (const BlockedRange& r : ranges) {
    // Both bounds belong to the range.
    if (ntohl(r.first) <= host && host <= ntohl(r.last)) return true;
  }
  return false;
}

}  // namespace mirelune
