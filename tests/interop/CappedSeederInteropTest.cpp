// A download from one aria2c seeder held to 400 KB/s: the connection keeps enough requests out
// to use what the seeder gives all the way to the end (it used to fall back to keep-alives and
// lose progress), and no block is taken twice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

TEST(CappedSeederInteropTest, DownloadFromACappedAria2SeederGoesOnToTheEnd) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  std::string content(size_t{6} << 20, '\0');
  uint32_t x = 12345;
  for (char& c : content) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  fs::create_directories(swarm.Dir() / "seed");
  ASSERT_TRUE(WriteFileAtomic(swarm.Dir() / "seed" / "capped.bin", content));
  fs::path torrent = swarm.MakeTorrent(swarm.Dir() / "seed" / "capped.bin", "capped", 18);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());
  uint16_t seeder =
      swarm.StartAria2(torrent, swarm.Dir() / "seed", true, {"--max-upload-limit=400K"});
  ASSERT_TRUE(swarm.WaitUntilAnnounced(torrent, seeder));

  EventLoop loop;
  const fs::path base = swarm.Dir() / "node";
  TorrentList list(
      loop, base, [] { return ProxyCode{}; }, [base] { return (base / "downloads").string(); });
  const int tick = loop.AddTimer(100ms, [&] { list.Tick(); });
  ASSERT_EQ(0, list.StartTorrent(torrent).result);
  ASSERT_TRUE(list.ResumeTorrent(1, "capped", nullptr));
  CBTControl* t = list.Find("capped");
  uint64_t last = 0;
  bool backwards = false;
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!t->Assembled() && std::chrono::steady_clock::now() < until) {
    loop.RunOnce(50ms);
    const uint64_t now = t->Downloaded() + t->Picker().BytesInProgress();
    backwards = backwards || now < last;
    last = std::max(last, now);
  }
  loop.RemoveTimer(tick);
  ASSERT_TRUE(t->Assembled()) << t->ProgressText();
  EXPECT_FALSE(backwards) << "progress went back";
  EXPECT_EQ(content, ReadFile(base / "downloads" / "capped.bin", 1u << 30).value_or(""));
  EXPECT_EQ(content.size(), t->PieceBytesReceived()) << "blocks taken twice";
}

}  // namespace
}  // namespace mirelune
