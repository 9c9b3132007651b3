#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/FileUtil.h"
#include "core/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

TEST(SettingsStore, ValuesSurviveTheFileWithEveryAwkwardByte) {
  test::TempDir dir;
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
  EXPECT_FALSE(store.SetNumber("Nope", "x", 1));
  EXPECT_FALSE(store.Query("Nope", "x").has_value());
  {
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
  EXPECT_FALSE(store.Query("B", "nul"));
}

}  // namespace
}  // namespace mirelune
