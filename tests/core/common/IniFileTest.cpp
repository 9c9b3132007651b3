// Private-profile semantics: lookups, integer reads and line-preserving rewrites, each as a
// table of file texts; then the load-change-save helpers on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/common/IniFile.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Parses the text in memory and returns the object by value. The tests built on it look only at
// parsed or serialized text and call neither a load nor a save, so the path is just a constructor
// argument.
IniFile FromText(std::string_view text) {
  IniFile ini("unused.ini");
  ini.Parse(text);
  return ini;
}

TEST(IniFile, GetString) {
  const std::string longValue(300, 'v');
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* def;
    // Counts one place for a terminator, as a C buffer would, so at most buffer - 1 characters
    // come back: 4 turns "abcdef" into "abc", and 3 cuts the default to "ab". Zero gives an empty
    // string.
    size_t buffer;
    std::string expected;
  };
  // Where "d" is expected, the lookup must have found nothing; the row for an empty value expects
  // "" instead, which shows that a key with nothing after '=' counts as found. Trimming happens
  // before one pair of quotes is removed, so spaces inside the quotes survive.
  const Case cases[] = {
      {"plain", "[Local]\nForcedPort=6346\n", "Local", "ForcedPort", "d", 256, "6346"},
      {"names ignore case", "[local]\nforcedport=1\n", "LOCAL", "FORCEDPort", "d", 256, "1"},
      {"spaces trimmed", "  [ Local ]  \n \t ForcedHost  =  1.2.3.4 \t\n", "Local", "ForcedHost",
       "d", 256, "1.2.3.4"},
      {"query names trimmed", "[Local]\nk=1\n", " Local ", " k ", "d", 256, "1"},
      {"CR LF lines", "[S]\r\nk=v\r\nj=w\r\n", "S", "k", "d", 256, "v"},
      {"byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "d", 256, "v"},
      {"value keeps '='", "[S]\nk=a=b\n", "S", "k", "d", 256, "a=b"},
      {"empty value is a value", "[S]\nk=\n", "S", "k", "d", 256, ""},
      {"quotes stripped", "[S]\nk=\" spaced \"\n", "S", "k", "d", 256, " spaced "},
      {"one pair only", "[S]\nk=\"\"x\"\"\n", "S", "k", "d", 256, "\"x\""},
      {"lone quote kept", "[S]\nk=\"\n", "S", "k", "d", 256, "\""},
      {"half-quoted kept", "[S]\nk=\"abc\n", "S", "k", "d", 256, "\"abc"},
      {"missing key", "[S]\nk=1\n", "S", "j", "def", 256, "def"},
      {"missing section", "[S]\nk=1\n", "T", "k", "def", 256, "def"},
      {"default loses trailing spaces", "", "S", "k", "def  ", 256, "def"},
      {"lines before first section", "k=1\n[S]\n", "S", "k", "d", 256, "d"},
      {"not from the next section", "[A]\n[B]\nk=1\n", "A", "k", "d", 256, "d"},
      {"comment is not a key", "[S]\n;k=1\n", "S", ";k", "d", 256, "d"},
      {"unclosed header is no section", "[S\nk=1\n", "S", "k", "d", 256, "d"},
      {"first key wins", "[S]\nk=1\nK=2\n", "S", "k", "d", 256, "1"},
      {"first section wins", "[S]\na=1\n[s]\nb=2\n", "S", "b", "d", 256, "d"},
      {"no trailing newline", "[S]\nk=last", "S", "k", "d", 256, "last"},
      {"cut to 255", "[S]\nk=" + longValue + "\n", "S", "k", "d", 256, longValue.substr(0, 255)},
      {"cut to buffer", "[S]\nk=abcdef\n", "S", "k", "d", 4, "abc"},
      {"default cut too", "", "S", "k", "abcdef", 3, "ab"},
      {"zero buffer", "[S]\nk=abc\n", "S", "k", "d", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromText(c.text).GetString(c.section, c.key, c.def, c.buffer), c.expected) << c.what;
  }
}

