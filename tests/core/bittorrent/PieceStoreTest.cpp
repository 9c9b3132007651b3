// The piece store: index lines, slot arithmetic, storing and reading, loading after a crash, and
// the assembly of single- and multi-file torrents without ever leaving the download directory
// or overwriting a file, and full disks on either side (tmpfs of a few pages, root only).
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/FileUtil.h"
#include "support/PrivateTmpfs.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The marker keeps a missing file apart from an empty one in a failed comparison.
std::string Slurp(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }

TEST(PieceStoreTest, IndexLines) {
  struct Case {
    const char* text;
    std::vector<int32_t> order;
  };
  // Parsing stops at the first bad line and keeps what came before. Skipping just that line would
  // be wrong, because a line's position gives the piece's slot in the data file: every later piece
  // would be looked up at the wrong offset. A last line without its newline is dropped as well,
  // since its number may be incomplete.
  const Case cases[] = {
      {"index=2\nindex=0\nindex=1\n", {2, 0, 1}},
      {"", {}},
      {"index=2\nindex=0", {2}},             // a line cut short by a crash
      {"index=2\nindex=2\nindex=1\n", {2}},  // a repeated index
      {"index=2\nindex=9\nindex=1\n", {2}},  // out of range
      {"index=-1\n", {}},
      {"index=1\nfoo\nindex=0\n", {1}},
      {"index=\n", {}},
      {"index=99999999999999\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With a piece count of 4 the valid indexes are 0 to 3.
    EXPECT_EQ(c.order, PieceStore::ParseIndex(c.text, 4));
  }
}

TEST(PieceStoreTest, SlotArithmetic) {
  // Stored 2, 0, 1 (3 pieces, the last one short): piece 0 sits after the short last piece.
  EXPECT_EQ(0u + 10, PieceStore::OffsetInData({2, 0, 1}, 0, 100, 3, 10));
  // Piece 1 comes after the 10-byte last piece and one full piece: 10 + 100 = 110.
  EXPECT_EQ(110u, PieceStore::OffsetInData({2, 0, 1}, 1, 100, 3, 10));
  EXPECT_EQ(0u, PieceStore::OffsetInData({2, 0, 1}, 2, 100, 3, 10));
  // 4 pieces stored 1, 3, 0: piece 0 at one piece length plus the last piece's length.
  EXPECT_EQ(100u + 30, PieceStore::OffsetInData({1, 3, 0}, 0, 100, 4, 30));
  // The short piece only shifts what is stored after it; its own offset is the one full piece
  // before it.
  EXPECT_EQ(100u, PieceStore::OffsetInData({1, 3, 0}, 3, 100, 4, 30));
}

// Gives each test its own directory and a store configured on two files in it. A restart is played
// by configuring another PieceStore on the same paths.
class PieceStoreFiles : public ::testing::Test {
 protected:
  // 3 pieces of 100 bytes, the last of 10.
  void SetUp() override {
    content_ = Content(210);
    store_.Configure(dir_ / "x.BT", dir_ / "x.nfo", 3, 100, 10);
  }
  // substr stops at the end of the content, so Piece(2) is the 10 remaining bytes. An index above
  // 2 starts past the end and throws.
  std::string Piece(int i) const { return content_.substr(static_cast<size_t>(i) * 100, 100); }
  // Compares with the known content in place of a hash. The lambda holds this, so it must not
  // outlive the fixture.
  PieceStore::Verifier Verify() const {
    return [this](int32_t i, std::string_view b) { return b == Piece(i); };
  }

  // Declared before store_ and so destroyed after it.
  TempDir dir_{"store"};
  std::string content_;
  PieceStore store_;
};

TEST_F(PieceStoreFiles, StoredPiecesReadBackAndReloadInTheirOrder) {
  // Storing the short piece first puts piece 0 at offset 10, so reading by index times piece
  // length would return wrong bytes.
  ASSERT_TRUE(store_.Store(2, Piece(2)));
  ASSERT_TRUE(store_.Store(0, Piece(0)));
  EXPECT_FALSE(store_.Store(0, Piece(0)));  // already stored
  EXPECT_FALSE(store_.Store(1, "short"));   // wrong length
  EXPECT_FALSE(store_.Store(3, Piece(2)));  // no such piece
  EXPECT_EQ("index=2\nindex=0\n", Slurp(dir_ / "x.nfo"));
  EXPECT_EQ(Piece(2) + Piece(0), Slurp(dir_ / "x.BT"));
  char buffer[100];
  // The offset counts from the start of the piece, wherever its slot is: 90 + 10 ends exactly at
  // byte 100, while 95 + 10 would run into the next slot.
  ASSERT_TRUE(store_.Read(0, 90, buffer, 10));
  EXPECT_EQ(Piece(0).substr(90), std::string(buffer, 10));
  EXPECT_FALSE(store_.Read(0, 95, buffer, 10));  // runs past the piece
  EXPECT_FALSE(store_.Read(1, 0, buffer, 10));   // not stored

  PieceStore again;
  again.Configure(dir_ / "x.BT", dir_ / "x.nfo", 3, 100, 10);
  // Load returns the bytes kept, here 10 + 100, not the number of pieces.
  EXPECT_EQ(110u, again.Load(Verify()));
  EXPECT_EQ((std::vector<int32_t>{2, 0}), again.Order());
  EXPECT_TRUE(again.Has(0));
  EXPECT_FALSE(again.Has(1));
}

TEST_F(PieceStoreFiles, LoadCutsWhatACrashOrCorruptionLeftBehind) {
  struct Case {
    const char* what;
    std::string index;
    std::string data;
    std::vector<int32_t> kept;
  };
  std::string bad = Piece(1);
  // One flipped bit leaves the length right, so only the verifier can notice it.
  bad[5] ^= 1;
  const Case cases[] = {
      {"data of the last piece cut short",
       "index=0\nindex=1\n",
       Piece(0) + Piece(1).substr(0, 50),
       {0}},
      {"data written, index line not", "index=0\n", Piece(0) + Piece(1), {0}},
      {"half an index line", "index=0\nind", Piece(0) + Piece(1), {0}},
      {"a piece that fails its check drops it and what follows",
       "index=0\nindex=1\nindex=2\n",
       Piece(0) + bad + Piece(2).substr(0, 10),
       {0}},
      {"no index file", "", Piece(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The index of the previous case would otherwise still be there for the case that has none.
    fs::remove(dir_ / "x.nfo");
    if (!c.index.empty()) {
      ASSERT_TRUE(WriteFileAtomic(dir_ / "x.nfo", c.index));
    }
    ASSERT_TRUE(WriteFileAtomic(dir_ / "x.BT", c.data));
    PieceStore s;
    s.Configure(dir_ / "x.BT", dir_ / "x.nfo", 3, 100, 10);
    uint64_t stored = s.Load(Verify());
    EXPECT_EQ(c.kept, s.Order());
    // No case keeps the short piece 2, so each kept piece counts 100 bytes.
    EXPECT_EQ(100u * c.kept.size(), stored);
    if (!c.index.empty()) {
      // Both files must be cut to the same pieces. New pieces go to the end of each, so a leftover
      // tail in the data would put the next piece at an offset its index line does not give.
      EXPECT_EQ(stored, fs::file_size(dir_ / "x.BT"));
      std::string lines;
      for (int32_t i : c.kept) lines += "index=" + std::to_string(i) + "\n";
      EXPECT_EQ(lines, Slurp(dir_ / "x.nfo"));
    }
  }
}

TEST_F(PieceStoreFiles, SingleFileAssemblyInIndexOrderNeverOverwrites) {
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(TorrentBytes("http://t/a", InfoDict("song.mp3", content_, 100))));
  ASSERT_TRUE(store_.Store(2, Piece(2)));
  ASSERT_TRUE(store_.Store(0, Piece(0)));
  ASSERT_TRUE(store_.Store(1, Piece(1)));
  fs::path out = dir_ / "done";
  fs::create_directories(out);
  ASSERT_TRUE(WriteFileAtomic(out / "song.mp3", "mine"));
  std::vector<fs::path> written;
  ASSERT_TRUE(store_.Assemble(meta, out, &written));
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ(out / "song 1.mp3", written[0]);
  EXPECT_EQ(content_, Slurp(written[0]));
  EXPECT_EQ("mine", Slurp(out / "song.mp3"));
  EXPECT_FALSE(fs::exists(dir_ / "x.BT"));
  EXPECT_FALSE(fs::exists(dir_ / "x.nfo"));
}

TEST_F(PieceStoreFiles, PiecesStoredInOrderBecomeTheFileWithoutOverwriting) {
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(TorrentBytes("http://t/a", InfoDict("song.mp3", content_, 100))));
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(store_.Store(i, content_.substr(i * 100, 100)));
  fs::path out = dir_ / "done";
  fs::create_directories(out);
  ASSERT_TRUE(WriteFileAtomic(out / "song.mp3", "mine"));
  std::vector<fs::path> written;
  ASSERT_TRUE(store_.Assemble(meta, out, &written));
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ(out / "song 1.mp3", written[0]);
  EXPECT_EQ(content_, Slurp(written[0]));
  EXPECT_EQ("mine", Slurp(out / "song.mp3"));
  EXPECT_FALSE(fs::exists(dir_ / "x.BT"));
  EXPECT_FALSE(fs::exists(dir_ / "x.nfo"));
}

TEST(PieceStoreAssemblyTest, FilesAcrossPieceBoundaries) {
  // Files of 3 and 5 bytes with pieces of 4: bytes 0-2 to the first, 3-7 to the second.
  TempDir dir("assembly");
  std::vector<FileSpec> files = {{{"a"}, "abc"}, {{"b"}, "defgh"}};
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(TorrentBytes("http://t/a", InfoDict("n", Concat(files), 4, files))));
  PieceStore store;
  store.Configure(dir / "n.BT", dir / "n.nfo", 2, 4, 4);
  // The store holds "efghabcd", so file b takes its "d" from offset 7 and then "efgh" from offset
  // 0.
  ASSERT_TRUE(store.Store(1, "efgh"));
  ASSERT_TRUE(store.Store(0, "abcd"));
  std::vector<fs::path> written;
  // The out directory does not exist yet; Assemble has to create it.
  ASSERT_TRUE(store.Assemble(meta, dir / "out", &written));
  EXPECT_EQ("abc", Slurp(dir / "out" / "a"));
  EXPECT_EQ("defgh", Slurp(dir / "out" / "b"));
}

