// RFC 4648 base64 with padding, as used by Basic authentication and the mail login.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

std::string Base64Encode(std::string_view bytes);

// Strict: the length must be a multiple of 4, '=' only as one or two final characters, no
// whitespace, and the bits after the last whole byte must be zero. Otherwise nullopt.
std::optional<std::string> Base64Decode(std::string_view text);

// Lenient, as Basic credentials are read: characters outside the alphabet (padding included) are
// skipped, a final group of two or three characters gives one or two bytes, and decoding stops
// after `maxBytes` bytes.
std::string Base64DecodeSkipping(std::string_view text, size_t maxBytes);

}  // namespace mirelune