// Reading takes the leading number and stops at the first character that doesn't fit: "1000.00"
// gives 1000, "12abc" gives 12, and "- 3" gives 0 because a space follows the sign.
TEST(IniFile, GetInt) {
  const IniFile ini = FromText(
      "[N]\na=123\nb= -42 \nc=+7\nd=1000.00\ne=abc\nf=\ng=\"5\"\nh=4294967295\ni=12abc\n"
      "j=- 3\n");
  struct Case {
    const char* key;
    int expected;
  };
  // Only an empty value (f) or a missing key (zz) yields the default 99; text with no number (e)
  // yields 0. Quotes go before the number is read, so g is 5. 4294967295 is 2^32 - 1 and wraps to
  // -1 in 32 bits.
  const Case cases[] = {{"a", 123}, {"b", -42}, {"c", 7},  {"d", 1000}, {"e", 0},  {"f", 99},
                        {"g", 5},   {"h", -1},  {"i", 12}, {"j", 0},    {"zz", 99}};
  for (const auto& c : cases) EXPECT_EQ(ini.GetInt("N", c.key, 99), c.expected) << c.key;
}

// Each row compares the whole file text, so a change that disturbs a neighbouring comment, blank
// line or unparsable line fails even when the edited key is right.
TEST(IniFile, Rewrite) {
  // The blank line and "; about T" come after the last key of [S] but before the next header. An
  // appended key must land straight after B=2, and deleting [S] must leave those two lines for
  // [T], while the comment and odd line among the keys of [S] go with it.
  const std::string base =
      "; top comment\n"
      "[S]\n"
      "; about A\n"
      "A = 1\n"
      "odd line\n"
      "B=2\n"
      "\n"
      "; about T\n"
      "[T]\n"
      "X=1\n";
  struct Case {
    const char* what;
    std::string text;
    std::function<void(IniFile&)> change;
    std::string expected;
  };
  // A replaced line keeps its key's spelling but not its spacing: "A = 1" becomes "A=9". A new
  // section gets a blank line before it unless the file was empty. Each line feed in a value
  // becomes a space while a CR stays, so "\r\n" turns into "\r ".
  const Case cases[] = {
      {"replace in place, keeping the key's spelling", base,
       [](IniFile& i) { i.SetString("s", "a", "9"); },
       "; top comment\n[S]\n; about A\nA=9\nodd line\nB=2\n\n; about T\n[T]\nX=1\n"},
      {"append after the section's last key", base, [](IniFile& i) { i.SetString("S", "C", "3"); },
       "; top comment\n[S]\n; about A\nA = 1\nodd line\nB=2\nC=3\n\n; about T\n[T]\nX=1\n"},
      {"new section at the end", base, [](IniFile& i) { i.SetString("U", "k", "v"); },
       base + "\n[U]\nk=v\n"},
      {"delete a key", base, [](IniFile& i) { i.SetString("S", "b", std::nullopt); },
       "; top comment\n[S]\n; about A\nA = 1\nodd line\n\n; about T\n[T]\nX=1\n"},
      {"delete a missing key or section", base,
       [](IniFile& i) {
         // Deleting something absent must neither create a section nor touch a line.
         i.SetString("S", "nope", std::nullopt);
         i.SetString("Nope", "A", std::nullopt);
         i.DeleteSection("Nope");
       },
       base},
      {"delete a section", base, [](IniFile& i) { i.DeleteSection("s"); },
       "; top comment\n\n; about T\n[T]\nX=1\n"},
      {"delete every copy of a section", "[S]\na=1\n[T]\nb=2\n[s]\nc=3\n",
       [](IniFile& i) { i.DeleteSection("S"); }, "[T]\nb=2\n"},
      {"delete every copy of a key", "[S]\nk=1\nK=2\nj=3\n",
       [](IniFile& i) { i.SetString("S", "k", std::nullopt); }, "[S]\nj=3\n"},
      {"empty file gets CR LF lines", "", [](IniFile& i) { i.SetString("S", "k", "v"); },
       "[S]\r\nk=v\r\n"},
      {"CR LF file stays CR LF", "[S]\r\nk=1\r\n", [](IniFile& i) { i.SetString("S", "j", "2"); },
       "[S]\r\nk=1\r\nj=2\r\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[S]\nk=1\n",
       [](IniFile& i) { i.SetString("S", "k", "2"); }, "\xEF\xBB\xBF[S]\nk=2\n"},
      {"line feeds in a value cannot add lines", "[S]\n",
       [](IniFile& i) { i.SetString("S", "k", "a\r\n[Evil]\nx=1"); }, "[S]\nk=a\r [Evil] x=1\n"},
      {"names that cannot round-trip are refused", "[S]\n",
       [](IniFile& i) {
         // Each name would be read back as something else: "a=b" would split at its first '=',
         // "[x" would look like a header and ";x" like a comment, a line feed would start a new
         // line, and ']' would close the header early. The calls leave the text as it was.
         i.SetString("S", "a=b", "1");
         i.SetString("S", "", "1");
         i.SetString("S", "[x", "1");
         i.SetString("S", ";x", "1");
         i.SetString("S", "x\ny", "1");
         i.SetString("a]b", "k", "1");
         i.SetString("a\nb", "k", "1");
       },
       "[S]\n"},
  };
  for (const auto& c : cases) {
    IniFile ini = FromText(c.text);
    c.change(ini);
    EXPECT_EQ(ini.Serialize(), c.expected) << c.what;
    // What was written reads back the same after a reload.
    EXPECT_EQ(FromText(ini.Serialize()).Serialize(), c.expected) << c.what;
  }
}

