// Skipping files of a multi-file torrent and the folder named after it: where files land, which
// pieces are fetched, when the torrent is complete, what the store keeps, what survives a
// restart and the node's torrentfiles / torrentfile commands.
#include <gtest/gtest.h>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/FileSelection.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Stands in a marker for a file that can't be read, so that comparing with "" tells an empty file
// from an absent one.
std::string Slurp(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }

// With no files given this builds a single-file torrent of 40 bytes; otherwise the payload is the
// files' contents laid end to end. Parsing is checked with EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value.
TorrentMetainfo Parsed(const std::string& name, const std::vector<FileSpec>& files,
                       int32_t pieceLength) {
  TorrentMetainfo meta;
  EXPECT_TRUE(meta.Parse(TorrentBytes(
      "http://t/a", files.empty() ? InfoDict(name, Content(40), pieceLength)
                                  : InfoDict(name, Concat(files), pieceLength, files))));
  return meta;
}

TEST(FileSelectionTest, LayoutWithAndWithoutTheTorrentsFolder) {
  // The last two entries are the awkward ones: path parts that climb out of the folder, and parts
  // with a separator inside them. Each part must stay one level, so ".." turns into "_" and "x/y"
  // into "x_y".
  const std::vector<FileSpec> files = {{{"a.txt"}, "1"},
                                       {{"sub", "deeper", "b.txt"}, "2"},
                                       {{"..", "..", "escape"}, "3"},
                                       {{"x/y", "\\z"}, "4"}};
  // An empty files list means a single-file torrent, where name is the file's own name. The
  // expected paths are relative and in the torrent's file order.
  struct Case {
    const char* what;
    std::string name;
    std::vector<FileSpec> files;
    bool folder;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"multi-file in its folder",
       "album",
       files,
       true,
       {"album/a.txt", "album/sub/deeper/b.txt", "album/_/_/escape", "album/x_y/_z"}},
      {"multi-file flat",
       "album",
       files,
       false,
       {"a.txt", "sub/deeper/b.txt", "_/_/escape", "x_y/_z"}},
      {"a hostile torrent name is one level",
       "../../up",
       files,
       true,
       {"_.._.._up/a.txt", "_.._.._up/sub/deeper/b.txt", "_.._.._up/_/_/escape",
        "_.._.._up/x_y/_z"}},
      {"a torrent named \"..\"", "..", {{{"f"}, "1"}}, true, {"_/f"}},
      {"single-file ignores the folder", "song/x.mp3", {}, true, {"song_x.mp3"}},
      {"single-file flat", "song.mp3", {}, false, {"song.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const fs::path& p : FileSelection::Layout(Parsed(c.name, c.files, 16), c.folder)) {
      EXPECT_FALSE(p.is_absolute());
      // Iterating a path gives whole components, so "_.._.._up" passes although it contains dots;
      // only a component that is exactly ".." would climb.
      for (const fs::path& part : p) EXPECT_NE("..", part.string());
      // The generic form uses forward slashes on every platform, which lets one table of expected
      // paths serve them all.
      got.push_back(p.generic_string());
    }
    EXPECT_EQ(c.paths, got);
  }
}

// Files of 20, 30, 0 and 14 bytes with pieces of 16: piece 1 straddles a and b, piece 3 b and
// d, and c is empty at byte 50.
const std::vector<FileSpec> kFiles = {
    {{"a"}, Content(20, 1)}, {{"b"}, Content(30, 2)}, {{"c"}, ""}, {{"d"}, Content(14, 3)}};

