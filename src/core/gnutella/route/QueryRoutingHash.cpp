/*
 * File names and search texts are cut into lower-cased words here, and a word is hashed to a table
 * slot. The two cutters differ on purpose in what they emit: the index side also gives the shorter
 * forms of a word, the query side just the whole one.
 */
#include "core/gnutella/route/QueryRoutingHash.h"

#include <algorithm>

namespace mirelune {
namespace {

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
char Lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

void Emit(std::vector<std::string>& out, const std::string& word, size_t minimum) {
  if (word.size() < minimum) return;
  if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
}

}  // namespace

// Bytes four apart share a position, so the fifth is XORed onto the first. "ab" gives x = 0x6261,
// and with 16 bits slot 38862. The early returns keep the final shift within 1..31, since shifting
// a 32-bit value by 32 is undefined.
uint32_t QueryRoutingHashBits(std::string_view word, int bits) {
  uint32_t x = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const uint32_t b = static_cast<unsigned char>(Lower(static_cast<unsigned char>(word[i])));
    x ^= b << (8 * (i % 4));
  }
  const uint32_t product = x * 0x4F1BBCDCu;
  if (bits <= 0) return 0;
  if (bits >= 32) return product;
  return product >> (32 - bits);
}

std::vector<std::string> IndexKeywords(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    // "abc1" yields "abc" and "abc1", but "mp3" yields only "mp3", as "mp" is under three
    // characters.
    if (IsDigit(c) && !word.empty() && IsLetter(static_cast<unsigned char>(word.back()))) {
      Emit(out, word, 3);
      word.push_back(ch);
    } else if (IsLetter(c) || IsDigit(c)) {
      word.push_back(Lower(c));
    } else if (c == '\'') {
      // The word is not cleared: "don't" gives "don" and "dont", and the latter is what QueryWords
      // makes of it.
      Emit(out, word, 2);
    } else {
      Emit(out, word, 2);
      word.clear();
    }
  }
  Emit(out, word, 2);
  return out;
}

std::vector<std::string> QueryWords(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto end = [&] {
    if (word.size() >= 2) out.push_back(word);
    word.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (IsLetter(c) || IsDigit(c)) {
      word.push_back(Lower(c));
    } else if (c != '\'') {
      end();
    }
  }
  end();
  return out;
}

}  // namespace mirelune
