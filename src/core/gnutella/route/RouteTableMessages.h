// The query routing table as it goes out: a RESET (table length 65536, infinity 2) followed by
// PATCH messages whose data is the table as signed 8-bit entries (-1 where a keyword lives, 0
// elsewhere), deflate-compressed and cut into pieces of at most 1024 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

inline constexpr size_t kPatchPieceBytes = 1024;

// The descriptors in sending order; empty when the table is not 65536 bytes, a GUID cannot be
// made or compression fails.
std::vector<std::string> BuildRouteTableMessages(const std::vector<uint8_t>& table);

// Inflates concatenated patch data (for checking what was sent); nullopt when it is not a
// complete deflate stream of at most `limit` bytes.
std::optional<std::string> InflatePatch(const std::string& data, size_t limit);

}  // namespace mirelune
