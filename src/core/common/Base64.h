// RFC 4648 base64 with padding, as used by Basic authentication and the mail login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

std::string Base64Encode(std::string_view bytes);

// Strict: the length must be a multiple of 4, '=' only as one or two final characters, no
// whitespace, and the bits after the last whole byte must be zero. Otherwise nullopt.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace mirelune
