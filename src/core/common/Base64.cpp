// RFC 4648 base64.
#include "core/common/Base64.h"

#include <cstdint>

namespace mirelune {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups, as padding fills the last one: 4 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    // No mask is needed, because only 24 bits of v are in use.
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  // The loop leaves 0, 1 or 2 bytes. A single 'M' (0x4D) becomes "TQ==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Padding is required here, unlike in Base32Decode. The check also guarantees at least four
  // characters in a text that is not empty, which the look at the second last one relies on.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // At most two '=' are taken as padding; a third stays in the data and fails the lookup.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t dataLen = text.size() - padding;

  std::string out;
  out.reserve(dataLen * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return std::nullopt;  // also catches '=' before the end
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // "TQ==" gives 'M', but "TR==" leaves the bits 0001 and is refused.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// The lenient counterpart of Base64Decode: it cannot fail, needs no padding and ignores nonzero
// leftover bits.
std::string Base64DecodeSkipping(std::string_view text, size_t maxBytes) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Tested between characters while output grows by whole groups, so a limit of 4 can reach 6
    // bytes before the final resize cuts it.
    if (out.size() >= maxBytes) break;
    const int v = Base64Value(c);
    // '=' is skipped like a line break and does not end the data; characters after it continue the
    // same group.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, one byte and 4 spare; three hold 18, two bytes and 2 spare. A
  // single leftover character has too few bits for a byte and is dropped.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

}  // namespace mirelune
