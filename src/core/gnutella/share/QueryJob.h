// A received query waiting for the share index: its search text, extension strings, the
// connection it came on (by serial number), its GUID, its hop count after the TTL rule and what
// its flags and GGEP block ask of the hits.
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
  uint16_t flags = 0;            // the query's flags word, passed on as it came
  bool wantsGgepHashes = false;  // hits carry GGEP "H" besides "urn:sha1:"
  std::string ggepSha1;          // base32 SHA-1 of a GGEP "H" in the query, or empty
};

}  // namespace mirelune
