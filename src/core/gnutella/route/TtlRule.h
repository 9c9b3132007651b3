// The TTL rule applied to received descriptors: the hop count grows by one and the TTL falls by
// one, except that a TTL outside 1..7 (read as a signed byte) becomes 6 minus the hop count.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

struct TtlHops {
  uint8_t ttl = 0;
  uint8_t hops = 0;
  bool operator==(const TtlHops&) const = default;
};

TtlHops ApplyTtlRule(uint8_t ttl, uint8_t hops);
// The same on the header of a whole descriptor held in `descriptor`.
void ApplyTtlRule(std::string& descriptor);

}  // namespace mirelune
