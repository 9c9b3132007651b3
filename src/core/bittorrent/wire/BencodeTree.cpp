/*
 * Turns bencoded bytes into a BencodeTreeValue tree by recursive descent. ParseBencode makes one
 * Reader per call and gives it a cursor starting at 0; each nested Read moves that same cursor
 * past the value it took, so a list or dictionary goes on where its child stopped. The text, raw
 * and keys members are views into the caller's data, which must outlive the tree. A failure at any
 * level unwinds the whole recursion, and the caller gets a reason but no partial tree.
 */
#include "core/bittorrent/wire/BencodeTree.h"

#include "core/bittorrent/wire/BencodeScan.h"

namespace mirelune {
namespace {

class Reader {
 public:
  Reader(std::string_view data, const BencodeLimits& limits) : data_(data), limits_(limits) {}

  bool Read(size_t& pos, size_t depth, BencodeTreeValue& out) {
    // One count for the whole tree, not per level; dictionary keys do not pass here and are not
    // counted. With maxValues 3, a list of three integers fails at its third integer, the fourth
    // value.
    if (++values_ > limits_.maxValues) return Fail("too many values");
    if (pos >= data_.size()) return Fail("the data ends inside a value");
    const size_t start = pos;
    const char c = data_[pos];
    if (c == 'i') {
      std::optional<int64_t> n = ReadBencodeInteger(data_, pos);
      if (!n) return Fail("a malformed integer");
      out.kind = BencodeTreeValue::Kind::kInteger;
      out.integer = *n;
    } else if (c >= '0' && c <= '9') {
      BencodeString s = ReadBencodeString(data_, pos);
      if (s.status != BencodeString::Status::kOk) return Fail("a malformed string");
      out.kind = BencodeTreeValue::Kind::kString;
      out.text = s.text;
    } else if (c == 'l' || c == 'd') {
      // depth is the number of containers around this value: with maxDepth 1 an outer list passes
      // at depth 0 and a list inside it is refused, while integers and strings there still pass.
      if (depth >= limits_.maxDepth) return Fail("nested too deep");
      ++pos;
      const bool dictionary = c == 'd';
      out.kind = dictionary ? BencodeTreeValue::Kind::kDictionary : BencodeTreeValue::Kind::kList;
      while (pos < data_.size() && data_[pos] != 'e') {
        if (dictionary) {
          BencodeString key = ReadBencodeString(data_, pos);
          if (key.status != BencodeString::Status::kOk)
            return Fail("a dictionary key that is not a string");
          out.keys.push_back(key.text);
          out.values.emplace_back();
          if (!Read(pos, depth + 1, out.values.back())) return false;
        } else {
          out.items.emplace_back();
          if (!Read(pos, depth + 1, out.items.back())) return false;
        }
      }
      if (pos >= data_.size()) return Fail("the data ends inside a value");
      ++pos;
    } else {
      return Fail("a byte that starts no value");
    }
    // The cursor is already past a closing 'e', so the view includes it: in "li1ee" the item's raw
    // is "i1e" and the list's is all five bytes.
    out.raw = data_.substr(start, pos - start);
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  std::string_view data_;
  const BencodeLimits& limits_;
  size_t values_ = 0;
  std::string error_;
};

}  // namespace

const BencodeTreeValue* BencodeTreeValue::Find(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

BencodeParse ParseBencode(std::string_view data, const BencodeLimits& limits) {
  BencodeParse out;
  Reader reader(data, limits);
  BencodeTreeValue root;
  size_t pos = 0;
  if (!reader.Read(pos, 0, root)) {
    out.error = reader.Error();
  } else if (pos != data.size()) {
    out.error = "bytes after the value";
  } else {
    out.value = std::move(root);
  }
  return out;
}

}  // namespace mirelune
