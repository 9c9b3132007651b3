// The bencode tree reader. Whatever the bytes, a tree read fills the input exactly; every value's
// bytes lie inside its parent's, in order, and read back alone to a value of the same kind;
// depth never passes the cap; a refusal says why.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/wire/BencodeTree.h"

namespace {

using mirelune::BencodeTreeValue;

constexpr size_t kDepth = 24;

void Check(const BencodeTreeValue& v, size_t depth) {
  FUZZ_CHECK(depth <= kDepth);
  FUZZ_CHECK(!v.raw.empty());
  mirelune::BencodeParse again = mirelune::ParseBencode(v.raw, {kDepth, 1u << 20});
  FUZZ_CHECK(again.value.has_value() && again.value->kind == v.kind);
  const char* at = v.raw.data() + 1;
  auto inside = [&](std::string_view part) {
    FUZZ_CHECK(part.data() >= at && part.data() + part.size() <= v.raw.data() + v.raw.size());
    at = part.data() + part.size();
  };
  for (const BencodeTreeValue& item : v.items) {
    inside(item.raw);
    Check(item, depth + 1);
  }
  FUZZ_CHECK(v.keys.size() == v.values.size());
  for (size_t i = 0; i < v.keys.size(); ++i) {
    inside(v.keys[i]);
    inside(v.values[i].raw);
    FUZZ_CHECK(v.Find(v.keys[i]) != nullptr);
    Check(v.values[i], depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = mirelune::fuzz::AsText(data, size);
  mirelune::BencodeParse tree = mirelune::ParseBencode(bytes, {kDepth, 1u << 20});
  FUZZ_CHECK(tree.value.has_value() == tree.error.empty());
  if (!tree.value) return 0;
  FUZZ_CHECK(tree.value->raw == bytes);
  Check(*tree.value, 0);
  return 0;
}
