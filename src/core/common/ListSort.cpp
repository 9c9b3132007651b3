/*
 * Turns clicks on column headers into sort passes and applies them to a list of row ids. Click and
 * CtrlClick update the sort keys and direction bits and return the passes, least significant key
 * first; ApplySortPasses runs one stable sort per pass, so the last pass decides and earlier ones
 * settle ties. The bits flip when the passes are built, not when they run. Text cells compare by
 * FoldCase and number cells by LeadingInteger, both here and in CompareCells.
 */
#include "core/common/ListSort.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace mirelune {

namespace {

// The UTF-8 character classes of the C library, whatever the process locale is.
locale_t Utf8Locale() {
  // Created once and kept until the process ends. It is null when the system has no C.UTF-8
  // locale, and FoldCase then folds ASCII letters only.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, 0 when it is not valid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  // ASCII bytes fall through to the 0 return as well, so FoldCase handles them before it calls
  // this. `cp` may hold a partial value when the result is 0.
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. Two-byte forms need no check, as
  // the smallest, C2 80, already gives 0x80.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool ListSortState::AscendingNext(int column) const {
  auto it = ascendingNext_.find(column);
  return it != ascendingNext_.end() && it->second;
}

void ListSortState::SetAscendingNext(int column, bool ascending) {
  ascendingNext_[column] = ascending;
}

bool ListSortState::UseBit(int column) {
  const bool ascending = AscendingNext(column);
  // A column without an entry reads as false, so its first sort descends and stores true for the
  // next.
  ascendingNext_[column] = !ascending;
  return ascending;
}

std::vector<SortPass> ListSortState::Click(int column, int columnCount) {
  if (column < 0 || column >= columnCount) return {};
  keys_.assign(1, column);
  lastClicked_ = column;
  return {SortPass{column, UseBit(column)}};
}

std::vector<SortPass> ListSortState::CtrlClick(int column, int columnCount) {
  if (column < 0 || column >= columnCount) return {};
  auto it = std::find(keys_.begin(), keys_.end(), column);
  if (it != keys_.end()) {
    keys_.erase(it);
  } else if (keys_.size() >= kMaxKeys) {
    return {};
  }
  keys_.push_back(column);
  // Keys left over from wider columns no longer exist: they take no part.
  std::vector<SortPass> passes;
  passes.push_back(SortPass{column, UseBit(column)});
  // Clicking 2 with keys {2, 5} leaves {5, 2}: the passes are 2, then 5, so column 2 only orders
  // rows that are equal in column 5.
  for (auto k = keys_.rbegin() + 1; k != keys_.rend(); ++k) {
    if (*k < columnCount) passes.push_back(SortPass{*k, LastAscending(*k)});
  }
  return passes;
}

int64_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the product cannot overflow. After 922337203685477580 a digit 7
    // still fits and gives kMax exactly, while an 8 saturates.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = Utf8Locale();
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      // Skipping just one byte lets decoding pick up again at the very next one.
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (loc != static_cast<locale_t>(nullptr))
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    AppendUtf8(out, cp);
    i += len;
  }
  return out;
}

int CompareCells(std::string_view a, std::string_view b, SortType type) {
  if (type == SortType::Number) {
    const int64_t x = LeadingInteger(a), y = LeadingInteger(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // The folded bytes compare as unsigned values, which for valid UTF-8 is code point order, not
  // the alphabetical order of a language.
  const int c = FoldCase(a).compare(FoldCase(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void ApplySortPasses(std::vector<int>& order, const std::vector<SortPass>& passes,
                     const std::function<SortType(int column)>& typeOf,
                     const std::function<std::string_view(int row, int column)>& cell) {
  // Keys are computed once per pass: positions in `order` pair with their key.
  std::vector<size_t> index(order.size());
  for (const SortPass& pass : passes) {
    // The previous pass has replaced `order`, so positions start afresh to match the keys computed
    // below.
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    if (typeOf(pass.column) == SortType::Number) {
      std::vector<int64_t> keys(order.size());
      for (size_t i = 0; i < order.size(); ++i)
        keys[i] = LeadingInteger(cell(order[i], pass.column));
      std::stable_sort(index.begin(), index.end(), [&](size_t x, size_t y) {
        // Descending swaps the operands instead of negating the result, so equal keys stay equal
        // and keep their earlier order.
        return pass.ascending ? keys[x] < keys[y] : keys[y] < keys[x];
      });
    } else {
      std::vector<std::string> keys(order.size());
      for (size_t i = 0; i < order.size(); ++i) keys[i] = FoldCase(cell(order[i], pass.column));
      std::stable_sort(index.begin(), index.end(), [&](size_t x, size_t y) {
        return pass.ascending ? keys[x] < keys[y] : keys[y] < keys[x];
      });
    }
    std::vector<int> sorted(order.size());
    // With order {7, 3, 9} and keys {5, 1, 5}, ascending gives index {1, 0, 2} and rows {3, 7, 9}.
    for (size_t i = 0; i < index.size(); ++i) sorted[i] = order[index[i]];
    order = std::move(sorted);
  }
}

}  // namespace mirelune
