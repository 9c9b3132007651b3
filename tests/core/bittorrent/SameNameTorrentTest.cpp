// Torrents whose content has the same name: both run in one list, each keeps its own copy, seed
// record and finished file or folder; copies named after the torrent by older versions are
// picked up; and the folder a finished torrent goes into is never another one's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentCopies.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr int32_t kPiece = 16384;

// One torrent of the pair: its file "show.torrent" in a directory of its own, its content.
struct Made {
  fs::path file;
  std::string hash;
  std::vector<FileSpec> files;  // empty: a single file
  std::string content;
};

class SameNameTorrentTest : public ::testing::Test {
 protected:
  // show.torrent in dir_/where: a single file "show.bin", or a folder "Show" of two files, with
  // content of this seed.
  Made Write(const std::string& where, bool multi, uint32_t seed) {
    Made m;
    if (multi) {
      m.files = {{{"a.bin"}, Content(30000, seed)}, {{"b.bin"}, Content(25000, seed + 7)}};
      m.content = Concat(m.files);
    } else {
      m.content = Content(50000, seed);
    }
    const std::string info = InfoDict(multi ? "Show" : "show.bin", m.content, kPiece, m.files);
    fs::create_directories(dir_ / where);
    m.file = dir_ / where / "show.torrent";
    EXPECT_TRUE(WriteFileAtomic(m.file, TorrentBytes("http://127.0.0.1:1/announce", info)));
    m.hash = InfoHashHex(Sha1Of(info));
    return m;
  }
  std::unique_ptr<TorrentList> MakeList() {
    auto list = std::make_unique<TorrentList>(
        loop_, dir_.path(), [] { return ProxyCode{}; },
        [this] { return (dir_ / "downloads").string(); });
    list->SetListenPort(0);
    return list;
  }
  static void VerifyAll(CBTControl* t, const std::string& content) {
    for (int32_t i = 0; i < t->Meta().PieceCount(); ++i)
      t->PieceVerified(content.data() + static_cast<size_t>(i) * kPiece, t->Meta().PieceLengthOf(i),
                       i);
  }
  fs::path Temp() const { return dir_ / TorrentList::kTemporaryDirectoryName; }

  EventLoop loop_;
  TempDir dir_{"samename"};
};

