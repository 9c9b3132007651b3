/*
 * Computes the new TTL and hop count, and can write them into a raw descriptor's header.
 */
#include "core/gnutella/route/TtlRule.h"

namespace mirelune {

TtlHops ApplyTtlRule(uint8_t ttl, uint8_t hops) {
  const auto signedTtl = static_cast<int8_t>(ttl);
  TtlHops out;
  out.hops = static_cast<uint8_t>(hops + 1);
  // TTL 5 at 2 hops gives 4; TTL 200 reads as -56 and gives 6 - 2 = 4 too.
  out.ttl = signedTtl < 1 || signedTtl > 7 ? static_cast<uint8_t>(6 - hops)
                                           : static_cast<uint8_t>(ttl - 1);
  return out;
}

void ApplyTtlRule(std::string& descriptor) {
  if (descriptor.size() < 19) return;
  const TtlHops r =
      ApplyTtlRule(static_cast<uint8_t>(descriptor[17]), static_cast<uint8_t>(descriptor[18]));
  descriptor[17] = static_cast<char>(r.ttl);
  descriptor[18] = static_cast<char>(r.hops);
}

}  // namespace mirelune
