// RFC 4648 base32 (alphabet A-Z 2-7), the text form of SHA-1 digests in "urn:sha1:" names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

// Upper case, no padding: 20 bytes give 32 characters.
std::string Base32Encode(const uint8_t* data, size_t n);
std::string Base32Encode(std::string_view bytes);

// Accepts upper and lower case and optional '=' padding (which, when present, must be complete).
// Returns nullopt for any other character, an impossible length, misplaced padding or non-zero
// bits left over after the last whole byte.
std::optional<std::string> Base32Decode(std::string_view text);

}  // namespace mirelune
