// The bencode token readers and the value-end finder of the torrent and tracker scans. The input
// is decoded into a tree with the token readers; the finder must agree on where the value ends,
// the tree encoded again must decode to itself, and a canonical input must encode to its own bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/bittorrent/wire/BencodeScan.h"

namespace {

using namespace mirelune;

constexpr size_t kMaxDepth = 512;  // the finder's nesting limit

struct Value {
  char kind = 'i';  // 'i', 's', 'l' or 'd'
  int64_t number = 0;
  std::string text;
  std::vector<Value> items;  // keys and values alternate in a dictionary
  bool operator==(const Value&) const = default;
};

bool Decode(std::string_view data, size_t& pos, Value& out, size_t depth, bool& canonical) {
  if (pos >= data.size()) return false;
  const char c = data[pos];
  if (c == 'i') {
    const size_t start = pos;
    const auto n = ReadBencodeInteger(data, pos);
    if (!n) return false;
    out.kind = 'i';
    out.number = *n;
    const std::string_view digits = data.substr(start + 1, pos - start - 2);
    const std::string_view magnitude = digits.substr(digits[0] == '-' ? 1 : 0);
    if ((magnitude.size() > 1 && magnitude[0] == '0') || digits == "-0") canonical = false;
    return true;
  }
  if (c >= '0' && c <= '9') {
    if (c == '0' && pos + 1 < data.size() && data[pos + 1] != ':') canonical = false;
    const BencodeString s = ReadBencodeString(data, pos);
    if (s.status != BencodeString::Status::kOk) return false;
    out.kind = 's';
    out.text = std::string(s.text);
    return true;
  }
  if (c != 'l' && c != 'd') return false;
  if (depth + 1 > kMaxDepth) return false;
  out.kind = c;
  ++pos;
  while (pos < data.size() && data[pos] != 'e') {
    Value item;
    if (!Decode(data, pos, item, depth + 1, canonical)) return false;
    out.items.push_back(std::move(item));
  }
  if (pos >= data.size()) return false;
  ++pos;
  return true;
}

void Encode(const Value& v, std::string& out) {
  switch (v.kind) {
    case 'i':
      out += 'i' + std::to_string(v.number) + 'e';
      break;
    case 's':
      out += std::to_string(v.text.size()) + ':' + v.text;
      break;
    default:
      out += v.kind;
      for (const Value& item : v.items) Encode(item, out);
      out += 'e';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::optional<size_t> end = FindBencodeValueEnd(text, 0);

  Value value;
  size_t pos = 0;
  bool canonical = true;
  const bool decoded = Decode(text, pos, value, 0, canonical);
  FUZZ_CHECK(decoded == end.has_value());
  if (!decoded) return 0;
  FUZZ_CHECK(pos == *end);

  std::string again;
  Encode(value, again);
  FUZZ_CHECK(FindBencodeValueEnd(again, 0) == again.size());
  Value back;
  size_t backPos = 0;
  bool backCanonical = true;
  FUZZ_CHECK(Decode(again, backPos, back, 0, backCanonical));
  FUZZ_CHECK(backCanonical && back == value);
  if (canonical) FUZZ_CHECK(again == text.substr(0, *end));
  return 0;
}
