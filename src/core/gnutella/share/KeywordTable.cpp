/*
 * Finds files by word: each word is hashed to a slot and compared as text inside it, so words that
 * share a slot stay apart. Add fills the slot and marks its routing byte together, and the lookups
 * hash the same way. Leaf marks live in a separate map keyed by the same slots, so LeavesFor works
 * from slot numbers alone.
 */
#include "core/gnutella/share/KeywordTable.h"

#include <algorithm>

#include "core/gnutella/route/QueryRoutingHash.h"

namespace mirelune {
namespace {

// Folds only A to Z, by adding 32 ('K' 75 becomes 'k' 107); other bytes must match exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

KeywordTable::KeywordTable() : slots_(kQueryRoutingSlots), table_(kQueryRoutingSlots, 0) {}

void KeywordTable::Clear() {
  for (auto& slot : slots_) slot.clear();
  std::fill(table_.begin(), table_.end(), 0);
  words_ = slotsInUse_ = longest_ = 0;
}

// The position is appended without a look for it in the list, so a word added twice for one file
// is listed twice and Intersect removes the repeat. A second word in a used slot reports no table
// change.
uint16_t KeywordTable::Add(const std::string& word, uint32_t position, bool* tableChanged) {
  const uint16_t slot = QueryRoutingHash(word);
  if (tableChanged != nullptr) *tableChanged = table_[slot] == 0;
  table_[slot] = 0xFF;
  std::vector<Entry>& entries = slots_[slot];
  for (Entry& e : entries) {
    if (e.word == word) {
      e.files.push_back(position);
      longest_ = std::max(longest_, e.files.size());
      return slot;
    }
  }
  if (entries.empty()) ++slotsInUse_;
  entries.push_back({word, {position}});
  ++words_;
  longest_ = std::max<size_t>(longest_, 1);
  return slot;
}

const std::vector<uint32_t>* KeywordTable::Find(std::string_view word) const {
  for (const Entry& e : slots_[QueryRoutingHash(word)]) {
    if (e.word == word) return &e.files;
  }
  return nullptr;
}

// The pointers lead into the slot's vector, so they hold only until the next Add or Clear.
std::vector<const KeywordTable::Entry*> KeywordTable::FindIgnoringCase(
    std::string_view word) const {
  std::vector<const Entry*> out;
  for (const Entry& e : slots_[QueryRoutingHash(word)]) {
    if (EqualIgnoringCase(e.word, word)) out.push_back(&e);
  }
  return out;
}

std::vector<uint32_t> KeywordTable::Intersect(const std::vector<std::string>& words) const {
  std::vector<const std::vector<uint32_t>*> lists;
  for (const std::string& word : words) {
    const std::vector<uint32_t>* files = Find(word);
    if (files == nullptr) return {};
    lists.push_back(files);
  }
  if (lists.empty()) return {};
  // Lists grow in list order during a rescan, so they are nearly always sorted already.
  auto sortedCopy = [](const std::vector<uint32_t>& files) {
    std::vector<uint32_t> v = files;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  // Starting from the shortest list keeps the work small: with lists of 900, 3 and 40 files, at
  // most 3 positions are looked up in the other two.
  std::sort(lists.begin(), lists.end(),
            [](const auto* a, const auto* b) { return a->size() < b->size(); });
  std::vector<uint32_t> result = sortedCopy(*lists[0]);
  for (size_t i = 1; i < lists.size() && !result.empty(); ++i) {
    const std::vector<uint32_t>& other = *lists[i];
    std::vector<uint32_t> copy;
    const std::vector<uint32_t>* sorted = &other;
    // binary_search needs sorted input, and a hash recorded late can break the order: file 9 with
    // a stored SHA1, then file 4 hashed to the same value, give 9, 4.
    if (!std::is_sorted(other.begin(), other.end())) {
      copy = sortedCopy(other);
      sorted = &copy;
    }
    std::erase_if(result, [sorted](uint32_t p) {
      return !std::binary_search(sorted->begin(), sorted->end(), p);
    });
  }
  return result;
}

// Compares slots, not words, so a leaf may be returned for a word that merely shares a slot with
// one it marked.
std::vector<uint64_t> KeywordTable::LeavesFor(const std::vector<std::string>& words) const {
  std::set<uint64_t> result;
  for (size_t i = 0; i < words.size(); ++i) {
    auto it = leaves_.find(QueryRoutingHash(words[i]));
    if (it == leaves_.end()) return {};
    if (i == 0) {
      result = it->second;
    } else {
      std::set<uint64_t> both;
      std::set_intersection(result.begin(), result.end(), it->second.begin(), it->second.end(),
                            std::inserter(both, both.end()));
      result = std::move(both);
    }
  }
  return {result.begin(), result.end()};
}

void KeywordTable::ForgetLeaf(uint64_t leaf) {
  for (auto& [slot, set] : leaves_) set.erase(leaf);
}

}  // namespace mirelune