TEST(FileSelectionTest, WantedPiecesFollowTheFilesTheyHold) {
  const TorrentMetainfo meta = Parsed("n", kFiles, 16);
  // 20 + 30 + 0 + 14 = 64 bytes, exactly four full pieces of 16.
  ASSERT_EQ(4, meta.PieceCount());
  struct Case {
    std::vector<size_t> skipped;
    std::vector<bool> pieces;
  };
  // A piece is wanted as soon as one wanted file has a byte in it. With a and d skipped only piece
  // 0 drops out, since pieces 1 to 3 all carry bytes of b. With only c left, no piece is needed at
  // all.
  const Case cases[] = {
      {{}, {true, true, true, true}},
      {{1}, {true, true, false, true}},  // b skipped: pieces 1 and 3 still hold a and d
      {{0, 3}, {false, true, true, true}},
      {{0, 1, 3}, {false, false, false, false}},
      {{0, 1, 2, 3}, {false, false, false, false}},
      {{2}, {true, true, true, true}},  // an empty file holds no piece
  };
  for (const Case& c : cases) {
    FileSelection s;
    s.Reset(meta);
    for (size_t f : c.skipped) ASSERT_TRUE(s.SetWanted(f, false));
    EXPECT_EQ(c.pieces, s.WantedPieces()) << ::testing::PrintToString(c.skipped);
    // AllWanted goes by files, not pieces: skipping the empty c leaves all four pieces wanted, yet
    // AllWanted must be false.
    EXPECT_EQ(c.skipped.empty(), s.AllWanted());
  }
  FileSelection s;
  s.Reset(meta);
  // Indexes just past either end are refused with false: files and pieces both run from 0 to 3
  // here.
  EXPECT_FALSE(s.SetWanted(4, false));
  EXPECT_FALSE(s.PieceWanted(-1));
  EXPECT_FALSE(s.PieceWanted(4));
  // Bytes done per file with pieces 0 and 3 had: a has 16 of 20, b 2 of 30, d all 14.
  auto has = [](int32_t p) { return p == 0 || p == 3; };
  EXPECT_EQ(16u, s.BytesDone(0, has));
  // b covers bytes 20 to 49, so what it has from piece 3 (bytes 48 to 63) is bytes 48 and 49.
  EXPECT_EQ(2u, s.BytesDone(1, has));
  EXPECT_EQ(0u, s.BytesDone(2, has));
  EXPECT_EQ(14u, s.BytesDone(3, has));
}

TEST(FileSelectionTest, StateTextRoundTripsAndSkipsWhatItCannotUse) {
  const TorrentMetainfo meta = Parsed("n", kFiles, 16);
  FileSelection s;
  s.Reset(meta);
  s.SetWanted(1, false);
  s.SetWanted(2, false);
  // A tab separates index and path in the state text, as the junk text below shows, so a tab
  // within the path must not be taken for a second separator.
  s.SetWritten(0, "/dl/n/a with\ttab");
  FileSelection back;
  // The text names files by index alone, so it is read into a selection already Reset with the
  // same torrent.
  back.Reset(meta);
  back.Parse(s.Serialize());
  EXPECT_FALSE(back.Wanted(1));
  EXPECT_FALSE(back.Wanted(2));
  EXPECT_TRUE(back.Wanted(3));
  EXPECT_EQ(fs::path("/dl/n/a with\ttab"), back.Written(0));
  EXPECT_EQ(s.WantedPieces(), back.WantedPieces());

  FileSelection junk;
  junk.Reset(meta);
  // Each entry fails in its own way: 4 and 9 are past the last file, -1 and x are no index,
  // "written=1" has no path, one skip is blank and one key is unknown. A bad line is passed over
  // without spoiling the rest.
  junk.Parse("skip=4\nskip=-1\nskip=x\nwritten=9\t/p\nwritten=1\nskip=\nother\nskip=3");
  EXPECT_TRUE(junk.AllWanted());  // "skip=3" lacks its newline: cut short
  EXPECT_TRUE(junk.Written(1).empty());
}