TEST_F(SameNameTorrentTest, TwoTorrentsOfOneNameRunSideBySideAndFinishApart) {
  struct Case {
    bool multi;
    const char* first;  // where each finished, in the download directory
    const char* second;
  };
  for (const Case& c : {Case{false, "show.bin", "show 1.bin"}, Case{true, "Show", "Show 1"}}) {
    SCOPED_TRACE(c.first);
    const Made a = Write("a", c.multi, 1);
    const Made b = Write("b", c.multi, 2);
    ASSERT_NE(a.hash, b.hash);
    {
      auto list = MakeList();
      const TorrentList::Started sa = list->StartTorrent(a.file);
      const TorrentList::Started sb = list->StartTorrent(b.file);
      ASSERT_EQ(0, sa.result) << sa.error;
      ASSERT_EQ(0, sb.result) << sb.error;
      EXPECT_EQ("show", sa.name);
      EXPECT_EQ("show", sb.name);
      EXPECT_EQ(a.hash, sa.infoHash);
      EXPECT_EQ(b.hash, sb.infoHash);
      // The same info hash again is refused, and says why.
      const TorrentList::Started again = list->StartTorrent(a.file);
      EXPECT_EQ(1, again.result);
      EXPECT_NE(std::string::npos, again.error.find("open already")) << again.error;
      EXPECT_EQ(2u, list->Torrents().size());
      EXPECT_EQ(2u, list->Named("show").size());

      ASSERT_TRUE(list->ResumeTorrent(TorrentKey{1, a.hash, "show"}, nullptr));
      ASSERT_TRUE(list->ResumeTorrent(TorrentKey{2, b.hash, "show"}, nullptr));
      CBTControl* ta = list->FindByJob(1);
      CBTControl* tb = list->FindByJob(2);
      ASSERT_NE(nullptr, ta);
      ASSERT_NE(nullptr, tb);
      EXPECT_EQ(ta, list->FindByHash(a.hash));
      EXPECT_EQ(tb, list->FindByHash(b.hash));
      EXPECT_NE(ta->DataPath(), tb->DataPath());
      VerifyAll(ta, a.content);
      VerifyAll(tb, b.content);
      ASSERT_TRUE(ta->Assembled());
      ASSERT_TRUE(tb->Assembled());
      EXPECT_EQ(dir_ / "downloads" / c.first, ta->FinishedPath());
      EXPECT_EQ(dir_ / "downloads" / c.second, tb->FinishedPath());
      for (const auto& [t, made] : {std::pair{ta, &a}, std::pair{tb, &b}}) {
        std::string written;
        for (const fs::path& f : t->OutputFiles()) written += ReadFile(f).value_or("");
        EXPECT_TRUE(written == made->content);
        // Its own copy and seed record, named by its info hash.
        EXPECT_EQ(CopyPathOf(Temp(), made->hash), t->TorrentPath());
        EXPECT_TRUE(fs::exists(SeedRecord::PathFor(t->TorrentPath())));
      }
      // Removing one by its job leaves the other whole.
      ASSERT_TRUE(list->RemoveTorrent(TorrentKey{1, a.hash, "show"}));
      EXPECT_EQ(nullptr, list->FindByHash(a.hash));
      EXPECT_EQ(tb, list->FindByHash(b.hash));
      EXPECT_FALSE(fs::exists(CopyPathOf(Temp(), a.hash)));
      EXPECT_TRUE(fs::exists(CopyPathOf(Temp(), b.hash)));
    }
    // The other seeds on after a restart, by its own record.
    auto list = MakeList();
    const std::vector<TorrentList::RestoredSeed> restored = list->RestoreSeeds();
    ASSERT_EQ(1u, restored.size());
    EXPECT_EQ("show", restored[0].name);
    EXPECT_EQ("seeding", restored[0].state);
    ASSERT_NE(nullptr, list->FindByHash(b.hash));
    EXPECT_EQ(dir_ / "downloads" / c.second, list->FindByHash(b.hash)->FinishedPath());
    list.reset();
    fs::remove_all(Temp());
    fs::remove_all(dir_ / "downloads");
  }
}

// Older versions named the copy and the seed record after the torrent ("NAME.torrent",
// "NAME.seed"); a job or seed of theirs comes back from them, and they get the info-hash names.
TEST_F(SameNameTorrentTest, CopiesNamedAfterTheTorrentArePickedUpOnce) {
  const Made job = Write("job", false, 3);
  const Made seed = Write("seed", true, 4);
  {
    auto list = MakeList();
    ASSERT_EQ(0, list->StartTorrent(job.file, "old job").result);
    ASSERT_EQ(0, list->StartTorrent(seed.file, "old seed").result);
    CBTControl* j = list->FindByHash(job.hash);
    for (int32_t i : {2, 0}) {
      j->PieceVerified(job.content.data() + static_cast<size_t>(i) * kPiece, kPiece, i);
    }
    VerifyAll(list->FindByHash(seed.hash), seed.content);
    ASSERT_TRUE(list->FindByHash(seed.hash)->Seeding());
  }
  // As the old version left them.
  fs::rename(CopyPathOf(Temp(), job.hash), Temp() / "old job.torrent");
  fs::rename(CopyPathOf(Temp(), seed.hash), Temp() / "old seed.torrent");
  fs::rename(Temp() / (seed.hash + ".seed"), Temp() / "old seed.seed");
  // A copy from before that is not the torrent a job holds stays where it is.
  fs::copy_file(Temp() / "old job.torrent", Temp() / "other.torrent");
  {
    auto list = MakeList();
    EXPECT_FALSE(list->ResumeTorrent(TorrentKey{5, seed.hash, "other"}, nullptr));
    EXPECT_TRUE(fs::exists(Temp() / "other.torrent"));

    // The seed, by its record.
    const std::vector<TorrentList::RestoredSeed> restored = list->RestoreSeeds();
    ASSERT_EQ(1u, restored.size());
    EXPECT_EQ("old seed", restored[0].name);
    EXPECT_EQ("seeding", restored[0].state);
    EXPECT_TRUE(fs::exists(CopyPathOf(Temp(), seed.hash)));
    EXPECT_TRUE(fs::exists(Temp() / (seed.hash + ".seed")));
    EXPECT_FALSE(fs::exists(Temp() / "old seed.seed"));

    // The job, written to the list file before the info hash was kept: by its name.
    ASSERT_TRUE(list->ResumeTorrent(TorrentKey{3, {}, "old job"}, nullptr));
    CBTControl* t = list->FindByJob(3);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(t, list->FindByHash(job.hash));
    EXPECT_EQ("old job", t->Name());
    EXPECT_EQ(2, t->PiecesHad());
    EXPECT_EQ(CopyPathOf(Temp(), job.hash), t->TorrentPath());
    // The old name stays until the job is known by its hash (a kill now loses nothing).
    EXPECT_TRUE(fs::exists(Temp() / "old job.torrent"));
  }
  auto list = MakeList();
  ASSERT_TRUE(list->ResumeTorrent(TorrentKey{3, job.hash, "old job"}, nullptr));
  EXPECT_EQ(2, list->FindByJob(3)->PiecesHad());
  EXPECT_FALSE(fs::exists(Temp() / "old job.torrent"));
  EXPECT_TRUE(fs::exists(Temp() / "other.torrent"));
}