TEST(PieceStoreAssemblyTest, HostileNamesStayInsideTheDownloadDirectory) {
  TempDir dir("hostile");
  std::vector<FileSpec> files = {{{"..", "..", "escape.txt"}, "one"},
                                 {{"/etc", "passwd"}, "two"},
                                 {{"sub", "deeper", "c.txt"}, "three"},
                                 {{"sub", "deeper", "c.txt"}, "four"},  // the same path again
                                 {{"empty"}, ""},
                                 {{"link", "x"}, "five"}};
  TorrentMetainfo meta;
  std::string all = Concat(files);
  ASSERT_TRUE(meta.Parse(TorrentBytes("http://t/a", InfoDict("n", all, 8, files))));
  ASSERT_TRUE(meta.Usable());
  fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directory_symlink(dir.path(), out / "link");  // a link must not be followed
  PieceStore store;
  store.Configure(dir / "n.BT", dir / "n.nfo", meta.PieceCount(), 8, meta.LastPieceLength());
  for (int32_t i = 0; i < meta.PieceCount(); ++i)
    ASSERT_TRUE(store.Store(i, all.substr(static_cast<size_t>(i) * 8, 8)));
  std::vector<fs::path> written;
  ASSERT_TRUE(store.Assemble(meta, out, &written));
  ASSERT_EQ(6u, written.size());
  std::string outText = out.string() + "/";
  for (const fs::path& p : written) {
    EXPECT_EQ(0u, p.string().find(outText)) << p;
    EXPECT_EQ(std::string::npos, p.string().find("/../")) << p;
  }
  EXPECT_EQ("one", Slurp(out / "_" / "_" / "escape.txt"));
  EXPECT_EQ("two", Slurp(out / "_etc" / "passwd"));
  EXPECT_EQ("three", Slurp(out / "sub" / "deeper" / "c.txt"));
  EXPECT_EQ("four", Slurp(out / "sub" / "deeper" / "c 1.txt"));
  EXPECT_EQ("", Slurp(out / "empty"));
  EXPECT_EQ("five", Slurp(out / "link 1" / "x"));
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// Everything under dir, as "relative path" (files with their bytes' length).
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().lexically_relative(dir).string();
    if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
    out.insert(line);
  }
  return out;
}

