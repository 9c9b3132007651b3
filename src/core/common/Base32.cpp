// RFC 4648 base32.
#include "core/common/Base32.h"

namespace mirelune {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Padding characters that complete a final group of `rem` data characters, or -1 when a group
// cannot end with that many (1, 3 and 6 characters never carry whole bytes).
int PaddingFor(size_t rem) {
  switch (rem) {
    case 0:
      return 0;
    case 2:
      return 6;
    case 4:
      return 4;
    case 5:
      return 3;
    case 7:
      return 1;
    default:
      return -1;
  }
}

}  // namespace

std::string Base32Encode(const uint8_t* data, size_t n) {
  std::string out;
  // Rounds up to whole characters: 20 bytes give 164 / 5 = 32.
  out.reserve((n * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // Fewer than 5 unwritten bits are left when a byte comes in, so at most 12 matter; older bits
    // may shift off the top harmlessly.
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
    }
  }
  // The last bits are filled up with zeros on the right. A single 0xFF writes 11111 as '7', then
  // 111 becomes 11100, which is '4'.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

std::string Base32Encode(std::string_view bytes) {
  return Base32Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> Base32Decode(std::string_view text) {
  size_t dataLen = text.size();
  while (dataLen > 0 && text[dataLen - 1] == '=') --dataLen;
  const size_t padding = text.size() - dataLen;
  // Ten data characters leave 2 in the final group, so either no '=' or exactly six are accepted.
  const int expected = PaddingFor(dataLen % 8);
  if (expected < 0) return std::nullopt;
  if (padding != 0 && padding != static_cast<size_t>(expected)) return std::nullopt;

  std::string out;
  out.reserve(dataLen * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    const int v = Base32Value(text[i]);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    // A character adds only 5 bits to at most 7 waiting, so one test is enough here where the
    // encoder needs a loop.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The encoder fills up with zeros, so other leftovers are refused: "74" decodes to 0xFF, "75"
  // does not decode.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace mirelune
