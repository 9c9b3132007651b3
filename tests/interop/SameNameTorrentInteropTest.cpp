// Two torrents whose content is a folder of the same name, with other bytes, opened into one
// Transfers list: the list and its P2P side come back after a restart on the same directories,
// then both download side by side from their aria2c seeders behind opentracker on 127.0.0.1,
// byte for byte, each into its own folder, and each row's finished path says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/session/EngineSession.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

std::string Random(size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 random(seed);
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The P2P side and a Transfers list on one base directory, as the program has them.
struct Side {
  Side(EventLoop& loop, const fs::path& base, const fs::path& library) : loop_(loop) {
    doc = std::make_unique<CGnuDoc>(base.string() + "/");
    doc->SetAnnouncedAddress("127.0.0.1", std::to_string(test::FreePort()));
    doc->SetDownloadPath(library.string());
    doc->AttachLoop(loop);
    torrents = EngineSession::MakeTorrents(loop, *doc);
    tick = loop.AddTimer(100ms, [this] {
      doc->Tick();
      torrents->Tick();
    });
    controller = std::make_unique<GnuDocTransfers>(*doc, torrents.get());
    TransferTiming timing;
    timing.idle = 200ms;
    timing.poll = 100ms;
    list = std::make_unique<TransferJobList>(
        loop, controller.get(), TransferPaths{base / "TempDirctory", library}, 2, timing);
    list->Start();
  }
  ~Side() {
    list->Shutdown();
    list.reset();
    loop_.RemoveTimer(tick);
    controller.reset();
    torrents.reset();
    doc.reset();
  }
  EventLoop& loop_;
  std::unique_ptr<CGnuDoc> doc;
  std::unique_ptr<TorrentList> torrents;
  std::unique_ptr<GnuDocTransfers> controller;
  std::unique_ptr<TransferJobList> list;
  int tick = -1;
};

TEST(SameNameTorrentInteropTest, TwoTorrentsOfOneNameDownloadSideBySideAfterARestart) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  struct Torrent {
    fs::path seedDir;
    std::vector<std::pair<std::string, std::string>> files;  // name in "Show", bytes
    fs::path made;                                           // as mktorrent wrote it
    fs::path file;                                           // <dir>/show.torrent
    std::string hash;
  };
  std::vector<Torrent> torrents(2);
  torrents[0].files = {{"a.bin", Random(700000, 1)}, {"b.bin", Random(300000, 2)}};
  torrents[1].files = {{"a.bin", Random(500000, 3)}, {"c.bin", Random(400000, 4)}};
  for (size_t i = 0; i < torrents.size(); ++i) {
    Torrent& t = torrents[i];
    t.seedDir = swarm.Dir() / ("seed" + std::to_string(i));
    fs::create_directories(t.seedDir / "Show");
    for (const auto& [name, bytes] : t.files)
      ASSERT_TRUE(WriteFileAtomic(t.seedDir / "Show" / name, bytes));
    t.made = swarm.MakeTorrent(t.seedDir / "Show", "made" + std::to_string(i), 16);
    t.hash = ToLower(swarm.InfoHashHex(t.made));
    // Both are opened as "show.torrent", from folders of their own.
    const fs::path dir = swarm.Dir() / ("from" + std::to_string(i));
    fs::create_directories(dir);
    t.file = dir / "show.torrent";
    fs::copy_file(t.made, t.file);
  }
  ASSERT_NE(torrents[0].hash, torrents[1].hash);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());

  const fs::path base = swarm.Dir() / "node";
  const fs::path library = base / "library";
  fs::create_directories(library);
  ASSERT_TRUE(WriteFileAtomic(base / "WebCache.net", "http://127.0.0.1:1/none\n"));
  EventLoop loop;
  {
    Side side(loop, base, library);
    ASSERT_EQ(side.list->OpenTorrents({torrents[0].file.string(), torrents[1].file.string()}), 2);
    ASSERT_EQ(side.list->Count(), 2);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(side.list->Row(row).name, "show");
      EXPECT_EQ(ToLower(side.list->Row(row).infoHash), torrents[static_cast<size_t>(row)].hash);
    }
    // The same torrent again is no second job.
    EXPECT_LT(side.list->OpenTorrent(torrents[0].file.string()).job, 0);
    for (int i = 0; i < 5; ++i) loop.RunOnce(100ms);
  }

  // A new list on the same directories: both jobs come back, from their own copies.
  Side side(loop, base, library);
  ASSERT_EQ(side.list->Count(), 2);
  for (const Torrent& t : torrents) {
    const uint16_t seeder = swarm.StartAria2(t.made, t.seedDir, true);
    ASSERT_TRUE(swarm.WaitUntilAnnounced(t.made, seeder));
  }
  const auto until = std::chrono::steady_clock::now() + 120s;
  auto done = [&] {
    return side.list->Row(0).progress == "completed" && side.list->Row(1).progress == "completed";
  };
  while (!done() && std::chrono::steady_clock::now() < until) loop.RunOnce(50ms);
  ASSERT_TRUE(done()) << side.list->Row(0).progress << " / " << side.list->Row(1).progress;

  std::vector<std::string> paths;
  for (int row = 0; row < 2; ++row) {
    const TransferRow& r = side.list->Row(row);
    const size_t which = ToLower(r.infoHash) == torrents[0].hash ? 0 : 1;
    ASSERT_EQ(ToLower(r.infoHash), torrents[which].hash);
    paths.push_back(r.finalPath);
    for (const auto& [name, bytes] : torrents[which].files) {
      EXPECT_TRUE(ReadFile(fs::path(r.finalPath) / name, 4u << 20).value_or("") == bytes)
          << r.finalPath << "/" << name;
    }
  }
  EXPECT_NE(paths[0], paths[1]);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{(library / "Show").string(), (library / "Show 1").string()}));
}

}  // namespace
}  // namespace mirelune
