// Playlist files and the index of playlist names: formats, damaged input, the 16-name limit, and
// the remove and advance rules of the playlist.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/media/PlaylistFile.h"
#include "core/media/PlaylistIndex.h"
#include "core/media/PlaylistRules.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<std::string> FullPaths(const std::vector<PlaylistEntry>& entries) {
  std::vector<std::string> paths;
  for (const PlaylistEntry& e : entries) paths.push_back(e.FullPath());
  return paths;
}

TEST(PlaylistFile, SaveAndLoadRoundTripLeavesPreviewsOut) {
  test::TempDir dir;
  const std::vector<std::string> rows = {
      "/music/One.mp3",
      "/tmp/mirelune/Two~PreView~.avi",  // preview of a partial download
      "/Root.WAV",                       // a file in the root directory
      "/films/dir.with.dots/Three.mpg",
  };
  const fs::path file = *PlaylistFile::PathFor(dir.path(), "evening");
  EXPECT_EQ(file, dir / "evening.m3u");
  ASSERT_TRUE(PlaylistFile::Write(file, rows));
  EXPECT_EQ(ReadFile(file), "/music/One.mp3\r\n/Root.WAV\r\n/films/dir.with.dots/Three.mpg\r\n");

  const std::vector<PlaylistEntry> loaded = PlaylistFile::Read(file);
  EXPECT_EQ(loaded,
            (std::vector<PlaylistEntry>{{"One.mp3", "/music", kMediaAudio},
                                        {"Root.WAV", "", kMediaAudio},
                                        {"Three.mpg", "/films/dir.with.dots", kMediaVideo}}));
  EXPECT_EQ(FullPaths(loaded), (std::vector<std::string>{"/music/One.mp3", "/Root.WAV",
                                                         "/films/dir.with.dots/Three.mpg"}));

  // An empty list writes an empty file; a missing file reads as an empty list.
  ASSERT_TRUE(PlaylistFile::Write(file, {}));
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_TRUE(PlaylistFile::Read(dir / "missing.m3u").empty());
}

TEST(PlaylistFile, KeepsOnlyAudioAndVideoLinesOfForeignFiles) {
  const std::string text =
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXTINF:123,Artist - Title\r\n"
      "/a/song.Mp3\r\n"
      "/a/cover.jpg\n"  // a picture: ignored
      "\r\n"
      "relative/clip.avi\n"  // kept; it resolves against the working directory
      "bare.wma\n"
      "/a/with\0nul.mp3\n"s    // cannot be a path
      "/a/gone-but-kept.mid";  // no line end, not tested for existence
  const std::vector<PlaylistEntry> entries = PlaylistFile::Parse(text);
  EXPECT_EQ(FullPaths(entries), (std::vector<std::string>{"/a/song.Mp3", "relative/clip.avi",
                                                          "./bare.wma", "/a/gone-but-kept.mid"}));
  EXPECT_EQ(entries[1].kind, kMediaVideo);

  // A path a line cannot hold is not written (it would come back as two lines).
  EXPECT_EQ(PlaylistFile::Serialize({"/a/x\ny.mp3", "/a/b.mp3"}), "/a/b.mp3\r\n");

  // A first path that begins like a byte-order mark (a directory named U+FEFF) keeps it.
  const std::string marked = "\xEF\xBB\xBF/a/b.mp3";
  EXPECT_EQ(FullPaths(PlaylistFile::Parse(PlaylistFile::Serialize({marked, "/c.mp3"}))),
            (std::vector<std::string>{marked, "/c.mp3"}));
}

// A playlist another player wrote, opened or dropped: its entries are what it lists, wherever
// they are written relative to.
TEST(PlaylistFile, ListedEntriesOfOtherPlayersFiles) {
  struct Case {
    const char* line;
    const char* path;  // nullptr: skipped
  };
  const Case cases[] = {
      {"#EXTINF:200,Artist - Title.mp3", nullptr},  // a comment, whatever it ends in
      {"/abs/one.mp3", "/abs/one.mp3"},
      {"  sub/two.ogg\t", "/lists/sub/two.ogg"},
      {"../up/three.avi", "/up/three.avi"},
      {"file:///abs/My%20Song.flac", "/abs/My Song.flac"},
      {"FILE://localhost/abs/x.mkv", "/abs/x.mkv"},
      {"file://otherhost/abs/y.mp3", nullptr},
      {"file:///abs/bad%2.mp3", nullptr},
      {"file:///abs/nul%00.mp3", nullptr},
      {"http://127.0.0.1/stream.mp3", nullptr},
      {"cover.jpg", nullptr},
      {"notes.txt", nullptr},
  };
  std::string text = "\xEF\xBB\xBF#EXTM3U\r\n";
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    text += c.line;
    text += "\r\n";
    if (c.path != nullptr) expected.push_back(c.path);
  }
  EXPECT_EQ(PlaylistFile::ParseListed(text, "/lists"), expected);

  test::TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "mix.m3u8", "a.mp3\nb/c.wav"));
  EXPECT_EQ(PlaylistFile::ReadListed(dir / "mix.m3u8"),
            (std::vector<std::string>{(dir / "a.mp3").string(), (dir / "b/c.wav").string()}));
}

