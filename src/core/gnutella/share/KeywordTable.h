// The keyword table of the share index: 65536 slots, one per QueryRoutingHash value, each with
// the words that hash there and the list positions of the files holding them, plus the one-byte
// local query routing table (0xFF where some keyword lives) and the leaf connections whose own
// routing tables mark a slot. Not locked: the share index guards it with its share lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirelune {

class KeywordTable {
 public:
  struct Entry {
    std::string word;
    std::vector<uint32_t> files;  // positions in the file list
  };

  KeywordTable();

  // Empties every slot's entries, the routing table and the counters; the leaf sets stay.
  void Clear();
  // Records word for the file at `position`; returns its slot. True in *tableChanged when the
  // slot's routing-table byte went from 0 to 0xFF.
  uint16_t Add(const std::string& word, uint32_t position, bool* tableChanged = nullptr);
  // The file list of exactly this word, or nullptr.
  const std::vector<uint32_t>* Find(std::string_view word) const;
  // Entries of this word's slot whose word equals it without regard to letter case.
  std::vector<const Entry*> FindIgnoringCase(std::string_view word) const;

  // The files holding every word (sorted positions); empty when a word has no entry or no words
  // are given.
  std::vector<uint32_t> Intersect(const std::vector<std::string>& words) const;

  const std::vector<uint8_t>& RoutingTable() const { return table_; }
  // Leaf connections (by serial) whose routing tables mark the slot of every word.
  std::vector<uint64_t> LeavesFor(const std::vector<std::string>& words) const;
  void SetLeafSlot(uint16_t slot, uint64_t leaf) { leaves_[slot].insert(leaf); }
  void ForgetLeaf(uint64_t leaf);

  size_t WordCount() const { return words_; }
  size_t SlotsInUse() const { return slotsInUse_; }
  size_t LongestList() const { return longest_; }

 private:
  std::vector<std::vector<Entry>> slots_;
  std::vector<uint8_t> table_;
  std::unordered_map<uint16_t, std::set<uint64_t>> leaves_;
  size_t words_ = 0;
  size_t slotsInUse_ = 0;
  size_t longest_ = 0;
};

}  // namespace mirelune
