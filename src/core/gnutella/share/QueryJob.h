// A received query waiting for the share index: its search text, extension strings, the
// connection it came on (by serial number), its GUID and its hop count after the TTL rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

inline constexpr size_t kMaxQueryText = 200;

struct QueryJob {
  std::string text;
  std::vector<std::string> extensions;
  uint64_t source = 0;  // CGnuNode::Serial() of the connection it came on
  Guid guid{};
  uint8_t hops = 0;
};

}  // namespace mirelune
