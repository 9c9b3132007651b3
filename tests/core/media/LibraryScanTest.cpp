// The library directory by category, the column texts, and the list's sort across restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/media/LibraryScanner.h"
#include "core/media/LibrarySortSettings.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed, and so flushed and closed, at the end of the statement; the
// file has its full size when a test lists it.
void Touch(const fs::path& file, size_t bytes = 0) {
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

// Directory order is unspecified, so the names are sorted. The order is by byte value, which puts
// "Loud.WAV" before "archive.zip" in the expected lists.
std::vector<std::string> Names(const std::vector<LibraryFile>& files) {
  std::vector<std::string> names;
  for (const LibraryFile& f : files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  return names;
}

class LibraryScan : public ::testing::Test {
 protected:
  // Twelve files, of which seven can be listed: README, Makefile and "trailing." have no
  // extension, and two names carry the preview mark. The link to song.mp3 makes eight; the
  // directory and the dangling link add nothing.
  void SetUp() override {
    for (const char* name :
         {"song.mp3", "Loud.WAV", "README", "Makefile", "pic.jpg", "notes.txt", "setup.exe",
          "archive.zip", "trailing.", "part~PreView~.mp3", "~PreView~.avi", "clip.avi"})
      Touch(dir / name, 10);
    fs::create_directory(dir / "x.mp3");  // a directory that looks like audio
    fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
    fs::create_symlink(dir / "missing.mp3", dir / "dangling.mp3");
  }
  test::TempDir dir;
};

TEST_F(LibraryScan, ListsFilesOfTheCategoryOnly) {
  EXPECT_EQ(Names(LibraryScanner::List(dir.path(), kMediaAudio)),
            (std::vector<std::string>{"Loud.WAV", "link.mp3", "song.mp3"}));
  EXPECT_EQ(Names(LibraryScanner::List(dir.path(), kMediaImage)),
            std::vector<std::string>{"pic.jpg"});
  EXPECT_EQ(Names(LibraryScanner::List(dir.path(), LibraryScanner::kAllFiles)),
            (std::vector<std::string>{"Loud.WAV", "archive.zip", "clip.avi", "link.mp3",
                                      "notes.txt", "pic.jpg", "setup.exe", "song.mp3"}));
  const auto files = LibraryScanner::List(dir.path(), kMediaVideo);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size, 10u);
  EXPECT_GT(files[0].modified, 0);

  // Directory, previews, names without an extension: never listed.
  EXPECT_TRUE(LibraryScanner::List(dir / "nowhere", LibraryScanner::kAllFiles).empty());
  // No category has the number 9; the result is an empty list.
  EXPECT_TRUE(LibraryScanner::List(dir.path(), 9).empty());
}

TEST_F(LibraryScan, SubFoldersAreListedButNotHiddenOnesOrLinkedFolders) {
  fs::create_directories(dir / "live" / "1999");
  fs::create_directories(dir / ".cache");
  Touch(dir / "live" / "encore.flac", 5);
  Touch(dir / "live" / "1999" / "show.mkv", 5);
  Touch(dir / "live" / "cover.mp3.txt", 5);  // the category goes by the file's own name
  Touch(dir / ".cache" / "hidden.mp3", 5);
  // The link leads back to the top: entering it would list the same files again under live/loop,
  // without end.
  fs::create_directory_symlink(dir.path(), dir / "live" / "loop");  // never entered
  // Files below the top are named by their path relative to the scanned directory.
  EXPECT_EQ(Names(LibraryScanner::List(dir.path(), kMediaAudio)),
            (std::vector<std::string>{"Loud.WAV", "link.mp3", "live/encore.flac", "song.mp3"}));
  EXPECT_EQ(Names(LibraryScanner::List(dir.path(), kMediaVideo)),
            (std::vector<std::string>{"clip.avi", "live/1999/show.mkv"}));
  EXPECT_EQ(LibraryScanner::Count(dir.path())[kMediaAudio], 4u);
}

TEST_F(LibraryScan, CountsWhatTheListShows) {
  const auto counts = LibraryScanner::Count(dir.path());
  // Audio: song, Loud and the link to song; not the dangling link, the x.mp3 directory or the
  // preview.
  EXPECT_EQ(counts[kMediaAudio], 3u);
  EXPECT_EQ(counts[kMediaImage], 1u);
  EXPECT_EQ(counts[kMediaVideo], 1u);
  EXPECT_EQ(counts[kMediaDocument], 1u);
  EXPECT_EQ(counts[kMediaApplication], 1u);
  EXPECT_EQ(counts[LibraryScanner::kAllFiles], 8u);  // the seven above plus archive.zip
  // Ties the two functions together: a filter changed in only one of them fails here for the
  // category it affects.
  for (int c = 0; c < LibraryScanner::kCategories; ++c)
    EXPECT_EQ(counts[static_cast<size_t>(c)], LibraryScanner::List(dir.path(), c).size()) << c;
  const auto none = LibraryScanner::Count(dir / "nowhere");
  EXPECT_EQ(none, (std::array<uint32_t, 6>{}));
}

TEST(LibraryColumns, Texts) {
  // The size is in whole KiB plus one: 1023 / 1024 + 1 = 1, 1024 / 1024 + 1 = 2, and 5 TiB gives
  // 5368709120 + 1, past 32 bits.
  EXPECT_EQ(LibraryScanner::SizeText(0), "1");
  EXPECT_EQ(LibraryScanner::SizeText(1023), "1");
  EXPECT_EQ(LibraryScanner::SizeText(1024), "2");
  EXPECT_EQ(LibraryScanner::SizeText(5ull << 40), "5368709121");
  EXPECT_EQ(LibraryScanner::TypeText("a.tar.Gz"), "Gz");
  EXPECT_EQ(LibraryScanner::TypeText("trailing."), "");

  const char* oldTz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned. Below, oldTz only
  // tells whether TZ was set at all, so that an unset variable is removed again and not left
  // empty.
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // One day plus 3661 seconds, which is 1 h 1 min 1 s.
  EXPECT_EQ(LibraryScanner::TimeText(86400 + 3661), "1970-01-02 01:01:01");
  if (oldTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LibrarySortSettings, SurvivesARestartAndToleratesDamage) {
  test::TempDir home;
  const fs::path file = home / "store";
  {
    SettingsStore store(file);
    EXPECT_EQ(LibrarySortSettings::Load(store), (LibrarySortSettings{0, true}));
    ASSERT_TRUE((LibrarySortSettings{2, false}).Save(store));
  }
  {
    // The first store has gone out of scope, so what is read here must come from the file, as
    // after a restart.
    SettingsStore reopened(file);
    EXPECT_EQ(LibrarySortSettings::Load(reopened), (LibrarySortSettings{2, false}));
    EXPECT_EQ(reopened.Query(Settings::kOptionKey, "library_sort_item_state")->number, 0u);

    // A column number no list has, or values of the wrong kind, fall back to the defaults.
    reopened.SetNumber(Settings::kOptionKey, "library_sort_item", 0xFFFFFFFFu);
    reopened.SetText(Settings::kOptionKey, "library_sort_item_state", "1");
    EXPECT_EQ(LibrarySortSettings::Load(reopened), (LibrarySortSettings{0, true}));
  }
}

}  // namespace
}  // namespace mirelune
