/*
 * Walks bencoded bytes with a cursor and cuts out tokens without building a tree. The string and
 * integer readers advance a private copy of the position and write it back only on success, so a
 * failed read leaves the caller where it was. The search for a value's end uses both to step over
 * scalars and counts open containers itself, without recursion.
 */
#include "core/bittorrent/wire/BencodeScan.h"

namespace mirelune {
namespace {

constexpr size_t kMaxLengthDigits = 10;   // string lengths below 10^10
constexpr size_t kMaxIntegerDigits = 18;  // fits int64 without overflow checks
constexpr size_t kMaxDepth = 512;         // nesting deeper than this is not a torrent

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

BencodeString ReadBencodeString(std::string_view data, size_t& pos) {
  BencodeString out;
  if (pos >= data.size() || !IsDigit(data[pos])) return out;
  out.status = BencodeString::Status::kBroken;
  size_t p = pos;
  uint64_t length = 0;
  size_t digits = 0;
  while (p < data.size() && IsDigit(data[p])) {
    if (++digits > kMaxLengthDigits) return out;
    length = length * 10 + static_cast<uint64_t>(data[p] - '0');
    ++p;
  }
  if (p >= data.size() || data[p] != ':') return out;
  ++p;
  // Comparing with the bytes left, rather than adding to p, cannot overflow: in "4:spam" p is 2
  // and 6 - 2 = 4 bytes remain, just enough.
  if (length > data.size() - p) return out;
  out.status = BencodeString::Status::kOk;
  out.text = data.substr(p, static_cast<size_t>(length));
  pos = p + static_cast<size_t>(length);
  return out;
}

std::optional<int64_t> ReadBencodeInteger(std::string_view data, size_t& pos) {
  if (pos >= data.size() || data[pos] != 'i') return std::nullopt;
  size_t p = pos + 1;
  bool negative = false;
  if (p < data.size() && data[p] == '-') {
    negative = true;
    ++p;
  }
  int64_t value = 0;
  size_t digits = 0;
  while (p < data.size() && IsDigit(data[p])) {
    if (++digits > kMaxIntegerDigits) return std::nullopt;
    value = value * 10 + (data[p] - '0');
    ++p;
  }
  if (digits == 0 || p >= data.size() || data[p] != 'e') return std::nullopt;
  pos = p + 1;
  return negative ? -value : value;
}

std::optional<size_t> FindBencodeValueEnd(std::string_view data, size_t start) {
  size_t p = start;
  size_t depth = 0;
  // Runs at least once, so a lone scalar ends the search at depth 0. In "d1:ai5ee" the depth is 1
  // from the 'd' until the last 'e' brings it back to 0, at start + 8.
  do {
    if (p >= data.size()) return std::nullopt;
    char c = data[p];
    if (c == 'd' || c == 'l') {
      if (++depth > kMaxDepth) return std::nullopt;
      ++p;
    } else if (c == 'e') {
      if (depth == 0) return std::nullopt;
      --depth;
      ++p;
    } else if (c == 'i') {
      if (!ReadBencodeInteger(data, p)) return std::nullopt;
    } else if (IsDigit(c)) {
      if (ReadBencodeString(data, p).status != BencodeString::Status::kOk) return std::nullopt;
    } else {
      return std::nullopt;
    }
  } while (depth > 0);
  return p;
}

}  // namespace mirelune
