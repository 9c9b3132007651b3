// A torrent opened into the Transfers list, as the tab's "Download From Bit Torrent file" does,
// runs through the list's schedulers and workers against the real P2P controller and completes
// from an aria2c seeder behind opentracker on 127.0.0.1 (opened from a magnet link, it fetches
// the torrent from that seeder first); its file lands in the library. The finished row goes on
// seeding to an aria2c leecher and shows what it uploaded until its ratio is reached.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "core/bittorrent/CBTControl.h"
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

// The torrent file, or a magnet link naming the tracker, opened into the list; the rest of the
// way is the same.
void CompletesAndSeedsInTheList(bool fromMagnet) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  std::string content(2500000, '\0');
  std::mt19937 random(3);
  for (char& c : content) c = static_cast<char>(random());
  fs::create_directories(swarm.Dir() / "seed");
  ASSERT_TRUE(WriteFileAtomic(swarm.Dir() / "seed" / "tune.bin", content));
  const fs::path torrent = swarm.MakeTorrent(swarm.Dir() / "seed" / "tune.bin", "tune", 18);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());
  const uint16_t seeder = swarm.StartAria2(torrent, swarm.Dir() / "seed", true);
  ASSERT_TRUE(swarm.WaitUntilAnnounced(torrent, seeder));

  const fs::path base = swarm.Dir() / "node";
  const fs::path library = base / "library";
  fs::create_directories(library);
  ASSERT_TRUE(WriteFileAtomic(base / "WebCache.net", "http://127.0.0.1:1/none\n"));
  EventLoop loop;
  auto doc = std::make_unique<CGnuDoc>(base.string() + "/");
  doc->SetAnnouncedAddress("127.0.0.1", std::to_string(test::FreePort()));
  doc->SetDownloadPath(library.string());
  doc->AttachLoop(loop);
  std::unique_ptr<TorrentList> torrents = EngineSession::MakeTorrents(loop, *doc);
  const int tick = loop.AddTimer(100ms, [&] {
    doc->Tick();
    torrents->Tick();
  });
  GnuDocTransfers controller(*doc, torrents.get());
  // The list's own passes a minute apart: the job starts and completes on the torrent's reports.
  TransferTiming timing;
  timing.idle = 60s;
  timing.poll = 60s;
  auto list = std::make_unique<TransferJobList>(
      loop, &controller, TransferPaths{base / "TempDirctory", library}, 1, timing);
  list->Start();

  if (fromMagnet) {
    std::string error;
    ASSERT_GE(list->OpenMagnet("magnet:?xt=urn:btih:" + swarm.InfoHashHex(torrent) +
                                   "&dn=tune&tr=" + swarm.AnnounceUrl(),
                               &error),
              0)
        << error;
    // The size comes with the metadata.
    EXPECT_EQ(list->Row(0).sizeKb, 0u);
  } else {
    ASSERT_EQ(list->OpenTorrents({torrent.string()}), 1);
    EXPECT_EQ(list->Row(0).sizeKb, 2500u);
  }
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Row(0).name, "tune");
  // The Hash column holds the info hash from the start (a magnet link's comes with the link).
  EXPECT_EQ(ToLower(list->Row(0).Cell(TransferRow::kColHash)),
            ToLower(swarm.InfoHashHex(torrent)));
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (list->Row(0).progress != "completed" && std::chrono::steady_clock::now() < until)
    loop.RunOnce(50ms);
  ASSERT_EQ(list->Row(0).progress, "completed") << list->Row(0).Cell(TransferRow::kColHosts);
  // A finished job has no speed or time left to show.
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColSpeed), "");
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColTimeLeft), "");
  EXPECT_EQ(list->Row(0).StateImage(), TransferRow::kCompleted);
  EXPECT_EQ(list->Row(0).sizeKb, 2500u);
  EXPECT_TRUE(ReadFile(library / "tune.bin", 16u << 20).value_or("") == content);
  // Finished, the torrent seeds on (ratio 1 by default) and the row says so.
  ASSERT_NE(torrents->Find("tune"), nullptr);
  EXPECT_TRUE(torrents->Find("tune")->Seeding());
  const auto seedUntil = std::chrono::steady_clock::now() + 10s;
  while (list->Row(0).Cell(TransferRow::kColProgress) != "seeding" &&
         std::chrono::steady_clock::now() < seedUntil)
    loop.RunOnce(50ms);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColProgress), "seeding");

  // The only other copy goes; a leecher gets the whole file from us, which ends the seeding at
  // ratio 1: the row reads "completed" with what was uploaded, and the torrent is let go (its
  // finished file stays).
  swarm.StopPeer(0);
  fs::create_directories(swarm.Dir() / "leech");
  swarm.StartAria2(torrent, swarm.Dir() / "leech", false);
  const auto leechUntil = std::chrono::steady_clock::now() + 90s;
  while (torrents->Find("tune") != nullptr && std::chrono::steady_clock::now() < leechUntil)
    loop.RunOnce(50ms);
  for (int i = 0; i < 4; ++i) loop.RunOnce(200ms);
  EXPECT_EQ(torrents->Find("tune"), nullptr);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColProgress), "completed");
  EXPECT_GE(list->Row(0).uploaded, content.size());
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColRatio).substr(0, 2), "1.");
  EXPECT_TRUE(ReadFile(library / "tune.bin", 16u << 20).value_or("") == content);
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return ReadFile(swarm.Dir() / "leech" / "tune.bin", 16u << 20).value_or("") == content;
      },
      30s));

  list->Shutdown();
  list.reset();
  loop.RemoveTimer(tick);
  torrents.reset();
  doc.reset();
}

TEST(TransferTorrentInteropTest, ATorrentFromAFileCompletesInTheList) {
  CompletesAndSeedsInTheList(false);
}

TEST(TransferTorrentInteropTest, AMagnetLinkFetchesItsTorrentAndCompletesInTheList) {
  CompletesAndSeedsInTheList(true);
}

}  // namespace
}  // namespace mirelune
