// The keyword hash of the Query Routing Protocol and the two ways of cutting text into keywords:
// the indexing side (file names) and the query side (search texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

inline constexpr int kQueryRoutingBits = 16;
inline constexpr uint32_t kQueryRoutingSlots = 1u << kQueryRoutingBits;

// The QRP 0.1 hash with a table of 2^bits slots (1..32 bits): the bytes, lower-cased, are XORed
// into a 32-bit number at byte position i mod 4, which is multiplied by 0x4F1BBCDC and its top
// `bits` bits taken. Letter case does not matter; the empty word hashes to 0.
uint32_t QueryRoutingHashBits(std::string_view word, int bits);
inline uint16_t QueryRoutingHash(std::string_view word) {
  return static_cast<uint16_t>(QueryRoutingHashBits(word, kQueryRoutingBits));
}

// Keywords of a shared file's display name, each once, in order of appearance. ASCII letters and
// digits make words (lower-cased); an apostrophe emits the word so far (2+ characters) and the
// word goes on without it; a digit right after a letter emits the word so far (3+ characters)
// and the word goes on; any other byte ends the word (emitted with 2+ characters).
std::vector<std::string> IndexKeywords(std::string_view name);

// Words of a search text: letters and digits lower-cased, apostrophes dropped without ending
// the word, every other byte ends it, words shorter than 2 dropped, a NUL ends the text.
std::vector<std::string> QueryWords(std::string_view text);

}  // namespace mirelune
