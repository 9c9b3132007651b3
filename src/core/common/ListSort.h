// Header-click sorting of the program's lists: sort keys, per-column direction bits, the text and
// number comparison of cells and the stable multi-pass sort of a row order. No widgets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

enum class SortType { Text, Number };

// One stable pass over the rows.
struct SortPass {
  int column = 0;
  bool ascending = false;
  bool operator==(const SortPass&) const = default;
};

// What the clicks on a list's column headers have set up: the sort keys (most significant first)
// and, per column, the direction of its next sort. A column's bit starts at descending, is used
// by a sort of that column and then flips.
class ListSortState {
 public:
  static constexpr size_t kMaxKeys = 64;

  // A plain click: sort by `column` alone in its next direction (the bit flips). `columnCount`
  // bounds the columns that exist; a click outside them sorts nothing and changes nothing.
  std::vector<SortPass> Click(int column, int columnCount);
  // A Ctrl-click: `column` becomes the last key (appended, or moved to the end when it already is
  // a key). The passes run from the last key to the first; the clicked key uses and flips its
  // bit, the other keys reuse the direction they were last sorted in. With 64 keys already and
  // `column` not among them the click is ignored.
  std::vector<SortPass> CtrlClick(int column, int columnCount);

  bool AscendingNext(int column) const;
  void SetAscendingNext(int column, bool ascending);
  const std::vector<int>& Keys() const { return keys_; }
  // The column of the last plain click, -1 before any.
  int LastClickedColumn() const { return lastClicked_; }
  void SetLastClickedColumn(int column) { lastClicked_ = column; }
  // The direction of the most recent pass over `column` (that is, not its next one).
  bool LastAscending(int column) const { return !AscendingNext(column); }
  // Drops the keys (the columns changed); the direction bits stay.
  void ClearKeys() { keys_.clear(); }

 private:
  bool UseBit(int column);

  std::vector<int> keys_;
  std::map<int, bool> ascendingNext_;
  int lastClicked_ = -1;
};

// The leading decimal integer of a cell as atoi reads it: blanks, an optional sign, digits;
// 0 when there are none. Saturates instead of overflowing.
int64_t LeadingInteger(std::string_view text);

// The text folded for a case-insensitive comparison (UTF-8 in, UTF-8-ish bytes out; invalid
// bytes are kept as they are).
std::string FoldCase(std::string_view text);

// <0, 0, >0 as `a` sorts before, with or after `b` in ascending order.
int CompareCells(std::string_view a, std::string_view b, SortType type);

// Reorders `order` (row ids) by the passes, each a stable sort, in the order given. `cell` gives
// the text of a row's column; `typeOf` the column's kind.
void ApplySortPasses(std::vector<int>& order, const std::vector<SortPass>& passes,
                     const std::function<SortType(int column)>& typeOf,
                     const std::function<std::string_view(int row, int column)>& cell);

}  // namespace mirelune
