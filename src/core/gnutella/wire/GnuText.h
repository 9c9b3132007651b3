// Small text helpers of the Gnutella side: letter case, bounded decimal numbers and dotted IPv4
// addresses (kept in network byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

std::string ToLower(std::string_view text);
// The decimal number at the start of text (after white space, with an optional sign), clamped to
// the int range; 0 when no digit follows.
int LeadingInt(std::string_view text);
// A dotted IPv4 address, or nullopt when text is not one.
std::optional<uint32_t> ParseDottedAddress(std::string_view text);
std::string DottedAddress(uint32_t address);

}  // namespace mirelune