TEST(IniFile, WrittenValuesReadBack) {
  IniFile ini = FromText("");
  ini.SetString("Share", "Dir0", "/srv/music, Recursive");
  // Reading trims outer spaces and strips one pair of quotes, so writing has to protect a value
  // that has its own.
  ini.SetString("Search", "DownloadPath", "  \"/home/a b\"  ");
  ini.SetString("Share", "Dir1", "line\nbreak");
  EXPECT_EQ(ini.GetString("share", "dir0", ""), "/srv/music, Recursive");
  EXPECT_EQ(ini.GetString("Search", "DownloadPath", ""), "  \"/home/a b\"  ");
  EXPECT_EQ(ini.GetString("Share", "Dir1", ""), "line break");
  // Sections come in the order they were first written; Dir1 joined the existing Share section and
  // didn't open a second one.
  EXPECT_EQ(ini.Sections(), (Strings{"Share", "Search"}));
}

// Whatever a value line can hold comes back from a write and a read, in files of either line-end
// style; and reading a file, writing it and reading it again changes nothing, every line keeping
// its own end (CR CR LF, a lone CR, LF in a CR LF file and the other way round).
TEST(IniFile, ValuesAndLinesRoundTrip) {
  // The length 11 on the NUL entry covers ten characters plus the literal's own terminator, so
  // that value has a NUL in the middle and another at the end. Without a length the string would
  // stop after "nul".
  const std::string values[] = {"",
                                "plain",
                                " lead",
                                "trail ",
                                "\tboth\t",
                                "ends in CR\r",
                                "\rstarts with CR",
                                "mid\rdle",
                                "\r",
                                "\"quoted\"",
                                "\"",
                                "\"\"",
                                "\"half",
                                "half\"",
                                " \"spaced and quoted\" ",
                                "a=b",
                                ";not a comment",
                                "[not a section]",
                                "\v\f",
                                "caf\xc3\xa9 \xff",
                                std::string("nul\0inside", 11),
                                std::string(300, 'v')};
  // The first two files make the write add the key, the last two make it replace an old line whose
  // ending differs from a plain LF.
  const std::string files[] = {"", "[S]\n", "[S]\r\nk=old\r\r\n", "; c\n[S]\nk=old\r\n"};
  for (const std::string& file : files) {
    for (const std::string& value : values) {
      SCOPED_TRACE(::testing::PrintToString(file) + " " + ::testing::PrintToString(value));
      IniFile ini = FromText(file);
      ini.SetString("S", "k", value);
      // A second key right after the first shows whether the value's end, such as a trailing CR,
      // ran into the next line.
      ini.SetString("S", "after", "x");
      const std::string written = ini.Serialize();
      const IniFile read = FromText(written);
      // The default equals none of the values, so a failed lookup can't pass for an empty one. The
      // 4096 leaves room for the 300-character value, which 256 would cut to 255.
      EXPECT_EQ(read.GetString("S", "k", "<missing>", 4096), value);
      EXPECT_EQ(read.GetString("S", "after", "<missing>"), "x");
      EXPECT_EQ(read.Serialize(), written);
    }
  }

  const std::string texts[] = {
      "[S]\r\na=1\r\r\nb=2\r\n",             // CR CR LF in a CR LF file
      "[S]\na=1\r\r\nb=2\n",                 // ... and in an LF file
      "[S]\na=1\r\nb=2\n",                   // one CR LF line in an LF file
      "[S]\r\na=1\nb=2\r\n",                 // one LF line in a CR LF file
      "[S]\na=x\ry\n\r\n\r\r\nb=\"q\r\"\n",  // CRs inside lines, blank lines of CRs
      "\xEF\xBB\xBF[S]\r\r\na=1\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const IniFile first = FromText(text);
    EXPECT_EQ(first.Serialize(), text);
    // The change goes to a separate copy so that first still holds the original value of b for
    // comparison. The last text has no b, and there both sides give "none".
    IniFile changed = FromText(text);
    changed.SetString("S", "a", "2");
    const IniFile again = FromText(changed.Serialize());
    EXPECT_EQ(again.GetString("S", "a", ""), "2");
    EXPECT_EQ(again.GetString("S", "b", "none"), first.GetString("S", "b", "none"));
    EXPECT_EQ(again.Serialize(), changed.Serialize());
  }
}