TEST(PieceStoreDiskFullTest, APieceTheDiskRefusesLeavesTheStoreAsItWas) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  // 600 pieces of 24 bytes. The file on one page of tmpfs fills up first: the data file after
  // 170 pieces (the 171st only partly written), or the index in the middle of a line.
  const std::string content = Content(600 * 24, 9);
  auto piece = [&](int32_t i) { return content.substr(static_cast<size_t>(i) * 24, 24); };
  for (const bool indexOnTheFullDisk : {true, false}) {
    SCOPED_TRACE(indexOnTheFullDisk ? "index file full" : "data file full");
    TempDir dir("full");
    TmpfsMount tiny(dir / "tiny", 4096);
    ASSERT_EQ("", tiny.Error());
    const fs::path data = (indexOnTheFullDisk ? dir.path() : tiny.Dir()) / "x.BT";
    const fs::path index = (indexOnTheFullDisk ? tiny.Dir() : dir.path()) / "x.nfo";
    PieceStore store;
    store.Configure(data, index, 600, 24, 24);
    int32_t refused = -1;
    for (int32_t i = 0; i < 600 && refused < 0; ++i) {
      if (!store.Store(i, piece(i))) refused = i;
    }
    ASSERT_GT(refused, 0);
    EXPECT_TRUE(store.DiskFull());
    EXPECT_NE(std::string::npos, store.Error().find("No space left on device")) << store.Error();
    EXPECT_NE(std::string::npos, store.Error().find((indexOnTheFullDisk ? index : data).string()));
    EXPECT_FALSE(store.Has(refused));
    // Again refused while full, then room comes back and the rest goes in.
    EXPECT_FALSE(store.Store(refused, piece(refused)));
    ASSERT_EQ("", tiny.Resize(1 << 20));
    for (int32_t i = refused; i < 600; ++i) ASSERT_TRUE(store.Store(i, piece(i))) << i;
    EXPECT_EQ("", store.Error());
    store.CloseFiles();
    PieceStore again;
    again.Configure(data, index, 600, 24, 24);
    EXPECT_EQ(content.size(),
              again.Load([&](int32_t i, std::string_view b) { return b == piece(i); }));
    EXPECT_EQ(600u, again.Order().size());
  }
}

