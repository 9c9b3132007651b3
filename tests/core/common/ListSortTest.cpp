// Header-click sorting: cell comparison, direction bits, and the Ctrl-click multi-key order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/common/ListSort.h"

namespace mirelune {
namespace {

TEST(ListSortCells, NumbersByLeadingIntegerTextIgnoringCase) {
  struct Case {
    std::string_view a, b;
    SortType type;
    int expected;
  };
  const Case cases[] = {
      {"12", "9", SortType::Number, 1},  // not "12" < "9" as text
      {"100KB", "99 KB", SortType::Number, 1},
      {"  -5x", "0", SortType::Number, -1},
      {"abc", "", SortType::Number, 0},  // no digits: 0
      {"+7", "7", SortType::Number, 0},
      {"99999999999999999999999", "9223372036854775807", SortType::Number, 0},  // saturates
      {"apple", "Banana", SortType::Text, -1},
      {"SONG.mp3", "song.MP3", SortType::Text, 0},
      {"_x", "ax", SortType::Text, -1},             // folded to lower case, as the C library does
      {"Ärger", "ärger", SortType::Text, 0},        // beyond ASCII too
      {"\xff\xfe", "\xff\xfe", SortType::Text, 0},  // bytes that are not UTF-8 still compare
      {"12", "9", SortType::Text, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCells(c.a, c.b, c.type), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareCells(c.b, c.a, c.type), -c.expected) << c.b << " vs " << c.a;
  }
}

// A small table: row ids index `rows`; column 0 text, column 1 number.
struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<int> order;

  explicit Table(std::vector<std::vector<std::string>> r) : rows(std::move(r)) {
    for (size_t i = 0; i < rows.size(); ++i) order.push_back(static_cast<int>(i));
  }
  void Apply(const std::vector<SortPass>& passes) {
    ApplySortPasses(
        order, passes, [](int column) { return column == 1 ? SortType::Number : SortType::Text; },
        [this](int row, int column) { return std::string_view(rows[row][column]); });
  }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (int row : order) out.push_back(rows[row][column]);
    return out;
  }
};

TEST(ListSortState, PlainClickStartsDescendingAndFlipsEachTime) {
  ListSortState state;
  Table t({{"b", "2"}, {"A", "10"}, {"c", "1"}});
  EXPECT_FALSE(state.AscendingNext(1));

  t.Apply(state.Click(1, 2));
  EXPECT_EQ(t.Column(1), (std::vector<std::string>{"10", "2", "1"}));
  EXPECT_TRUE(state.AscendingNext(1));
  EXPECT_FALSE(state.LastAscending(1));

  t.Apply(state.Click(1, 2));
  EXPECT_EQ(t.Column(1), (std::vector<std::string>{"1", "2", "10"}));

  // Each column keeps its own bit.
  t.Apply(state.Click(0, 2));
  EXPECT_EQ(t.Column(0), (std::vector<std::string>{"c", "b", "A"}));
  EXPECT_EQ(state.Keys(), std::vector<int>{0});
  EXPECT_EQ(state.LastClickedColumn(), 0);

  // A column that does not exist sorts nothing and keeps its bit.
  EXPECT_TRUE(state.Click(5, 2).empty());
  EXPECT_FALSE(state.AscendingNext(5));
  EXPECT_EQ(state.LastClickedColumn(), 0);
}

TEST(ListSortState, CtrlClickMakesTheFirstKeyMostSignificant) {
  ListSortState state;
  Table t({{"pop", "3"}, {"Rock", "1"}, {"jazz", "3"}, {"rock", "2"}, {"Pop", "1"}, {"jazz", "1"}});

  // Plain click: genre descending; Ctrl-click on the number: descending too (its bit is fresh).
  t.Apply(state.Click(0, 2));
  const std::vector<SortPass> passes = state.CtrlClick(1, 2);
  // Last key first, with the clicked key's bit; then the first key in the direction it last had.
  EXPECT_EQ(passes, (std::vector<SortPass>{{1, false}, {0, false}}));
  t.Apply(passes);
  EXPECT_EQ(t.Column(0), (std::vector<std::string>{"rock", "Rock", "pop", "Pop", "jazz", "jazz"}));
  EXPECT_EQ(t.Column(1), (std::vector<std::string>{"2", "1", "3", "1", "3", "1"}));
  EXPECT_EQ(state.Keys(), (std::vector<int>{0, 1}));

  // Ctrl-clicking the same key again flips only that key; the genre keeps its direction.
  t.Apply(state.CtrlClick(1, 2));
  EXPECT_EQ(t.Column(0), (std::vector<std::string>{"Rock", "rock", "Pop", "pop", "jazz", "jazz"}));
  EXPECT_EQ(t.Column(1), (std::vector<std::string>{"1", "2", "1", "3", "1", "3"}));

  // Ctrl-clicking the first key moves it to the end: the number becomes most significant.
  const std::vector<SortPass> moved = state.CtrlClick(0, 2);
  EXPECT_EQ(moved, (std::vector<SortPass>{{0, true}, {1, true}}));
  EXPECT_EQ(state.Keys(), (std::vector<int>{1, 0}));
  t.Apply(moved);
  EXPECT_EQ(t.Column(1), (std::vector<std::string>{"1", "1", "1", "2", "3", "3"}));
  EXPECT_EQ(t.Column(0), (std::vector<std::string>{"jazz", "Pop", "Rock", "rock", "jazz", "pop"}));

  // A plain click starts over with one key.
  state.Click(1, 2);
  EXPECT_EQ(state.Keys(), std::vector<int>{1});
}

TEST(ListSortState, AtMostSixtyFourKeys) {
  ListSortState state;
  const int columns = 70;
  for (int c = 0; c < 64; ++c) EXPECT_FALSE(state.CtrlClick(c, columns).empty());
  EXPECT_EQ(state.Keys().size(), ListSortState::kMaxKeys);
  EXPECT_TRUE(state.CtrlClick(64, columns).empty());
  EXPECT_EQ(state.Keys().size(), ListSortState::kMaxKeys);
  // A key that is there already still moves to the end.
  const std::vector<SortPass> passes = state.CtrlClick(0, columns);
  EXPECT_EQ(passes.size(), 64u);
  EXPECT_EQ(state.Keys().back(), 0);
  EXPECT_EQ(state.Keys().front(), 1);
}

}  // namespace
}  // namespace mirelune
