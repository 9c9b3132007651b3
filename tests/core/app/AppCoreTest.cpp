/*
 * Starts an AppCore inside throwaway directories and checks what the start leaves behind: folders
 * on disk, keys in the settings store and the values handed on to the CGnuDoc controller. The
 * fixture points MIRELUNE_HOME at one temporary directory, and tests that call Start pass a second
 * one as the working directory. What exists before Start decides the outcome, so the tests prepare
 * a library folder, stored proxy settings or an already running copy first and then read the
 * result through the core's accessors.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app/AppCore.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/settings/Directories.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Each test gets its own per-user directory.
class AppCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("MIRELUNE_HOME");
    // Per-user paths such as systemTemporaryDirectory are built from this variable, so it has to
    // be in place before a test body creates its core. The final 1 replaces a value that is
    // already set.
    setenv("MIRELUNE_HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { setenv("MIRELUNE_HOME", saved_.c_str(), 1); }

  test::TempDir home_{"home"};
  test::TempDir work_{"work"};
  std::string saved_;
};

TEST_F(AppCoreTest, FirstStartCreatesKeysDirectoriesAndConfiguresTheController) {
  AppCore core;
  ASSERT_EQ(core.Start(work_.path().string()), AppCore::StartResult::Started);
  const std::string working = work_.path().string() + "/";
  EXPECT_EQ(core.workingDirectory, working);
  EXPECT_TRUE(std::filesystem::is_directory(working + "TempDirctory"));
  EXPECT_TRUE(std::filesystem::is_directory(working + "SSLibrary"));
  EXPECT_EQ(core.defaultPlaylistFile, working + "~myplaylist~");

  // The "system temporary directory" is private to the user, never a shared name in /tmp.
  EXPECT_EQ(core.systemTemporaryDirectory, (home_.path() / "tmp").string() + "/");
  EXPECT_EQ(core.searchHistoryFile, core.systemTemporaryDirectory + "~orrinword~.tmp");
  EXPECT_EQ(core.addressHistoryFile, core.systemTemporaryDirectory + "~orrinurl~.tmp");
  EXPECT_EQ(std::filesystem::status(core.systemTemporaryDirectory).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  SettingsStore& store = core.Store();
  EXPECT_TRUE(store.KeyExists(Directories::kDirectoryKey));
  EXPECT_TRUE(store.KeyExists(Directories::kP2pOptionKey));
  EXPECT_TRUE(store.Query(Settings::kOptionKey, "skin_name").has_value());

  CGnuDoc* doc = core.GnuDoc();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->BaseDirectory(), working);
  EXPECT_EQ(doc->DownloadDirectory(), working + "SSLibrary");
  EXPECT_EQ(doc->DownloadPath(), working + "SSLibrary");  // the library, handed last, wins
  // The settings were empty before this start, so these are the values the controller gets when
  // the user has chosen nothing.
  EXPECT_EQ(doc->MaximumDownloads(), 10000);
  EXPECT_EQ(doc->MaximumUploads(), 5);
  EXPECT_EQ(doc->ForcedPort(), 6346);
  // The library made by this first start is shared, not recursive.
  std::vector<ShareDirectory> shared = doc->Share().Directories();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].path, working + "SSLibrary");
  EXPECT_FALSE(shared[0].recursive);
}

TEST_F(AppCoreTest, ExistingLibraryIsNotSharedAgain) {
  // Made before Start, so the start finds the folder instead of creating it and adds no share; in
  // the first-start test the creation itself gave one entry.
  std::filesystem::create_directories(work_.path() / "SSLibrary");
  AppCore core;
  ASSERT_EQ(core.Start(work_.path().string()), AppCore::StartResult::Started);
  EXPECT_TRUE(core.GnuDoc()->Share().Directories().empty());
}

TEST_F(AppCoreTest, ProxyChoiceReachesTheController) {
  {
    // The block ends this store's life before the core is built. AppCore is never told about the
    // file: it has to find the same default one by itself.
    SettingsStore store(SettingsStore::DefaultFile());
    store.CreateKey(Settings::kOptionKey);
    store.SetNumber(Settings::kOptionKey, "proxy_used", 2);
    store.SetText(Settings::kOptionKey, "proxy_socks_addr", "127.0.0.1");
    store.SetNumber(Settings::kOptionKey, "proxy_socks_port", 1090);
    store.SetText(Settings::kOptionKey, "proxy_socks_username", "u");
    store.SetText(Settings::kOptionKey, "proxy_socks_password", "p");
  }
  AppCore core;
  ASSERT_EQ(core.Start(work_.path().string()), AppCore::StartResult::Started);
  CGnuDoc* doc = core.GnuDoc();
  EXPECT_EQ(doc->ProxyCodeValue(), 2);
  EXPECT_EQ(doc->ProxyHost(), "127.0.0.1");
  EXPECT_EQ(doc->ProxyPort(), 1090);
  EXPECT_EQ(doc->ProxyUser(), "u");
  EXPECT_EQ(doc->ProxyPassword(), "p");
}

TEST_F(AppCoreTest, SecondCopyIsRefusedUntilTheFirstStops) {
  AppCore first;
  ASSERT_EQ(first.Start(work_.path().string()), AppCore::StartResult::Started);
  AppCore second;
  // The first copy still runs with the same home and working directory. The refused copy gets no
  // controller, and the first keeps its own.
  EXPECT_EQ(second.Start(work_.path().string()), AppCore::StartResult::AlreadyRunning);
  EXPECT_EQ(second.GnuDoc(), nullptr);
  EXPECT_NE(first.GnuDoc(), nullptr);
  // Stop alone gives up the claim: the first object is still alive when the third starts.
  first.Stop();
  AppCore third;
  EXPECT_EQ(third.Start(work_.path().string()), AppCore::StartResult::Started);
}

TEST_F(AppCoreTest, HomePageIsTheConfiguredStartPage) {
  AppCore core;
  // Neither the store nor this call needs Start, and a missing key reads as an empty string.
  EXPECT_EQ(core.GetHomePage(), "");
  core.Store().CreateKey(AppCore::kHomePageKey);
  core.Store().SetText(AppCore::kHomePageKey, AppCore::kHomePageValue, "http://127.0.0.1:8080/");
  EXPECT_EQ(core.GetHomePage(), "http://127.0.0.1:8080/");
}

}  // namespace
}  // namespace mirelune