TEST(PieceStoreDiskFullTest, AFullDownloadDirectoryKeepsEveryPieceAndNoShortFile) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  // The download directory, another file system of 8 pages: "a" fits, "b" does not.
  const std::vector<FileSpec> files = {
      {{"a"}, Content(20000, 1)}, {{"b"}, Content(40000, 2)}, {{"c"}, Content(3000, 3)}};
  const std::string all = Concat(files);
  struct Case {
    const char* what;
    bool multi;
    bool inOrder;
    std::set<std::string> left;  // in the download directory after the failure
  };
  const Case cases[] = {
      {"multi-file, pieces out of order", true, false, {"n", "n/a 20000"}},
      {"single file stored in order (linked on one file system)", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("fullout");
    TmpfsMount out(dir / "out", 8 * 4096);
    ASSERT_EQ("", out.Error());
    TorrentMetainfo meta;
    const std::string content = c.multi ? all : files[1].content;
    ASSERT_TRUE(meta.Parse(TorrentBytes(
        "http://t/a", c.multi ? InfoDict("n", all, 1024, files) : InfoDict("b", content, 1024))));
    PieceStore store;
    store.Configure(dir / "n.BT", dir / "n.nfo", meta.PieceCount(), 1024, meta.LastPieceLength());
    for (int32_t k = 0; k < meta.PieceCount(); ++k) {
      const int32_t i = c.inOrder ? k : meta.PieceCount() - 1 - k;
      ASSERT_TRUE(store.Store(i, content.substr(static_cast<size_t>(i) * 1024,
                                                static_cast<size_t>(meta.PieceLengthOf(i)))));
    }
    std::vector<fs::path> written;
    EXPECT_FALSE(store.Assemble(meta, out.Dir(), &written, true));
    EXPECT_TRUE(written.empty());
    EXPECT_NE(std::string::npos, store.Error().find("No space left on device")) << store.Error();
    // Only whole files have their names; no moving copy is left.
    EXPECT_EQ(c.left, Tree(out.Dir()));
    EXPECT_EQ(content.size(), fs::file_size(dir / "n.BT"));

    // Room again: the file written before is taken as it is, the rest follows.
    ASSERT_EQ("", out.Resize(1 << 20));
    ASSERT_TRUE(store.Assemble(meta, out.Dir(), &written, true)) << store.Error();
    if (c.multi) {
      EXPECT_EQ(written, (std::vector<fs::path>{out.Dir() / "n" / "a", out.Dir() / "n" / "b",
                                                out.Dir() / "n" / "c"}));
      for (size_t f = 0; f < files.size(); ++f)
        EXPECT_TRUE(files[f].content == Slurp(written[f])) << f;
    } else {
      ASSERT_EQ(written, std::vector<fs::path>{out.Dir() / "b"});
      EXPECT_TRUE(content == Slurp(written[0]));
    }
    EXPECT_EQ(written.size() + (c.multi ? 1 : 0), Tree(out.Dir()).size());
    EXPECT_FALSE(fs::exists(dir / "n.BT"));
  }
}

