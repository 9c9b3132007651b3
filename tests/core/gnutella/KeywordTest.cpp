// Keywords of file names and search texts, the query routing hash, and the keyword table.
#include <gtest/gtest.h>

#include "core/gnutella/share/KeywordTable.h"
#include "core/gnutella/route/QueryRoutingHash.h"

namespace mirelune {
namespace {

using Words = std::vector<std::string>;

// An apostrophe or a step from letter to digit emits the part so far and then carries on with the
// whole word, so "stop2" gives "stop" and "stop2". Such a part needs three letters: "ab1" and
// "mp3" yield no "ab" or "mp", though a finished word may have two.
TEST(KeywordTest, IndexKeywordsOfNames) {
  const struct {
    const char* name;
    Words words;
  } cases[] = {
      {"don't stop2.mp3", {"don", "dont", "stop", "stop2", "mp3"}},
      {"ab1", {"ab1"}},
      {"rock/The Song.mp3", {"rock", "the", "song", "mp3"}},
      {"a b c", {}},
      {"x'y", {"xy"}},                          // "x" is too short to be emitted at the apostrophe
      {"song song SONG.mp3", {"song", "mp3"}},  // each word once
      {"caf\xc3\xa9 bar", {"caf", "bar"}},      // bytes from 0x80 end words
      {"mp3 1080p", {"mp3", "1080p"}},          // a letter after a digit does not split
  };
  for (const auto& c : cases) EXPECT_EQ(IndexKeywords(c.name), c.words) << c.name;
  // The explicit length carries the NUL into the call; reading ends there, so "cd" is not
  // returned.
  EXPECT_EQ(IndexKeywords(std::string_view("ab\0cd", 5)), Words{"ab"});
}

// Search words are not split as names are: the apostrophe just disappears and "stop2" stays whole.
// Both forms are in the index, so they still match.
TEST(KeywordTest, QueryWordsOfSearchTexts) {
  EXPECT_EQ(QueryWords("Don't Stop2"), (Words{"dont", "stop2"}));
  EXPECT_EQ(QueryWords("a song, b"), Words{"song"});
  EXPECT_EQ(QueryWords("    "), Words{});
  EXPECT_EQ(QueryWords(std::string_view("ab\0cd", 5)), Words{"ab"});
}

TEST(KeywordTest, QueryRoutingHashMatchesThePublishedVectors) {
  EXPECT_EQ(QueryRoutingHash(""), 0);
  EXPECT_EQ(QueryRoutingHash("Song"), QueryRoutingHash("sONG"));
  const struct {
    const char* word;
    int bits;
    uint32_t hash;
  } vectors[] = {
      {"", 13, 0},
      {"eb", 13, 6791},
      {"ebc", 13, 7082},
      {"ebck", 13, 6698},
      {"ebckl", 13, 3179},
      {"ebcklm", 13, 3235},
      {"ebcklme", 13, 6438},
      {"ebcklmen", 13, 1062},
      {"ebcklmenq", 13, 3527},
      {"", 16, 0},
      {"n", 16, 65003},
      {"nd", 16, 54193},
      {"ndf", 16, 4953},
      {"ndfl", 16, 58201},
      {"ndfla", 16, 34830},
      {"ndflal", 16, 36910},
      {"ndflale", 16, 34586},
      {"ndflalem", 16, 37658},
      {"ndflaleme", 16, 45559},
      {"ol2j34lj", 10, 318},
      {"asdfas23", 10, 503},
      {"9um3o34fd", 10, 758},
      {"a234d", 10, 281},
      {"a3f", 10, 767},
      {"3nja9", 10, 581},
      {"2459345938032343", 10, 146},
      {"7777a88a8a8a8", 10, 342},
      {"asdfjklkj3k", 10, 861},
      {"adfk32l", 10, 1011},
      {"zzzzzzzzzzz", 10, 944},
  };
  // The second argument is the width of the result in bits, so a 10-bit hash stays below 1024 and
  // a 13-bit one below 8192.
  for (const auto& v : vectors)
    EXPECT_EQ(QueryRoutingHashBits(v.word, v.bits), v.hash) << v.word << "/" << v.bits;
  EXPECT_EQ(QueryRoutingHashBits("3NJA9", 10), 581u);
}

TEST(KeywordTest, TableIntersectsAndMarksTheRoutingTable) {
  KeywordTable t;
  t.Add("song", 0);
  t.Add("rock", 0);
  t.Add("song", 1);
  t.Add("song", 2);
  t.Add("rock", 2);
  // Starts as true so that the false below proves Add wrote to it: "rock" was already in the
  // table, and a further file adds no new word.
  bool changed = true;
  t.Add("rock", 3, &changed);
  EXPECT_FALSE(changed);
  // "song" is in files 0, 1 and 2 and "rock" in 0, 2 and 3, which leaves 0 and 2.
  EXPECT_EQ(t.Intersect({"song", "rock"}), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(t.Intersect({"song", "jazz"}), std::vector<uint32_t>{});
  // No words match no files, rather than all of them.
  EXPECT_EQ(t.Intersect({}), std::vector<uint32_t>{});
  EXPECT_EQ(t.RoutingTable()[QueryRoutingHash("song")], 0xFF);
  EXPECT_EQ(t.WordCount(), 2u);
  EXPECT_EQ(t.LongestList(), 3u);
  t.Clear();
  // Clear must reset the routing table together with the words, or it would go on announcing words
  // that no longer have files.
  EXPECT_EQ(t.RoutingTable()[QueryRoutingHash("song")], 0);
  EXPECT_EQ(t.Find("song"), nullptr);
}

}  // namespace
}  // namespace mirelune
