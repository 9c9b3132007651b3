// A bencoded value read into a tree, so keys are looked up in the dictionary they belong to.
// Depth and the number of values are capped; every value keeps a view of its exact bytes (the
// info hash is taken over them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct BencodeLimits {
  size_t maxDepth = 64;        // lists and dictionaries nested deeper are refused
  size_t maxValues = 4000000;  // values in the whole tree
};

struct BencodeTreeValue {
  enum class Kind { kInteger, kString, kList, kDictionary };
  Kind kind = Kind::kInteger;
  int64_t integer = 0;
  std::string_view text;                // a string's bytes
  std::string_view raw;                 // the whole value as it stands in the data
  std::vector<BencodeTreeValue> items;  // a list's values
  // A dictionary, in file order: keys[i] names values[i] (two vectors: a pair would need the
  // value's type complete here).
  std::vector<std::string_view> keys;
  std::vector<BencodeTreeValue> values;

  bool IsInteger() const { return kind == Kind::kInteger; }
  bool IsString() const { return kind == Kind::kString; }
  bool IsList() const { return kind == Kind::kList; }
  bool IsDictionary() const { return kind == Kind::kDictionary; }
  // The value under key in this dictionary (the first one when a key repeats); null when this
  // is not a dictionary or has no such key.
  const BencodeTreeValue* Find(std::string_view key) const;
};

struct BencodeParse {
  std::optional<BencodeTreeValue> value;
  std::string error;  // why nothing was read
};

// Reads the one value that must fill data exactly (nothing before or after it).
BencodeParse ParseBencode(std::string_view data, const BencodeLimits& limits = {});

}  // namespace mirelune