TEST(SafeFileNameTest, Names) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"a.txt", "a.txt"},
                        {"..", "_"},
                        {".", "_"},
                        {"", "_"},
                        {"a/b\\c", "a_b_c"},
                        {"x\ny\x7f", "x_y_"},
                        {"bell\x07"
                         "esc\x1b[31m",
                         "bell_esc_[31m"},
                        {"c1\xc2\x9b"
                         "2J",
                         "c1_2J"},
                        {"\xe2\x80\xaegpj.exe", "_gpj.exe"},  // reads "exe.jpg" as it is
                        {"a\xe2\x81\xa6"
                         "b\xe2\x80\x8f"
                         "c",
                         "a_b_c"},
                        {".hidden", "_.hidden"},
                        {"...", "_"},
                        {"film.avi..", "film.avi"},
                        {"film.avi . ", "film.avi"},
                        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
                        {std::string(300, 'n'), std::string(255, 'n')}};
  for (const Case& c : cases) EXPECT_EQ(c.out, SafeFileName::Sanitize(c.in)) << c.in;
  // A cut never splits a UTF-8 character: 127 two-byte characters and a half would be 255.
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "\xc3\xa9";
  EXPECT_EQ(254u, SafeFileName::Sanitize(utf8).size());
}

TEST(SafeFileNameTest, NamesWithAnExtensionAlwaysFit) {
  // Names with room for the extension keep it as they always did.
  EXPECT_EQ("a.bin.BT", SafeFileName::WithExtension("a.bin", ".BT"));
  EXPECT_EQ("a_b.nfo", SafeFileName::WithExtension("a/b", ".nfo"));
  EXPECT_EQ(std::string(252, 'n') + ".BT",
            SafeFileName::WithExtension(std::string(252, 'n'), ".BT"));
  // Longer ones are cut to 255 bytes, end in the extension and differ where the names differ,
  // even beyond the 255 bytes a name is cut to.
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "\xc3\xa9";
  // The first name is just too long, as 253 + 4 is 257. Those ending in 1 and 2 differ only at
  // byte 256, so cutting alone would make them equal and two torrents would share their files.
  const std::string names[] = {std::string(253, 'n'),       std::string(255, 'n'),
                               std::string(255, 'n') + "1", std::string(255, 'n') + "2",
                               std::string(254, 'n') + "m", utf8};
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string fitted = SafeFileName::WithExtension(name, ".nfo");
    SCOPED_TRACE(fitted);
    EXPECT_LE(fitted.size(), 255u);
    // The lower bound allows for a few bytes lost when a cut backs up to a whole character, but no
    // more.
    EXPECT_GE(fitted.size(), 250u);
    EXPECT_TRUE(fitted.ends_with(".nfo"));
    // A fitted name passes through Sanitize unchanged, so cleaning it again still leads to the
    // same file.
    EXPECT_EQ(fitted, SafeFileName::Sanitize(fitted));
    EXPECT_EQ(fitted, SafeFileName::WithExtension(name, ".nfo"));  // the same on every start
    // insert reports false for a name already seen, which is how a collision shows.
    EXPECT_TRUE(seen.insert(fitted).second);
  }
  // The cut keeps whole characters: the stem before "~" ends in a complete "\xc3\xa9".
  const std::string fitted = SafeFileName::WithExtension(utf8, ".BT");
  const size_t mark = fitted.rfind('~');
  ASSERT_NE(std::string::npos, mark);
  // Each character here takes two bytes, so an odd position would mean half of one was left before
  // the mark.
  EXPECT_EQ(0u, mark % 2);
  EXPECT_EQ(utf8.substr(0, mark), fitted.substr(0, mark));
}

}  // namespace
}  // namespace mirelune