TEST(PlaylistFile, NamesThatCannotBeFilesHaveNoPath) {
  test::TempDir dir;
  for (const std::string& bad : {""s, "../escape"s, "a/b"s, "nul\0name"s, std::string(252, 'n')})
    EXPECT_FALSE(PlaylistFile::PathFor(dir.path(), bad).has_value()) << bad;
  EXPECT_TRUE(PlaylistFile::PathFor(dir.path(), "default playlist").has_value());
  EXPECT_TRUE(PlaylistFile::PathFor(dir.path(), "..").has_value());  // "...m3u" stays inside
}

TEST(PlaylistIndex, OnlyTheFirstSixteenNamesSurvive) {
  test::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("list " + std::to_string(i));
  const fs::path file = dir / PlaylistIndex::kFileName;
  ASSERT_TRUE(PlaylistIndex::Write(file, names));
  const std::vector<std::string> read = PlaylistIndex::Read(file);
  EXPECT_EQ(read, std::vector<std::string>(names.begin(), names.begin() + 16));

  // The layout: count, then length-prefixed names.
  EXPECT_EQ(PlaylistIndex::Serialize({"ab", "c"}),
            "\x02\0\0\0\x02"
            "ab\x01"
            "c"s);
}

TEST(PlaylistIndex, DamagedFilesKeepWhatWasRead) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"short count", "\x02\0"s, {}},
      {"truncated in the second name",
       "\x03\0\0\0\x02"
       "ab\x05"
       "cd"s,
       {"ab"}},
      {"empty names dropped", "\x03\0\0\0\x00\x01x\x00"s, {"x"}},
      {"huge count", "\xff\xff\xff\xff\x01y"s, {"y"}},
      {"more names than the count", "\x01\0\0\0\x01p\x01q"s, {"p"}},
      {"wide-string marker", "\x02\0\0\0\x01p\xff\xfe\xff\x02\0"s, {"p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaylistIndex::Parse(c.bytes), c.names) << c.what;

  // Random garbage never throws or runs away.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 300, '\0');
    for (char& ch : bytes) ch = static_cast<char>(rng());
    const std::vector<std::string> names = PlaylistIndex::Parse(bytes);
    EXPECT_LE(names.size(), bytes.size());
    (void)PlaylistFile::Parse(bytes);
  }
}

TEST(PlaylistRules, RemoveAndAdvance) {
  // Removing the last of several rows plays the first; the only row stops everything.
  EXPECT_EQ(PlanPlaylistRemoval(2, 3), (PlaylistRemoval{2, false, 0}));
  EXPECT_EQ(PlanPlaylistRemoval(0, 3), (PlaylistRemoval{0, false, 0}));  // the row that moved up
  EXPECT_EQ(PlanPlaylistRemoval(1, 3), (PlaylistRemoval{1, false, 1}));
  EXPECT_EQ(PlanPlaylistRemoval(0, 1), (PlaylistRemoval{0, true, -1}));
  EXPECT_EQ(PlanPlaylistRemoval(-1, 3), PlaylistRemoval{});
  EXPECT_EQ(PlanPlaylistRemoval(3, 3), PlaylistRemoval{});

  EXPECT_EQ(PlaylistAdvanceRow(0, 0, 2), 1);
  EXPECT_EQ(PlaylistAdvanceRow(0, 1, 2), -1);  // past the last row: playing stops
  EXPECT_EQ(PlaylistAdvanceRow(1, 0, 2), -1);
  EXPECT_EQ(PlaylistAdvanceRow(1, 1, 2), 0);
  EXPECT_EQ(PlaylistAdvanceRow(7, 1, 2), 1);  // the same row again
  EXPECT_EQ(PlaylistAdvanceRow(0, 2147483647, 5), -1);
}

}  // namespace
}  // namespace mirelune
