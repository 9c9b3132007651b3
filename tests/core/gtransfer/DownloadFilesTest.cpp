// The names and the state file of a Gnutella download.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/common/FileUtil.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gtransfer/DownloadState.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Pins the naming helpers with literal inputs and outputs, then sends a filled DownloadState
// through text and disk and compares it as a whole. FormatDownloadState and ParseDownloadState
// must be inverses, and WriteDownloadState and ReadDownloadState must keep the same value in a
// file. The last test starts from damaged or misleading content instead. No test shares state with
// another, so their order is free.
TEST(DownloadNamesTest, NamesOfAWork) {
  EXPECT_EQ(BaseNameOf("music/rock\\Song.mp3"), "Song.mp3");
  // The extension goes and each punctuation mark becomes one space without merging, so "), "
  // leaves three spaces.
  EXPECT_EQ(SearchWordsOf("Moon (live), part 1.mp3"), "Moon  live   part 1");
  EXPECT_EQ(SearchWordsOf("a/b:c*d?e\"f<g>h|i"), "a b c d e f g h i");
  EXPECT_EQ(InsertBeforeExtension("song.mp3", " (4096)"), "song (4096).mp3");
  EXPECT_EQ(InsertBeforeExtension("README", " (1)"), "README (1)");
  EXPECT_EQ(PartialFileName("dir/song.mp3", 3500000, "song", "ABC"),
            "song (3500000,song,ABC).mp3");
  // An empty hash takes its comma with it, so the brackets hold two fields instead of three.
  EXPECT_EQ(PartialFileName("song.mp3", 10, "song", ""), "song (10,song).mp3");
  // A hostile name never leaves the directory and always fits a file name.
  const std::string hostile = PartialFileName("../../etc/passwd", 1, "x/../y", "");
  EXPECT_EQ(hostile.find('/'), std::string::npos);
  // Both the name and the search text are too long here, so shortening just one of them would
  // still exceed 255.
  EXPECT_LE(PartialFileName(std::string(400, 'n') + ".mp3", 1, std::string(300, 's'), "H").size(),
            255u);

  // A trailing number after a space is counted up and may grow wider, as 9 to 10. A trailing 0
  // does not count as one, so "song 0" gains a new " 1".
  const struct {
    const char* name;
    const char* next;
  } increments[] = {
      {"song.mp3", "song 1.mp3"}, {"song 1.mp3", "song 2.mp3"}, {"song 9.mp3", "song 10.mp3"},
      {"my song.mp3", "my song 1.mp3"}, {"song 0.mp3", "song 0 1.mp3"}, {"README", "README 1"},
      {"a b 12", "a b 13"},
  };
  for (const auto& c : increments) EXPECT_EQ(IncrementedName(c.name), c.next) << c.name;
}

TEST(DownloadStateTest, WrittenStateReadsBackTheSame) {
  DownloadState d;
  d.active = true;
  d.name = "Moon Walk.mp3";
  d.completed = 5'000'000'000;  // sizes past 4 GiB survive
  d.fileLength = 6'000'000'000;
  d.filePath = "/down/Moon Walk.mp3";
  d.partialPath = "/down/TempDirctory/Moon Walk (6000000000,Moon Walk).mp3";
  d.overlap = 4096;
  d.stopPos = 5'500'004'096;
  d.sha1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  d.search = "Moon Walk";
  // Multiples of 17 run from 0x00 to 0xFF with two equal hex digits per byte, which gives the
  // SearchGuid text expected below.
  for (size_t i = 0; i < d.searchGuid.size(); ++i) d.searchGuid[i] = static_cast<uint8_t>(i * 17);
  d.familyAge = 3;
  d.avgSpeed = 420;
  d.chunks.push_back({"Moon Walk (5500000000).mp3", "/c/x", "ABC", 5'500'000'000, 500'000'000,
                      1000, 0, 0xFF00, 2});
  d.chunks.push_back({"b", "/c/y", "", 7, 8, 9, 4096, 1, 0});
  HostState h;
  h.name = "Moon Walk.mp3";
  h.fileIndex = 12;
  h.size = 6'000'000'000;
  h.host = "127.0.0.3";
  h.port = 6346;
  h.vendor = "MRWB";
  h.busy = true;
  h.pushId[15] = 0xAB;
  d.hosts.push_back(h);
  // An all-default host must still be written and counted, or the host lists would differ after
  // reading.
  d.hosts.push_back(HostState{});

  const std::string text = FormatDownloadState(d);
  EXPECT_EQ(text.substr(0, 20), "[Download]\r\nActive=1");
  EXPECT_NE(text.find("\r\nSearchGuid=00112233445566778899AABBCCDDEEFF\r\n"), std::string::npos);
  EXPECT_EQ(ParseDownloadState(text), d);

  test::TempDir dir{"nfo"};
  ASSERT_TRUE(WriteDownloadState(dir / "a.nfo", d));
  EXPECT_EQ(ReadDownloadState(dir / "a.nfo"), d);
}

TEST(DownloadStateTest, HostileAndDamagedFiles) {
  // A name with line breaks cannot add keys or sections.
  DownloadState d;
  d.name = "x\r\n[Chunk0]\r\nStartPos=5";
  const auto back = ParseDownloadState(FormatDownloadState(d));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->chunks.empty());
  EXPECT_EQ(back->name, "x  [Chunk0]  StartPos=5");

  EXPECT_FALSE(ParseDownloadState("Name=x\r\n"));  // no [Download]: nothing loads
  const auto odd = ParseDownloadState(
      "[Download]\nCompleted=-5\nFileLength=abc\nSearchGuid=XYZ\n[Chunk1]\nStartPos=3\n");
  ASSERT_TRUE(odd);
  // A bad value falls back to zero without rejecting the rest of the file.
  EXPECT_EQ(odd->completed, 0);
  EXPECT_EQ(odd->fileLength, 0);
  EXPECT_EQ(odd->searchGuid, Guid{});
  EXPECT_TRUE(odd->chunks.empty());  // chunks count from 0
}

}  // namespace
}  // namespace mirelune