// The folder of a finished multi-file torrent: its name when free, otherwise the next free one;
// an existing folder is taken only when it is empty or holds this torrent's own bytes.
TEST_F(SameNameTorrentTest, TheFolderIsNeverAnotherTorrentsOfTheSameName) {
  const std::vector<FileSpec> files = {{{"a.bin"}, Content(20000, 5)},
                                       {{"sub", "b.bin"}, Content(9000, 6)}};
  const std::string all = Concat(files);
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(TorrentBytes("http://x/a", InfoDict("Show", all, kPiece, files))));
  const fs::path out = dir_ / "out";
  struct Case {
    const char* what;
    std::function<void()> before;
    const char* folder;
  };
  const Case cases[] = {
      {"nothing there", [] {}, "Show"},
      {"an empty folder", [&] { fs::create_directories(out / "Show"); }, "Show"},
      {"its own file from a cut-short assembly",
       [&] {
         fs::create_directories(out / "Show" / "sub");
         ASSERT_TRUE(WriteFileAtomic(out / "Show" / "sub" / "b.bin", files[1].content));
       },
       "Show"},
      {"another torrent's folder",
       [&] {
         fs::create_directories(out / "Show");
         ASSERT_TRUE(WriteFileAtomic(out / "Show" / "a.bin", Content(20000, 9)));
       },
       "Show 1"},
      {"a file of that name", [&] { ASSERT_TRUE(WriteFileAtomic(out / "Show", "x")); }, "Show 1"},
      {"two taken",
       [&] {
         for (const char* name : {"Show", "Show 1"}) {
           fs::create_directories(out / name);
           ASSERT_TRUE(WriteFileAtomic(out / name / "other", "x"));
         }
       },
       "Show 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(dir_ / "store");
    fs::create_directories(out);
    fs::create_directories(dir_ / "store");
    c.before();
    PieceStore store;
    store.Configure(dir_ / "store" / "x.BT", dir_ / "store" / "x.nfo", meta.PieceCount(), kPiece,
                    meta.LastPieceLength());
    for (int32_t i = 0; i < meta.PieceCount(); ++i)
      ASSERT_TRUE(store.Store(
          i, std::string_view(all).substr(static_cast<size_t>(i) * kPiece, meta.PieceLengthOf(i))));
    std::vector<fs::path> written;
    ASSERT_TRUE(store.Assemble(meta, out, &written, true)) << store.Error();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(out / c.folder / "a.bin", written[0]);
    EXPECT_EQ(out / c.folder / "sub" / "b.bin", written[1]);
    EXPECT_TRUE(ReadFile(written[0]).value_or("") == files[0].content);
    EXPECT_TRUE(ReadFile(written[1]).value_or("") == files[1].content);
  }
}

}  // namespace
}  // namespace mirelune
