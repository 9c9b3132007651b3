/*
 * Converts between text and values for the Gnutella code, clamping numbers that are out of range
 * and refusing malformed addresses.
 */
#include "core/gnutella/wire/GnuText.h"

#include <arpa/inet.h>

#include <cctype>

namespace mirelune {

std::string ToLower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so a char above 0x7F has to go
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int LeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Once v reaches 10^11 further digits are skipped: v stays below 10^12 and cannot overflow,
    // yet is still large enough to be clamped below.
    if (v < 100000000000LL) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL) return -2147483647;
  return static_cast<int>(v);
}

std::optional<uint32_t> ParseDottedAddress(std::string_view text) {
  // INET_ADDRSTRLEN counts the NUL, so at most 15 characters pass.
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  in_addr a{};
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::string DottedAddress(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace mirelune
