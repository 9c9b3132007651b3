// The Transfers list file: what each kind of row keeps, the byte layout, damage at every byte,
// nonsense in the fields, and the file on disk (mode, atomic replacement, the ".damaged" copy).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/transfers/DownloadListFile.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A row with every field of the hit filled, so the file shows which ones it keeps.
SavedTransfer Full(int kind, bool running, const std::string& name) {
  SavedTransfer row;
  SearchHit& hit = row.hit;
  hit.kind = kind;
  hit.name = name;
  hit.location = "http://127.0.0.1:8080/files/" + name;
  hit.detail1 = "detail one";
  hit.detail2 = "detail two";
  hit.detail3 = "detail three";
  hit.detail4 = "detail four";
  hit.sizeKb = 4000000000u;  // above 2^31: the field is unsigned
  hit.checked = 1;
  hit.peerAddress = "127.0.0.7";
  hit.speed = "56";
  hit.peerPort = "6346";
  hit.hash = "urn:sha1:PLSTHIPQGSSZTS5FJUPAKUZWUGYQYPFB";
  hit.extra = "12";
  row.running = running;
  return row;
}

// The rows of every kind, and what reading them back gives: name, details 2 and 3, size and
// state always; the location for the local kinds and web links; detail 1 for the local kinds;
// peer and hash for Gnutella rows; extra for torrents (what they sent); detail 4, speed, peer
// port and the check mark never.
struct Sample {
  std::vector<SavedTransfer> rows, expected;
};

// `longNames`: one name longer than a one-byte and one longer than a 16-bit length can say.
Sample Samples(bool longNames = true) {
  const struct {
    int kind;
    bool running, location, detail1, peer;
  } kinds[] = {
      {0, false, true, true, false},  {3, true, true, true, false},
      {4, true, true, false, false},  {4, false, true, false, false},
      {5, true, false, false, true},  {5, false, false, false, true},
      {6, true, false, false, false}, {6, false, false, false, false},
  };
  Sample sample;
  int n = 0;
  for (const auto& k : kinds) {
    const std::string name = longNames && n == 1   ? std::string(300, 'm') + ".mp3"
                             : longNames && n == 2 ? std::string(70000, 'w') + ".avi"
                                                   : "file " + std::to_string(n) + ".mp3";
    ++n;
    const SavedTransfer row = Full(k.kind, k.running, name);
    SavedTransfer kept;
    kept.running = row.running;
    kept.hit.kind = row.hit.kind;
    kept.hit.name = row.hit.name;
    kept.hit.detail2 = row.hit.detail2;
    kept.hit.detail3 = row.hit.detail3;
    kept.hit.sizeKb = row.hit.sizeKb;
    if (k.location) kept.hit.location = row.hit.location;
    if (k.detail1) kept.hit.detail1 = row.hit.detail1;
    if (k.peer) {
      kept.hit.peerAddress = row.hit.peerAddress;
      kept.hit.hash = row.hit.hash;
    }
    if (k.kind == 6) kept.hit.extra = row.hit.extra;
    sample.rows.push_back(row);
    sample.expected.push_back(kept);
  }
  return sample;
}

TEST(DownloadListFileTest, RoundTripKeepsWhatEachKindSaves) {
  const Sample sample = Samples();
  const std::string bytes = FormatDownloadList(sample.rows);
  const DownloadListContents back = ParseDownloadList(bytes);
  EXPECT_TRUE(back.complete);
  EXPECT_EQ(sample.expected, back.rows);
  // What was read writes out to the same bytes.
  EXPECT_EQ(bytes, FormatDownloadList(back.rows));

  const DownloadListContents empty = ParseDownloadList(FormatDownloadList({}));
  EXPECT_TRUE(empty.complete);
  EXPECT_TRUE(empty.rows.empty());
}

TEST(DownloadListFileTest, TheFinishingMarkIsKeptForWebLinksAndGnutellaRowsOnly) {
  struct Case {
    int kind;
    std::string extra, back;
  } cases[] = {
      {4, kFinishingExtra, kFinishingExtra},
      {5, kFinishingExtra, kFinishingExtra},
      {4, "finishing2", ""},  // only the mark itself, nothing else in that field
      {3, kFinishingExtra, ""},
  };
  for (const Case& c : cases) {
    SavedTransfer row = Full(c.kind, true, "a.mp3");
    row.hit.extra = c.extra;
    const DownloadListContents back = ParseDownloadList(FormatDownloadList({row}));
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0].hit.extra, c.back) << c.kind << " " << c.extra;
  }
}

