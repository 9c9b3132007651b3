/*
 * Checks how Directories::Load fills its fields from a settings store and a current directory
 * given as text, and what it writes back. Every test opens the store on a file in its own
 * temporary directory, so the starting state is just what the test put there. Results are read
 * from the fields, from the same store, or through a second store on the same file.
 */
#include <gtest/gtest.h>

#include "core/settings/Directories.h"
#include "core/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

constexpr const char* kDir = Directories::kDirectoryKey;
constexpr const char* kP2p = Directories::kP2pOptionKey;

TEST(Directories, FirstStartBuildsDefaultsFromTheCurrentDirectoryAndStoresThem) {
  test::TempDir dir;
  SettingsStore store(dir / "s.reg");
  Directories d;
  d.Load(store, "/srv/media");
  EXPECT_EQ(d.working, "/srv/media/");
  EXPECT_EQ(d.temp, "/srv/media/TempDirctory");
  EXPECT_EQ(d.library, "/srv/media/SSLibrary");
  EXPECT_EQ(d.port, "6346");
  EXPECT_EQ(d.localIp, "127.0.0.1");  // tests run held to loopback: no lookup

  // The first store is still open here, so the values must have reached the file by the time Load
  // returned.
  SettingsStore reread(dir / "s.reg");
  EXPECT_EQ(reread.Query(kDir, "CurrentPath"), StoreValue::Text("/srv/media/"));
  EXPECT_EQ(reread.Query(kDir, "TempPath"), StoreValue::Text("/srv/media/TempDirctory"));
  EXPECT_EQ(reread.Query(kDir, "LibraryPath"), StoreValue::Text("/srv/media/SSLibrary"));
  EXPECT_EQ(reread.Query(kP2p, "Local IP"), StoreValue::Text("127.0.0.1"));
  EXPECT_EQ(reread.Query(kP2p, "Port"), StoreValue::Text("6346"));
}

TEST(Directories, WorkingDirectoryStaysTheOneOfTheFirstStart) {
  test::TempDir dir;
  {
    SettingsStore store(dir / "s.reg");
    Directories d;
    d.Load(store, "/first/");
  }
  SettingsStore store(dir / "s.reg");
  Directories d;
  // The path saved by the first run wins, so /elsewhere changes nothing.
  d.Load(store, "/elsewhere");
  EXPECT_EQ(d.working, "/first/");
  EXPECT_EQ(d.library, "/first/SSLibrary");
}

TEST(Directories, KeyWithoutCurrentPathUsesTheCurrentDirectoryAndKeepsTheOthers) {
  test::TempDir dir;
  SettingsStore store(dir / "s.reg");
  store.CreateKey(kDir);
  store.SetText(kDir, "LibraryPath", "/music");
  store.CreateKey(kP2p);
  // Defaults are filled in value by value: this address is kept although Port is missing from the
  // same key and becomes 6346.
  store.SetText(kP2p, "Local IP", "10.1.2.3");
  Directories d;
  d.Load(store, "/run/here");
  EXPECT_EQ(d.working, "/run/here/");
  EXPECT_EQ(d.temp, "/run/here/TempDirctory");
  EXPECT_EQ(d.library, "/music");
  EXPECT_EQ(d.localIp, "10.1.2.3");
  EXPECT_EQ(d.port, "6346");
  EXPECT_EQ(store.Query(kDir, "CurrentPath"), StoreValue::Text("/run/here/"));
}

TEST(Directories, UnknownCurrentDirectoryFallsBackToThePerUserDirectory) {
  test::TempDir dir;
  SettingsStore store(dir / "s.reg");
  Directories d;
  d.Load(store, "");
  EXPECT_FALSE(d.working.empty());
  EXPECT_EQ(d.working.back(), '/');
  // The fallback path depends on the machine, so only its form can be checked.
  EXPECT_EQ(d.temp, d.working + "TempDirctory");
}

}  // namespace
}  // namespace mirelune