TEST(FileSelectionTest, AssemblyWritesOnlyChosenFilesAndNeedsTheirPieces) {
  TempDir dir("chosen");
  const TorrentMetainfo meta = Parsed("n", kFiles, 16);
  const std::string all = Concat(kFiles);
  PieceStore store;
  store.Configure(dir / "n.BT", dir / "n.nfo", 4, 16, meta.LastPieceLength());
  // Pieces go in out of order, and each is placed by its index. After this a has 16 of its 20
  // bytes and d has all 14.
  for (int32_t i : {3, 0}) ASSERT_TRUE(store.Store(i, all.substr(static_cast<size_t>(i) * 16, 16)));
  const auto layout = FileSelection::Layout(meta, true);
  std::vector<fs::path> written;
  // a needs piece 1 as well.
  EXPECT_FALSE(
      store.AssembleFiles(meta, dir / "out", layout, {true, false, false, true}, &written));
  // The refused call must not leave a partial a at its final path.
  EXPECT_FALSE(fs::exists(dir / "out" / "n" / "a"));
  ASSERT_TRUE(store.Store(1, all.substr(16, 16)));
  // Piece 2 is still absent, which doesn't matter because only b has bytes there. c needs no piece
  // and is created empty.
  ASSERT_TRUE(store.AssembleFiles(meta, dir / "out", layout, {true, false, true, true}, &written));
  EXPECT_EQ(kFiles[0].content, Slurp(dir / "out" / "n" / "a"));
  EXPECT_EQ("", Slurp(dir / "out" / "n" / "c"));
  EXPECT_EQ(kFiles[3].content, Slurp(dir / "out" / "n" / "d"));
  EXPECT_FALSE(fs::exists(dir / "out" / "n" / "b"));
  // The result has one entry per file in torrent order, with an empty path for a file that wasn't
  // written. The failed call above was given the same vector, and nothing from it may be left
  // over.
  EXPECT_EQ((std::vector<fs::path>{
                dir / "out" / "n" / "a", {}, dir / "out" / "n" / "c", dir / "out" / "n" / "d"}),
            written);
  // The store stays: the skipped bytes of pieces 1 and 3 are only there.
  EXPECT_TRUE(store.Has(1));
  char b[2];
  ASSERT_TRUE(store.Read(3, 0, b, 2));
  // b's last two bytes are its offsets 28 and 29, which open piece 3 ahead of d.
  EXPECT_EQ(kFiles[1].content.substr(28, 2), std::string(b, 2));
}

// Holds the album torrent and a temporary directory that several lists can use in turn, which is
// how a restart is played out. Tests make their lists as locals, so the lists are destroyed before
// the loop_ and dir_ they were built with.
class SkippedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The announce address is on the loopback interface, so no tracker outside this machine is
    // contacted.
    ASSERT_TRUE(WriteFileAtomic(
        dir_ / "album.torrent",
        TorrentBytes("http://127.0.0.1:1/announce", InfoDict("album", all_, 16, kFiles))));
  }
  // Every call builds a new list over the same directory, so it finds on disk what an earlier one
  // left there. The folder argument decides whether files land in downloads/album or directly in
  // downloads.
  std::unique_ptr<TorrentList> MakeList(bool folder = true) {
    auto list = std::make_unique<TorrentList>(
        loop_, dir_.path(), [] { return ProxyCode{}; },
        [this] { return (dir_ / "downloads").string(); });
    list->SetListenPort(0);
    list->SetTorrentFolder(folder);
    list->SetSeedLimits({0, 0});
    return list;
  }
  // Hands the control the correct bytes of one piece directly, with no peer involved; this is how
  // the tests make a download advance.
  void Verify(CBTControl* t, int32_t index) {
    t->PieceVerified(all_.data() + static_cast<size_t>(index) * 16, t->Meta().PieceLengthOf(index),
                     index);
  }
  fs::path Temp() const { return dir_ / TorrentList::kTemporaryDirectoryName; }
  // The album as a job of the list knows it after a restart: by its info hash.
  TorrentKey Album(int job) const {
    TorrentMetainfo meta;
    EXPECT_TRUE(meta.Parse(ReadFile(dir_ / "album.torrent").value_or("")));
    return {job, ToHex(meta.InfoHash().data(), meta.InfoHash().size()), "album"};
  }
  // Right only for lists made with the folder turned on; without it the files are directly in
  // downloads.
  fs::path Out() const { return dir_ / "downloads" / "album"; }

  const std::string all_ = Concat(kFiles);
  EventLoop loop_;
  TempDir dir_{"skipped"};
};