TEST(DownloadListFileTest, ByteLayout) {
  SavedTransfer row = Full(SearchHit::kGnutella, false, "a.mp3");
  row.hit.detail2 = "d2";
  row.hit.detail3 = "";
  row.hit.sizeKb = 300;
  row.hit.peerAddress = "1.2.3.4";
  row.hit.hash = "H";
  // clang-format off
  const std::string expected =
      "\x01\0\0\0"s        // count
      "\x05\0\0\0"s        // kind
      "\x05" "a.mp3"s      // name
      "\0"s                // location: not kept for Gnutella rows
      "\0"s                // detail 1
      "\x02" "d2"s         // detail 2
      "\0"s                // detail 3
      "\0"s                // detail 4
      "\x2c\x01\0\0"s      // size
      "\x07" "1.2.3.4"s    // peer address
      "\0\0"s              // speed, peer port
      "\x01" "H"s          // hash
      "\0"s                // extra
      "\x02" "no"s;        // state
  // clang-format on
  EXPECT_EQ(expected, FormatDownloadList({row}));
  row.running = true;
  EXPECT_TRUE(FormatDownloadList({row}).ends_with("\010continue"s));
}

TEST(DownloadListFileTest, CutAtEveryByteGivesTheRowsBeforeTheCut) {
  // Short names: every cut is parsed from the start, so a 70 KB name would make this quadratic.
  const Sample sample = Samples(false);
  const std::string bytes = FormatDownloadList(sample.rows);
  size_t lastCount = 0;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const DownloadListContents part = ParseDownloadList(std::string_view(bytes).substr(0, cut));
    ASSERT_FALSE(part.complete) << cut;
    ASSERT_LT(part.rows.size(), sample.expected.size()) << cut;
    ASSERT_GE(part.rows.size(), lastCount) << cut;
    lastCount = part.rows.size();
    for (size_t i = 0; i < part.rows.size(); ++i) ASSERT_EQ(sample.expected[i], part.rows[i]);
  }
  EXPECT_EQ(sample.expected.size() - 1, lastCount);
}

TEST(DownloadListFileTest, NonsenseEndsTheReading) {
  const std::string one = FormatDownloadList({Full(4, true, "a")}).substr(4);  // one row
  const std::string good = FormatDownloadList({Full(4, true, "a")});
  const auto count = [](uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
  };
  std::string badState = good;
  badState.replace(badState.size() - 9, 9, "\005maybe"s);
  std::string kind7 = good;
  kind7[4] = 7;
  std::string kindNegative = good;
  kindNegative.replace(4, 4, "\xff\xff\xff\xff"s);
  std::string wideName = good;
  wideName.replace(8, 2, "\xff\xfe\xff\x01\0a"s);  // the wide-string marker in place of "a"

  const struct {
    const char* name;
    std::string bytes;
    size_t rows;
  } cases[] = {
      {"empty file", "", 0},
      {"more rows counted than present", count(3) + one + one, 2},
      {"count of four billion", count(0xFFFFFFFFu) + one, 1},
      {"unknown state", count(2) + one + badState.substr(4), 1},
      {"kind above the torrents", count(2) + one + kind7.substr(4), 1},
      {"negative kind", kindNegative, 0},
      {"wide string", wideName, 0},
      {"bytes after the last row", good + "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadListContents contents = ParseDownloadList(c.bytes);
    EXPECT_FALSE(contents.complete);
    EXPECT_EQ(c.rows, contents.rows.size());
  }
}

TEST(DownloadListFileTest, FileOnDisk) {
  test::TempDir dir("dlist");
  const fs::path file = dir / kDownloadListName;
  const fs::path damaged = dir / (std::string(kDownloadListName) + ".damaged");

  // Missing: an empty list, nothing kept aside.
  DownloadListContents missing = ReadDownloadList(file);
  EXPECT_TRUE(missing.complete);
  EXPECT_TRUE(missing.rows.empty());
  EXPECT_FALSE(fs::exists(damaged));

  // Written whole, private, with no temporary file left beside it; written again over it.
  const Sample sample = Samples();
  ASSERT_TRUE(WriteDownloadList(file, {sample.rows[0]}));
  ASSERT_TRUE(WriteDownloadList(file, sample.rows));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  const DownloadListContents read = ReadDownloadList(file);
  EXPECT_TRUE(read.complete);
  EXPECT_EQ(sample.expected, read.rows);
  EXPECT_FALSE(fs::exists(damaged));

  // Damaged: the rows before the damage, and the file kept aside, replacing an older copy.
  const std::string bytes = Slurp(file);
  Put(damaged, "an older copy");
  for (size_t cut : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    Put(file, bytes.substr(0, cut));
    const DownloadListContents part = ReadDownloadList(file);
    EXPECT_FALSE(part.complete);
    EXPECT_EQ(
        std::vector<SavedTransfer>(sample.expected.begin(),
                                   sample.expected.begin() + static_cast<long>(part.rows.size())),
        part.rows);
    EXPECT_EQ(bytes.substr(0, cut), Slurp(damaged));
  }
}

}  // namespace
}  // namespace mirelune
