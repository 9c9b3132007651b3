// SearchCriteria: keywords turned into name rules, and file names tested against them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/search/SearchCriteria.h"

namespace mirelune {
namespace {

NameRule Contains(const std::string& text, const std::string& extension = "") {
  NameRule r;
  r.contains = true;
  r.name = text;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ' || c == '.' || c == '_' || c == '-') {
      if (!word.empty()) r.words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  r.extension = extension;
  r.anyExtension = extension.empty();
  return r;
}

NameRule AnyName(const std::string& extension = "") {
  NameRule r;
  r.anyName = true;
  r.extension = extension;
  r.anyExtension = extension.empty();
  return r;
}

TEST(SearchCriteriaTest, KeywordBecomesRules) {
  const struct {
    const char* keyword;
    std::vector<NameRule> rules;
  } cases[] = {
      {"love,*.mp3", {Contains("LOVE"), AnyName("MP3")}},
      {"*.*", {AnyName()}},
      {"", {}},
      {",,", {}},                     // empty parts add nothing
      {"blue,*.*,red", {AnyName()}},  // match-all replaces the list, the rest is ignored
      {" My Song . Mp3 ", {Contains("MY SONG", "MP3")}},  // trimmed, in capitals
      {"*lo*ve*", {Contains("LOVE")}},                    // every "*" of the name goes
      {"a.b.wav", {Contains("A.B", "WAV")}},              // the last "." splits
      {".jpg,x.*", {AnyName("JPG"), Contains("X")}},
  };
  for (const auto& c : cases) {
    SearchCriteria criteria;
    criteria.Set(1, c.keyword);
    EXPECT_EQ(criteria.Rules(), c.rules) << '"' << c.keyword << '"';
    EXPECT_EQ(criteria.Keyword(), c.keyword);
    EXPECT_EQ(criteria.MediaType(), 1);
  }
}

TEST(SearchCriteriaTest, MatchesNames) {
  const struct {
    int type;
    const char* keyword;
    const char* name;
    bool matches;
  } cases[] = {
      // A name without an extension never matches.
      {5, "*.*", "README", false},
      {1, "*.*", "README", false},
      {5, "*.*", "dir.d/README", false},
      // Type 1 with "*.*": every audio file, no video file.
      {1, "*.*", "a.wav", true},
      {1, "*.*", "song.Mp3", true},
      {1, "*.*", "clip.avi", false},
      // Type 5 with "*.*": every name with an extension.
      {5, "*.*", "clip.avi", true},
      {5, "*.*", "x.unknown", true},
      // love,*.mp3 with type 5.
      {5, "love,*.mp3", "LOVE.WAV", true},
      {5, "love,*.mp3", "x.mp3", true},
      {5, "love,*.mp3", "x.wav", false},
      {5, "love,*.mp3", "/music/I love you.ogg", true},
      // Types 0 to 4 use the name rules only for the name; the extension comes from the type.
      {1, "love.wav", "love song.mp3", true},
      {1, "love", "glove.mp3", true},  // contains, anywhere in the name
      {1, "love", "hate.mp3", false},
      // Word by word, in any order; "_", "-" and "." separate words like spaces.
      {5, "moonlight sonata", "moonlight_sonata.mp3", true},
      {1, "sonata moonlight", "Beethoven - Moonlight-Sonata.mp3", true},
      {1, "moonlight_sonata", "moonlight sonata.mp3", true},
      {1, "moonlight sonata", "moonlight.mp3", false},
      {0, "love", "love.mp3", false},
      {2, "love", "Love.MPG", true},
      // A rule with an extension under type 5 checks it, then the next rule is tried.
      {5, "love.wav,hate", "love.mp3", false},
      {5, "love.wav,hate", "hate.mp3", true},
      // An empty keyword gives no rules: nothing matches.
      {1, "", "a.mp3", false},
      {5, "", "a.mp3", false},
      // The extension is what follows the last "." of the file name.
      {5, "*.gz", "a.tar.gz", true},
      {5, "tar", "a.tar.gz", true},
      {5, "*.*", "trailing.", false},
      // Media types outside 0 to 5 match nothing.
      {6, "*.*", "a.mp3", false},
  };
  for (const auto& c : cases) {
    SearchCriteria criteria;
    criteria.Set(c.type, c.keyword);
    EXPECT_EQ(criteria.Matches(c.name), c.matches)
        << "type " << c.type << " keyword \"" << c.keyword << "\" name \"" << c.name << '"';
  }
}

}  // namespace
}  // namespace mirelune