TEST_F(SkippedFilesTest, CompleteWhenTheWantedFilesAreAndTheChoiceSurvivesARestart) {
  {
    // The inner scope destroys this list before the next one opens the same directory, as a real
    // restart would.
    auto list = MakeList();
    ASSERT_EQ(0, list->StartTorrent(dir_ / "album.torrent").result);
    CBTControl* t = list->Find("album");
    ASSERT_TRUE(t->SetFileWanted(1, false));
    EXPECT_FALSE(t->PieceWanted(2)) << "only b's bytes: never fetched";
    EXPECT_TRUE(t->PieceWanted(1)) << "a's end and b's start: fetched";
    // Bytes left are counted in whole pieces: 0, 1 and 3 make 48, although the wanted files a and
    // d hold only 34 bytes.
    EXPECT_EQ(48u, t->BytesLeft());
    EXPECT_EQ(3, t->PiecesToFetch());
    for (int32_t i : {3, 0}) Verify(t, i);
    // a's last four bytes, 16 to 19, are in piece 1.
    EXPECT_FALSE(t->Complete());
    EXPECT_EQ(16u, t->BytesLeft());
    EXPECT_EQ(1, t->PiecesToFetch());
  }
  // After a restart the choice holds: piece 1 completes it.
  auto list = MakeList();
  ASSERT_TRUE(list->ResumeTorrent(Album(1), nullptr));
  CBTControl* t = list->Find("album");
  ASSERT_NE(nullptr, t);
  EXPECT_FALSE(t->Files()[1].wanted);
  // Pieces 3 and 0 are found again from what the first list stored on disk.
  EXPECT_EQ(2, t->PiecesHad());
  Verify(t, 1);
  ASSERT_TRUE(t->Complete());
  EXPECT_TRUE(t->Assembled());
  EXPECT_EQ("over", t->ProgressText());
  EXPECT_EQ(0u, t->BytesLeft());
  EXPECT_EQ(kFiles[0].content, Slurp(Out() / "a"));
  EXPECT_EQ(kFiles[3].content, Slurp(Out() / "d"));
  EXPECT_TRUE(fs::exists(Out() / "c"));
  EXPECT_FALSE(fs::exists(Out() / "b"));
  // The store and the torrent file stay for the skipped bytes and a later change.
  EXPECT_TRUE(fs::exists(t->DataPath()));
  EXPECT_TRUE(fs::exists(Temp() / (Album(1).infoHash + ".torrent")));

  const std::vector<TorrentFileInfo> files = t->Files();
  ASSERT_EQ(4u, files.size());
  // b is skipped but still reports what its neighbours' pieces brought along: bytes 20 to 31 from
  // piece 1 and 48 to 49 from piece 3, so 12 + 2 = 14 of 30.
  const std::pair<std::string, uint64_t> shown[] = {
      {"album/a", 20}, {"album/b", 14}, {"album/c", 0}, {"album/d", 14}};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(shown[i].first, files[i].path);
    EXPECT_EQ(kFiles[i].content.size(), files[i].length);
    EXPECT_EQ(shown[i].second, files[i].done) << i;
  }

  // Another restart finds it complete and writes nothing twice.
  list = MakeList();
  // Assigning the new list destroyed the old one and left t dangling, so the control is looked up
  // afresh.
  ASSERT_TRUE(list->ResumeTorrent(Album(1), nullptr));
  EXPECT_TRUE(list->Find("album")->Complete());
  // A second copy of a would show up as "a 1" beside the first.
  EXPECT_FALSE(fs::exists(Out() / "a 1"));
}

TEST_F(SkippedFilesTest, ChangingTheChoiceAfterTheEnd) {
  auto list = MakeList(false);
  ASSERT_EQ(0, list->StartTorrent(dir_ / "album.torrent").result);
  ASSERT_TRUE(list->ResumeTorrent(4, "album", nullptr));
  CBTControl* t = list->Find("album");
  // With a and d off, b and the empty c are wanted, which takes pieces 1, 2 and 3.
  ASSERT_TRUE(t->SetFileWanted(0, false));
  ASSERT_TRUE(t->SetFileWanted(3, false));
  for (int32_t i : {1, 2}) Verify(t, i);
  EXPECT_FALSE(t->Complete()) << "piece 3 holds b's last two bytes";
  // Turning b off as well leaves nothing missing: complete at once, nothing to write but c.
  ASSERT_TRUE(t->SetFileWanted(1, false));
  EXPECT_TRUE(t->Complete());
  // c is written from within SetFileWanted, as no further piece arrives to trigger it.
  EXPECT_TRUE(fs::exists(dir_ / "downloads" / "c"));
  // b back on: pieces 3 is missing, the torrent downloads again.
  ASSERT_TRUE(t->SetFileWanted(1, true));
  EXPECT_FALSE(t->Complete());
  EXPECT_FALSE(t->Assembled());
  EXPECT_TRUE(t->PieceWanted(3));
  Verify(t, 3);
  // Pieces 1 and 2 were kept while b was off, so piece 3 alone is enough to finish it.
  EXPECT_EQ(kFiles[1].content, Slurp(dir_ / "downloads" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "a"));
  // d's pieces are all here: it is written the moment it is wanted; a needs piece 0.
  ASSERT_TRUE(t->SetFileWanted(3, true));
  EXPECT_EQ(kFiles[3].content, Slurp(dir_ / "downloads" / "d"));
  // Bytes 16 to 19 of a came with piece 1; the first 16 are still missing.
  ASSERT_TRUE(t->SetFileWanted(0, true));
  EXPECT_FALSE(t->Complete());
  Verify(t, 0);
  EXPECT_EQ(kFiles[0].content, Slurp(dir_ / "downloads" / "a"));
  // Every file written once: the store, the torrent file and the choice are gone.
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "c 1"));
  // Unlike the test above, no file is skipped at the end, so nothing in the store is still needed.
  EXPECT_TRUE(fs::is_empty(Temp()));
}

