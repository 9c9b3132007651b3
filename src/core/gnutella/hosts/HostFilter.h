// Which addresses the servent deals with: the host filter rules (the last matching rule decides)
// and the blocked address ranges.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mirelune {

struct HostFilterRule {
  std::array<int, 4> octets{-1, -1, -1, -1};  // 0..255, or -1 for any value
  int mode = 0;                               // 0 deny, 1 allow
};

struct BlockedRange {
  uint32_t first = 0;  // network byte order
  uint32_t last = 0;
};

// Addresses in network byte order; the first pattern is compared with the first octet.
bool IsHostAllowed(const std::vector<HostFilterRule>& rules, uint32_t address);
bool IsHostBlocked(const std::vector<BlockedRange>& ranges, uint32_t address);

}  // namespace mirelune
