// Torrents read by their structure: keys count only in the dictionary they belong to, so names
// in a version 2 file tree, in file records or under unknown keys change nothing; the info hash
// is the SHA-1 of the top-level info value's bytes, which each case builds and hashes itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"

namespace mirelune {
namespace {

using namespace test;

// A v2 file tree holding folders named like the keys a flat scan picks up.
std::string TrickyFileTree() {
  const std::string leaf = "d" + BStr("") + "d" + BStr("length") + BInt(5) + BStr("pieces root") +
                           BStr(std::string(32, 'r')) + "ee";
  return BStr("file tree") + "d" + BStr("files") + "d" + BStr("a.bin") + leaf + "e" + BStr("info") +
         "d" + BStr("announce") + BStr("http://wrong/a") + BStr("length") + BInt(7) + BStr("name") +
         BStr("wrong") + BStr("pieces") + BStr(std::string(20, 'w')) + "ee";
}

std::string FileRecord(int64_t length, const std::vector<std::string>& path,
                       const std::string& attr = "") {
  std::string out = "d";
  if (!attr.empty()) out += BStr("attr") + BStr(attr);
  out += BStr("length") + BInt(length) + BStr("path") + "l";
  for (const std::string& p : path) out += BStr(p);
  return out + "ee";
}

std::string Nested(size_t depth) { return std::string(depth, 'l') + std::string(depth, 'e'); }

TEST(TorrentStructureTest, InfoHashAndFieldsComeFromTheRightDictionary) {
  const std::string hashes3 = std::string(60, 'h');
  // Files of 16384 + 16384 + 100 bytes; the second is padding.
  const std::string padded =
      BStr("files") + "l" + FileRecord(10000, {"a.bin"}) + FileRecord(6384, {".pad", "6384"}, "p") +
      FileRecord(16384, {"files", "b.bin"}) + FileRecord(100, {"info", "c.bin"}) + "e";
  const std::string tail = BStr("name") + BStr("album") + BStr("piece length") + BInt(16384) +
                           BStr("pieces") + BStr(hashes3);
  struct Case {
    const char* what;
    std::string info;
    std::string around;  // more of the top dictionary, after "info"
    bool parses;
    bool usable;
    int32_t files;  // with padding
    int32_t pads;
    uint64_t total;
  };
  const std::string announce = BStr("announce") + BStr("http://127.0.0.1:6969/announce");
  const Case cases[] = {
      {"single file", "d" + BStr("length") + BInt(40000) + tail + "e", "", true, true, 0, 0, 40000},
      {"multi-file with folders named files and info", "d" + padded + tail + "e", "", true, true, 4,
       1, 32868},
      {"hybrid: a file tree with folders named info and files",
       "d" + TrickyFileTree() + padded + BStr("meta version") + BInt(2) + tail + "e",
       BStr("piece layers") + "d" + BStr(std::string(32, 'r')) + BStr(std::string(32, 'x')) + "e",
       true, true, 4, 1, 32868},
      {"pad file by its path alone",
       "d" + BStr("files") + "l" + FileRecord(16000, {"a"}) + FileRecord(384, {".pad", "384"}) +
           FileRecord(40, {"b"}) + "e" + BStr("name") + BStr("n") + BStr("piece length") +
           BInt(16384) + BStr("pieces") + BStr(std::string(40, 'h')) + "e",
       "", true, true, 3, 1, 16424},
      {"deep nesting under an unknown key", "d" + BStr("x") + Nested(1000) + padded + tail + "e",
       "", false, false, 0, 0, 0},
      {"nesting within the cap under an unknown key",
       "d" + BStr("x") + Nested(40) + padded + tail + "e", "", true, true, 4, 1, 32868},
      {"version 2 only",
       "d" + TrickyFileTree() + BStr("meta version") + BInt(2) + BStr("name") + BStr("v2") +
           BStr("piece length") + BInt(16384) + "e",
       "", false, false, 0, 0, 0},
      {"a file length that is a string",
       "d" + BStr("files") + "l" + "d" + BStr("length") + BStr("12") + BStr("path") + "l" +
           BStr("a") + "ee" + "e" + tail + "e",
       "", false, false, 0, 0, 0},
      {"a negative file length",
       "d" + BStr("files") + "l" + FileRecord(-1, {"a"}) + "e" + tail + "e", "", false, false, 0, 0,
       0},
      {"files that is not a list", "d" + BStr("files") + BInt(3) + tail + "e", "", false, false, 0,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = "d" + announce + BStr("info") + c.info + c.around + "e";
    TorrentMetainfo m;
    EXPECT_EQ(c.parses, m.Parse(bytes)) << m.Error();
    EXPECT_EQ(c.parses, m.Error().empty()) << m.Error();
    EXPECT_EQ(c.usable, m.Usable());
    if (!c.parses) continue;
    EXPECT_EQ(Sha1Of(c.info), m.InfoHash());
    EXPECT_EQ(c.info, m.InfoBytes());
    EXPECT_EQ("http://127.0.0.1:6969/announce", m.AnnounceUrl());
    EXPECT_EQ(c.files, m.FileCount());
    EXPECT_EQ(c.total, m.TotalLength());
    int32_t pads = 0;
    for (const TorrentFile& f : m.Files()) pads += f.pad ? 1 : 0;
    EXPECT_EQ(c.pads, pads);
  }
}

TEST(TorrentStructureTest, TopLevelKeysOnlyAtTheTop) {
  // "private" and "announce" inside file records or unknown dictionaries are not the torrent's.
  const std::string info = "d" + BStr("files") + "l" + "d" + BStr("length") + BInt(100) +
                           BStr("path") + "l" + BStr("a") + "e" + BStr("private") + BInt(1) + "e" +
                           "e" + BStr("name") + BStr("n") + BStr("piece length") + BInt(16384) +
                           BStr("pieces") + BStr(std::string(20, 'h')) + "e";
  const std::string bytes = "d" + BStr("comment") + "d" + BStr("announce") + BStr("http://x/") +
                            "e" + BStr("info") + info + BStr("url-list") + "l" +
                            BStr("http://127.0.0.1:8080/seed/") + "ee";
  TorrentMetainfo m;
  EXPECT_FALSE(m.Parse(bytes));  // no tracker of its own
  EXPECT_EQ("no tracker", m.Error());
  EXPECT_TRUE(m.Usable());
  EXPECT_EQ("", m.AnnounceUrl());
  EXPECT_FALSE(m.IsPrivate());
  EXPECT_EQ(Sha1Of(info), m.InfoHash());
  EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:8080/seed/"}, m.WebSeeds());
  // Trailing bytes after the top dictionary: not a torrent file.
  TorrentMetainfo trailing;
  EXPECT_FALSE(
      trailing.Parse("d" + BStr("announce") + BStr("http://t/") + BStr("info") + info + "e" + "x"));
  EXPECT_FALSE(trailing.Usable());
}

}  // namespace
}  // namespace mirelune