// Padding between files: zeros in the pieces, never written, not listed, and not counted in the
// indexes a user skips files by. Both the whole assembly and the one file at a time.
TEST_F(SkippedFilesTest, PadFilesAreNeverWrittenNorListed) {
  const std::string a = Content(20, 5), b = Content(10, 6);
  // a ends at byte 19, the padding fills bytes 20 to 31 and b starts at 32, the first byte of
  // piece 2.
  const std::string all = a + std::string(12, '\0') + b;  // 42 bytes: pieces of 16, 16, 10
  // Builds one bencoded file record. Keys must be in sorted order (attr, length, path), and attr
  // is left out when empty; the closing "ee" ends the path list and then the dictionary.
  auto record = [](int64_t length, const std::vector<std::string>& path, const char* attr) {
    std::string out = "d";
    if (*attr != '\0') out += BStr("attr") + BStr(attr);
    out += BStr("length") + BInt(length) + BStr("path") + "l";
    for (const std::string& p : path) out += BStr(p);
    return out + "ee";
  };
  // Written by hand to give the records an attr. "p" marks padding, while b's "x" must not hide it
  // from the list.
  const std::string info = "d" + BStr("files") + "l" + record(20, {"a"}, "") +
                           record(12, {".pad", "12"}, "p") + record(10, {"b"}, "x") + "e" +
                           BStr("name") + BStr("padded") + BStr("piece length") + BInt(16) +
                           BStr("pieces") + BStr(PieceHashes(all, 16)) + "e";
  ASSERT_TRUE(
      WriteFileAtomic(dir_ / "padded.torrent", TorrentBytes("http://127.0.0.1:1/announce", info)));
  const fs::path out = dir_ / "downloads" / "padded";
  // The fixture's Verify reads from all_, so this torrent needs its own version. The last piece is
  // only 10 bytes long, which PieceLengthOf accounts for.
  auto verify = [&](CBTControl* t, int32_t index) {
    t->PieceVerified(all.data() + static_cast<size_t>(index) * 16, t->Meta().PieceLengthOf(index),
                     index);
  };
  for (bool skipFirst : {false, true}) {
    SCOPED_TRACE(skipFirst ? "b skipped, then wanted" : "everything at once");
    // Files left by the first round would otherwise satisfy the checks of the second.
    fs::remove_all(dir_ / "downloads");
    auto list = MakeList();
    ASSERT_EQ(0, list->StartTorrent(dir_ / "padded.torrent").result);
    CBTControl* t = list->Find("padded");
    ASSERT_NE(nullptr, t);
    const std::vector<TorrentFileInfo> files = t->Files();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("padded/a", files[0].path);
    EXPECT_EQ("padded/b", files[1].path);
    EXPECT_EQ(10u, files[1].length);
    EXPECT_FALSE(t->SetFileWanted(2, false)) << "two files shown";
    if (skipFirst) {
      // Index 1 here is the shown index, which passes over the padding record between a and b.
      ASSERT_TRUE(t->SetFileWanted(1, false));  // b, the third record
      EXPECT_FALSE(t->PieceWanted(2));
      // Piece 1 holds a's last four bytes followed by the 12 of padding, so it is needed even with
      // b off.
      EXPECT_TRUE(t->PieceWanted(1));
    }
    for (int32_t i : {0, 1}) verify(t, i);
    if (skipFirst) {
      ASSERT_TRUE(t->Complete());
      EXPECT_EQ(a, Slurp(out / "a"));
      EXPECT_FALSE(fs::exists(out / "b"));
      ASSERT_TRUE(t->SetFileWanted(1, true));
      EXPECT_FALSE(t->Complete());
    }
    // In the first round this piece completes the whole torrent; in the second a is already
    // written and only b remains.
    verify(t, 2);
    ASSERT_TRUE(t->Complete());
    EXPECT_TRUE(t->Assembled());
    EXPECT_EQ(a, Slurp(out / "a"));
    EXPECT_EQ(b, Slurp(out / "b"));
    EXPECT_FALSE(fs::exists(out / ".pad"));
    // Exactly two entries also rules out a second copy of a from the later assembly.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    // The next round starts the same torrent in the same directory and should not meet this
    // round's state.
    list->RemoveTorrent("padded");
  }
}

