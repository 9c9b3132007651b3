/*
 * Tests the text file behind SettingsStore: what is written must come back the same, and a damaged
 * file must still give up its readable lines. The usual pattern is to write through one store, let
 * it go out of scope and open a second one on the same path, so that the second can only know what
 * the file holds. Other tests write the file by hand to reach input that the store itself would
 * not produce.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/FileUtil.h"
#include "core/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

TEST(SettingsStore, ValuesSurviveTheFileWithEveryAwkwardByte) {
  test::TempDir dir;
  // Mixes characters that have a meaning in the file format (quote, backslash, line breaks,
  // brackets, equals sign) with control bytes and UTF-8.
  const std::string awkward = "quote\" back\\slash\nnew\rline\ttab \x01\x7f caf\xc3\xa9 [x]=y;z";
  {
    SettingsStore store(dir / "s.reg");
    ASSERT_TRUE(store.CreateKey("Software\\Mirelune\\Option"));
    EXPECT_TRUE(store.SetText("Software\\Mirelune\\Option", "odd \"name\"", awkward));
    EXPECT_TRUE(store.SetNumber("Software\\Mirelune\\Option", "n", 0xFFFFFFFFu));
    EXPECT_TRUE(store.SetText("Software\\Mirelune\\Option", "empty", ""));
  }
  SettingsStore again(dir / "s.reg");
  // Key and value names are matched without regard to letter case, as the registry does.
  EXPECT_TRUE(again.KeyExists("software\\mirelune\\OPTION"));
  EXPECT_EQ(again.Query("Software\\Mirelune\\Option", "ODD \"NAME\""), StoreValue::Text(awkward));
  EXPECT_EQ(again.Query("Software\\Mirelune\\Option", "n"), StoreValue::Number(0xFFFFFFFFu));
  EXPECT_EQ(again.Query("Software\\Mirelune\\Option", "empty"), StoreValue::Text(""));

  struct stat st {};
  ASSERT_EQ(::stat((dir / "s.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStore, MissingKeyRefusesValuesAndBatchWritesOnce) {
  test::TempDir dir;
  SettingsStore store(dir / "s.reg");
  // Setting a value does not create its key; CreateKey has to come first.
  EXPECT_FALSE(store.SetNumber("Nope", "x", 1));
  EXPECT_FALSE(store.Query("Nope", "x").has_value());
  {
    // While the batch lives, changes stay in memory. The file appears only when the batch is
    // destroyed at the end of the block.
    SettingsStore::Batch batch(store);
    store.CreateKey("K");
    store.SetNumber("K", "a", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.reg"));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "s.reg"));
  EXPECT_TRUE(SettingsStore(dir / "s.reg").Query("K", "a").has_value());
}

TEST(SettingsStore, DamagedFileKeepsEveryReadableLine) {
  test::TempDir dir;
  // Each bad line is dropped on its own. A dword needs all eight digits, so 0000002a loads as 42
  // and 2a is refused. The broken header also ends section A, so "orphan" must not land there.
  // Lines ending in CR LF are read like the others, and an unknown escape such as \q costs the
  // whole value, while \x00 is a valid one for a NUL byte.
  ASSERT_TRUE(WriteFileAtomic(dir / "s.reg",
                              "garbage before any key\n"
                              "[A]\n"
                              "\"good\"=dword:0000002a\n"
                              "\"short\"=dword:2a\n"
                              "\"unterminated\"=\"abc\n"
                              "no quotes=1\n"
                              "[broken\n"
                              "\"orphan\"=\"x\"\n"
                              "[B]\r\n"
                              "\"text\"=\"ok\"\r\n"
                              "\"badescape\"=\"\\q\"\n"
                              "\"nul\"=\"\\x00\"\n"));
  SettingsStore store(dir / "s.reg");
  EXPECT_EQ(store.Query("A", "good"), StoreValue::Number(42));
  EXPECT_FALSE(store.Query("A", "short"));
  EXPECT_FALSE(store.Query("A", "unterminated"));
  EXPECT_FALSE(store.Query("A", "orphan"));
  EXPECT_EQ(store.Query("B", "text"), StoreValue::Text("ok"));
  EXPECT_FALSE(store.Query("B", "badescape"));
  // Built with a count, because a string made from "\0" alone would end at the NUL and be empty.
  EXPECT_EQ(store.Query("B", "nul"), StoreValue::Text(std::string(1, '\0')));
}

// Every text a file can hold survives a save and a new load: written through the store, and read
// from a file (raw bytes, NUL included) and saved again.
TEST(SettingsStore, EveryLoadableTextRoundTrips) {
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  // Texts with a NUL are given their length, since a plain literal would stop at the first one:
  // "a\0b" needs the 3. Several others look like syntax of the file, such as a key header, a dword
  // or an escape. The texts \x00 and \q begin with a real backslash and must not be read back as
  // escapes.
  const std::string texts[] = {
      std::string("a\0b", 3),
      std::string(1, '\0'),
      std::string("\0\0trail\0", 8),
      "\r",
      "\n",
      "line\r\n",
      "ends in CR\r",
      "\r\r\n",
      "\\",
      "\"",
      "\\x00",
      "\\q",
      "\xff\xfe high \xc3\xa9",
      " lead",
      "trail ",
      "\t",
      "\x7f",
      "[K]",
      "=dword:00000001",
      allBytes,
  };
  test::TempDir dir;
  {
    SettingsStore store(dir / "s.reg");
    ASSERT_TRUE(store.CreateKey("K"));
    for (size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_TRUE(store.SetText("K", "v" + std::to_string(i), texts[i])) << i;
      // Here the text is part of the name, so names have to survive the file just as values do.
      EXPECT_TRUE(store.SetText("K", texts[i] + "#name", "x")) << i;
    }
  }
  SettingsStore again(dir / "s.reg");
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(again.Query("K", "v" + std::to_string(i)), StoreValue::Text(texts[i])) << i;
    EXPECT_EQ(again.Query("K", texts[i] + "#name"), StoreValue::Text("x")) << i;
  }
  // Names that differ only after a NUL byte are different names, whatever the case.
  {
    SettingsStore store(dir / "n.reg");
    ASSERT_TRUE(store.CreateKey("K"));
    EXPECT_TRUE(store.SetText("K", std::string("a\0b", 3), "first"));
    EXPECT_TRUE(store.SetText("K", std::string("A\0c", 3), "second"));
  }
  SettingsStore names(dir / "n.reg");
  // Looked up in the opposite case. A comparison that stopped at the NUL would see the same name
  // "a" twice, and "second" would have replaced "first".
  EXPECT_EQ(names.Query("K", std::string("A\0B", 3)), StoreValue::Text("first"));
  EXPECT_EQ(names.Query("K", std::string("a\0C", 3)), StoreValue::Text("second"));

  // A hand-written file with raw control and high bytes inside the quotes, LF and CR LF lines.
  const std::string raw = "[Raw]\r\n\"nul\"=\"a" + std::string(1, '\0') +
                          "b\"\n\"cr\"=\"x\ry\"\r\n\"tab\"=\"\t\"\n\"high\"=\"\xfe\xff\"\n"
                          "\"n\"=dword:0000002A\n";
  ASSERT_TRUE(WriteFileAtomic(dir / "raw.reg", raw));
  SettingsStore loaded(dir / "raw.reg");
  EXPECT_EQ(loaded.Query("Raw", "nul"), StoreValue::Text(std::string("a\0b", 3)));
  EXPECT_EQ(loaded.Query("Raw", "cr"), StoreValue::Text("x\ry"));
  // After one load the text form must be stable: saving and loading again gives the same output,
  // even though the hand-written input used raw bytes, mixed line ends and an upper-case hex
  // digit.
  const std::string first = loaded.Serialize();
  // Nothing was changed since loading, so the save is asked for explicitly.
  ASSERT_TRUE(loaded.Flush());
  SettingsStore reloaded(dir / "raw.reg");
  EXPECT_EQ(first, reloaded.Serialize());
  for (const char* name : {"nul", "cr", "tab", "high", "n"})
    EXPECT_EQ(loaded.Query("Raw", name), reloaded.Query("Raw", name)) << name;

  // A key with a line break would come back as other keys: it is refused.
  EXPECT_FALSE(loaded.CreateKey("A]\n[B"));
}

}  // namespace
}  // namespace mirelune