TEST(IniFile, SectionsAndKeysListEachNameOnce) {
  // [a] repeats [A] and X repeats x, so each is listed once in its first spelling. Keys come from
  // the first matching section only, which leaves out z. The line before any header belongs to no
  // section, while [] is a real section with an empty name.
  const IniFile ini = FromText("k=0\n[A]\nx=1\nodd\n;c=2\nY=2\nX=3\n[B]\n[a]\nz=4\n[]\ne=5\n");
  EXPECT_EQ(ini.Sections(), (Strings{"A", "B", ""}));
  EXPECT_EQ(ini.Keys("a"), (Strings{"x", "Y"}));
  EXPECT_EQ(ini.Keys("B"), Strings{});
  EXPECT_EQ(ini.Keys("missing"), Strings{});
  EXPECT_EQ(ini.GetString("", "e", "d"), "5");
}

// An absent value deletes the key, and an absent key deletes the whole section. Deleting what
// isn't there still reports success.
TEST(PrivateProfile, LoadChangeSaveOnDisk) {
  test::TempDir dir;
  const fs::path file = dir / "P2pConfig.ini";

  EXPECT_EQ(GetPrivateProfileString("Local", "ForcedHost", "0.0.0.0", file), "0.0.0.0");
  EXPECT_TRUE(WritePrivateProfileString("Local", "ForcedHost", std::nullopt, file));
  EXPECT_TRUE(WritePrivateProfileString("Local", std::nullopt, std::nullopt, file));
  EXPECT_FALSE(fs::exists(file)) << "deleting from a missing file must not create it";

  ASSERT_TRUE(WritePrivateProfileString("Local", "ForcedPort", "6346", file));
  ASSERT_TRUE(WritePrivateProfileString("Share", "MaxReplies", "64", file));
  EXPECT_EQ(GetPrivateProfileInt("local", "forcedport", 0, file), 6346);
  // The file started out missing, so its lines end in CR LF; the second call kept the first call's
  // section and put a blank line before its own.
  EXPECT_EQ(ReadFile(file), "[Local]\r\nForcedPort=6346\r\n\r\n[Share]\r\nMaxReplies=64\r\n");

  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(WritePrivateProfileString("Share", std::nullopt, std::nullopt, file));
  // The blank line that was added ahead of [Share] stays when the section goes.
  EXPECT_EQ(ReadFile(file), "[Local]\r\nForcedPort=6346\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a rewrite keeps the file's permissions";

  // A name that can't be stored is reported as failure here, unlike the silent refusal by
  // SetString.
  EXPECT_FALSE(WritePrivateProfileString("Local", "a=b", "1", file));
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir / "missing-dir/x.ini"));

  // A path that exists but cannot be read is never replaced by a fresh file.
  fs::create_directory(dir / "sub.ini");
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir / "sub.ini"));
  EXPECT_TRUE(fs::is_directory(dir / "sub.ini"));
}

// Each call loads, changes and saves the whole file. If two writers could load the same text, the
// later save would drop the other's key, so the cycle must run as one step across threads.
TEST(PrivateProfile, ConcurrentWritersLoseNoUpdate) {
  test::TempDir dir;
  const fs::path file = dir / "GnuServers.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; file can be a reference since
    // the threads are joined before it goes out of scope.
    threads.emplace_back([&file, t] {
      for (int i = 0; i < 20; ++i) {
        // Keys never collide: thread 0 writes 0 to 19, thread 1 writes 100 to 119, and so on.
        const std::string key = "Server" + std::to_string(t * 100 + i);
        WritePrivateProfileString("Connect Servers", key, "127.0.0.1:6346", file);
      }
    });
  }
  for (auto& th : threads) th.join();
  IniFile ini(file);
  ASSERT_TRUE(ini.Load());
  // Four threads times twenty keys; a lost update or a failed write would both leave fewer than
  // 80.
  EXPECT_EQ(ini.Keys("Connect Servers").size(), 80u);
}

}  // namespace
}  // namespace mirelune