TEST_F(SkippedFilesTest, NodeCommands) {
  auto list = MakeList();
  auto run = [&](std::vector<std::string> words) {
    return TorrentCommands::Run(*list, words).value_or(std::vector<std::string>{"<none>"});
  };
  using Lines = std::vector<std::string>;
  ASSERT_EQ(Lines{"job\t1\talbum\t0"}, run({"torrent", (dir_ / "album.torrent").string()}));
  EXPECT_EQ(Lines{"torrentfile\t1\t1\toff"}, run({"torrentfile", "1", "1", "off"}));
  Verify(list->Find("album"), 0);
  // The fields are index, wanted flag, length, bytes done and path. Piece 0 gives a 16 of its 20
  // bytes, and the listing closes with "end".
  EXPECT_EQ((Lines{"file\t0\t1\t20\t16\talbum/a", "file\t1\t0\t30\t0\talbum/b",
                   "file\t2\t1\t0\t0\talbum/c", "file\t3\t1\t14\t0\talbum/d", "end"}),
            run({"torrentfiles", "1"}));
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // These run while job 1 is the only torrent, so job 2 is unknown. A well-formed index past the
  // end is answered with the file count, whereas "-1" isn't accepted as an index and gets the
  // usage line.
  const Case cases[] = {
      {{"torrentfiles", "2"}, "no torrent with job 2"},
      {{"torrentfile", "2", "0", "on"}, "no torrent with job 2"},
      {{"torrentfile", "1", "4", "on"}, "torrent 1 has no file 4 (4 files)"},
      {{"torrentfiles"}, "usage: torrentfiles JOB"},
      {{"torrentfiles", "x"}, "usage: torrentfiles JOB"},
      {{"torrentfile", "1", "0"}, "usage: torrentfile JOB INDEX on|off"},
      {{"torrentfile", "1", "-1", "on"}, "usage: torrentfile JOB INDEX on|off"},
      {{"torrentfile", "1", "0", "yes"}, "usage: torrentfile JOB INDEX on|off"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines{"error\t" + c.error}, run(c.words)) << c.error;

  // Files skipped from the start.
  ASSERT_TRUE(WriteFileAtomic(
      dir_ / "other.torrent",
      TorrentBytes("http://127.0.0.1:1/announce", InfoDict("other", all_, 16, kFiles))));
  const std::string other = (dir_ / "other.torrent").string();
  // The trailing comma leaves an empty index, which refuses the whole command. No job number is
  // used up: the next start still gets 2.
  EXPECT_EQ(Lines{"error\tusage: torrent PATH [--skip INDEX,INDEX...]"},
            run({"torrent", other, "--skip", "1,"}));
  // Skipped indexes may come in any order.
  ASSERT_EQ(Lines{"job\t2\tother\t0"}, run({"torrent", other, "--skip", "3,1"}));
  EXPECT_EQ((Lines{"file\t0\t1\t20\t0\tother/a", "file\t1\t0\t30\t0\tother/b",
                   "file\t2\t1\t0\t0\tother/c", "file\t3\t0\t14\t0\tother/d", "end"}),
            run({"torrentfiles", "2"}));

  // A single-file torrent lists its one file, which cannot be skipped.
  ASSERT_TRUE(WriteFileAtomic(
      dir_ / "one.torrent",
      TorrentBytes("http://127.0.0.1:1/announce", InfoDict("one.bin", Content(40), 16))));
  // The job is called "one" after the torrent file, while the listing below shows the name from
  // inside it, "one.bin".
  ASSERT_EQ(Lines{"job\t3\tone\t0"}, run({"torrent", (dir_ / "one.torrent").string()}));
  EXPECT_EQ((Lines{"file\t0\t1\t40\t0\tone.bin", "end"}), run({"torrentfiles", "3"}));
  EXPECT_EQ(Lines{"error\tthe file of a single-file torrent cannot be skipped"},
            run({"torrentfile", "3", "0", "off"}));
}

}  // namespace
}  // namespace mirelune
