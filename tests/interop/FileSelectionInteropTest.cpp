// A multi-file torrent made by mktorrent and seeded by aria2c behind opentracker on 127.0.0.1;
// our client skips its middle file. The wanted files arrive byte for byte, in the torrent's
// folder or flat in the download directory, the skipped one is never written, the pieces only it
// holds are never fetched, and the torrent reports complete.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

std::string Slurp(const fs::path& p) { return ReadFile(p, 1u << 30).value_or("<missing>"); }

TEST(FileSelectionInteropTest, SkippedFileIsNeverWrittenInEitherLayout) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  // Pieces of 64 KiB: a.bin is pieces 0-1, b/mid.bin 1-6, c.txt 6-7 (in the torrent's order).
  // Skipping mid.bin leaves pieces 2-5 unfetched, while 1 and 6 are fetched for the wanted parts
  // they hold.
  struct File {
    const char* path;
    size_t size;
  };
  const File files[] = {{"a.bin", 100000}, {"b/mid.bin", 300000}, {"c.txt", 70001}};
  uint32_t seed = 40;
  for (const File& f : files) {
    const fs::path p = swarm.Dir() / "seed" / "album" / f.path;
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, test::Content(f.size, seed++)));
  }
  const fs::path torrent = swarm.MakeTorrent(swarm.Dir() / "seed" / "album", "album", 16);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());
  const uint16_t seeder = swarm.StartAria2(torrent, swarm.Dir() / "seed", true);
  ASSERT_TRUE(swarm.WaitUntilAnnounced(torrent, seeder));

  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "in the torrent's folder" : "flat");
    const fs::path base = swarm.Dir() / (folder ? "node-folder" : "node-flat");
    const fs::path downloads = base / "downloads";
    const fs::path out = folder ? downloads / "album" : downloads;
    EventLoop loop;
    TorrentList list(
        loop, base, [] { return ProxyCode{}; }, [downloads] { return downloads.string(); });
    list.SetListenPort(0);
    list.SetSeedLimits({0, 0});
    list.SetTorrentFolder(folder);
    const int tick = loop.AddTimer(100ms, [&] { list.Tick(); });
    ASSERT_EQ(0, list.StartTorrent(torrent).result);
    CBTControl* t = list.Find("album");
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3, t->Meta().FileCount());
    ASSERT_EQ("mid.bin", t->Meta().Files()[1].name);
    ASSERT_TRUE(t->SetFileWanted(1, false));
    ASSERT_TRUE(list.ResumeTorrent(1, "album", nullptr));
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!t->Assembled() && std::chrono::steady_clock::now() < until) loop.RunOnce(50ms);
    loop.RemoveTimer(tick);
    ASSERT_TRUE(t->Assembled()) << t->ProgressText();

    EXPECT_EQ("over", t->ProgressText());
    EXPECT_EQ(0u, t->BytesLeft());
    EXPECT_EQ(4, t->PiecesVerifiedHere()) << "pieces 0, 1, 6 and 7 only";
    for (const File& f : {files[0], files[2]}) {
      EXPECT_TRUE(Slurp(swarm.Dir() / "seed" / "album" / f.path) == Slurp(out / f.path)) << f.path;
    }
    EXPECT_FALSE(fs::exists(out / "b" / "mid.bin"));
    const std::vector<TorrentFileInfo> shown = list.Files(1);
    ASSERT_EQ(3u, shown.size());
    EXPECT_EQ(folder ? "album/b/mid.bin" : "b/mid.bin", shown[1].path);
    EXPECT_FALSE(shown[1].wanted);
    EXPECT_EQ(shown[0].length, shown[0].done);
    EXPECT_EQ(shown[2].length, shown[2].done);
  }
}

}  // namespace
}  // namespace mirelune
