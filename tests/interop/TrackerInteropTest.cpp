// Trackers in tiers against opentracker on 127.0.0.1, which serves HTTP and UDP on one port: a
// torrent whose first tier holds a UDP port nobody serves and opentracker's UDP port, and whose
// second tier holds its HTTP URL. The download finds the aria2c seeder through the UDP tracker
// and completes, the "completed" and "stopped" events reach the tracker, and our UDP scrape
// reads the tracker's figures. Removing a torrent, or dropping the whole list as quitting does,
// still tells the tracker we are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/net/HttpClient.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

std::string BStr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

std::string Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  HttpResponse response = HttpClient().Get(request);
  return response.ok ? response.body : "";
}

// The torrent mktorrent wrote, with "announce-list" inserted after "announce".
std::string WithTiers(const std::string& torrent, const std::vector<std::vector<std::string>>& tiers) {
  const std::string head = "d8:announce";
  if (!torrent.starts_with(head)) return "";
  size_t colon = torrent.find(':', head.size());
  size_t end = colon + 1 + std::stoul(torrent.substr(head.size(), colon - head.size()));
  std::string list = "l";
  for (const auto& tier : tiers) {
    list += "l";
    for (const std::string& url : tier) list += BStr(url);
    list += "e";
  }
  list += "e";
  return torrent.substr(0, end) + BStr("announce-list") + list + torrent.substr(end);
}

// The value after `key` + "i" in opentracker's scrape reply, or -1.
long long ScrapeCount(const std::string& body, const std::string& key) {
  size_t at = body.find(BStr(key) + "i");
  if (at == std::string::npos) return -1;
  return std::stoll(body.substr(at + BStr(key).size() + 1));
}

TEST(TrackerInteropTest, UdpTrackerInATieredListFindsTheSeederAndHearsCompletedAndStopped) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  std::string content(700000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  fs::create_directories(swarm.Dir() / "seed");
  ASSERT_TRUE(WriteFileAtomic(swarm.Dir() / "seed" / "tiered.bin", content));
  fs::path plain = swarm.MakeTorrent(swarm.Dir() / "seed" / "tiered.bin", "tiered", 16);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());
  uint16_t seeder = swarm.StartAria2(plain, swarm.Dir() / "seed", true);
  ASSERT_TRUE(swarm.WaitUntilAnnounced(plain, seeder));

  std::string http = swarm.AnnounceUrl();
  std::string base = http.substr(0, http.find("/announce"));
  std::string udp = "udp" + base.substr(4) + "/announce";
  std::string dead = "udp://127.0.0.1:" + std::to_string(test::FreePort()) + "/announce";
  fs::path tiered = swarm.Dir() / "tiered-list.torrent";
  ASSERT_TRUE(WriteFileAtomic(tiered, WithTiers(*ReadFile(plain, 1 << 20), {{dead, udp}, {http}})));
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(*ReadFile(tiered, 1 << 20)));
  ASSERT_EQ(2u, meta.AnnounceTiers().size());

  std::string hex = swarm.InfoHashHex(plain);
  std::string scrape = base + "/scrape?info_hash=";
  for (size_t i = 0; i < hex.size(); i += 2) scrape += "%" + hex.substr(i, 2);
  EXPECT_EQ(0, ScrapeCount(Get(scrape), "downloaded"));

  fs::path node = swarm.Dir() / "node";
  EventLoop loop;
  TorrentList list(
      loop, node, [] { return ProxyCode{}; }, [node] { return (node / "downloads").string(); });
  // Any free port: the announced one then differs from the torrent's own base port, and every
  // announce must carry it.
  list.SetListenPort(0);
  int tick = loop.AddTimer(100ms, [&] { list.Tick(); });
  TorrentList::Started started = list.StartTorrent(tiered);
  ASSERT_EQ(0, started.result);
  ASSERT_TRUE(list.ResumeTorrent(1, started.name, nullptr));
  CBTControl* t = list.Find(started.name);
  ASSERT_NE(nullptr, t);
  auto until = std::chrono::steady_clock::now() + 90s;
  while (!t->Assembled() && std::chrono::steady_clock::now() < until) loop.RunOnce(50ms);
  ASSERT_TRUE(t->Assembled()) << t->ProgressText();
  EXPECT_EQ(content, ReadFile(node / "downloads" / "tiered.bin", 1 << 20).value_or(""));

  // Only we speak UDP to the tracker (aria2c and the swarm's probe announce over HTTP).
  std::string udpStats = Get(base + "/stats?mode=udp4");
  EXPECT_GT(std::stoll(udpStats.empty() ? "0" : udpStats), 0) << udpStats;
  // The completion is announced on a request thread of its own; the loop keeps it reaped.
  auto RunUntilScrape = [&](const std::string& key, long long value) {
    auto by = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < by) {
      if (ScrapeCount(Get(scrape), key) == value) return true;
      loop.RunOnce(200ms);
    }
    return false;
  };
  EXPECT_TRUE(RunUntilScrape("downloaded", 1)) << Get(scrape);
  // As a finished peer we count among the seeders until the torrent stops: "stopped" takes us
  // off the list, leaving aria2c alone.
  EXPECT_TRUE(RunUntilScrape("complete", 2)) << Get(scrape);
  // Our own UDP scrape, made once the announces are done, reads the same figures: aria2c and
  // us as seeders, our download completed, no leecher left (the "completed" announce went out
  // with the port of the others, so it replaced our entry as a leecher).
  auto by = std::chrono::steady_clock::now() + 30s;
  while (t->Scraped() != udp_tracker::ScrapeCounts{2, 1, 0} && std::chrono::steady_clock::now() < by)
    loop.RunOnce(200ms);
  ASSERT_TRUE(t->Scraped());
  EXPECT_EQ((udp_tracker::ScrapeCounts{2, 1, 0}), *t->Scraped());
  // The console's torrents line ends with them: seeders, leechers, completed.
  std::optional<std::vector<std::string>> listed = TorrentCommands::Run(list, {"torrents"});
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_TRUE(listed->at(0).ends_with("\t2\t0\t1")) << listed->at(0);
  const uint16_t ours = list.ListeningPort();
  ASSERT_NE(0, ours);
  ASSERT_TRUE(list.StopTorrent(started.name));
  EXPECT_TRUE(RunUntilScrape("complete", 1)) << Get(scrape);
  // "stopped" named the port we listen on, so the entry "started" made is gone.
  const uint16_t probe = test::FreePort();
  auto ourEntryGone = [&] {
    std::vector<uint16_t> ports = swarm.ListedPorts(plain, probe);
    return !ports.empty() && std::find(ports.begin(), ports.end(), ours) == ports.end();
  };
  by = std::chrono::steady_clock::now() + 30s;
  while (!ourEntryGone() && std::chrono::steady_clock::now() < by) loop.RunOnce(200ms);
  EXPECT_TRUE(ourEntryGone()) << "the tracker still lists our port " << ours;
  loop.RemoveTimer(tick);
}

TEST(TrackerInteropTest, RemovedTorrentAndQuittingListAnnounceStopped) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  TorrentSwarm swarm;
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 2);
  fs::create_directories(swarm.Dir() / "seed");
  ASSERT_TRUE(WriteFileAtomic(swarm.Dir() / "seed" / "bye.bin", content));
  fs::path plain = swarm.MakeTorrent(swarm.Dir() / "seed" / "bye.bin", "bye", 16);
  swarm.StartTracker();
  ASSERT_EQ("", swarm.Error());
  uint16_t seeder = swarm.StartAria2(plain, swarm.Dir() / "seed", true);
  ASSERT_TRUE(swarm.WaitUntilAnnounced(plain, seeder));
  const std::string http = swarm.AnnounceUrl();
  const std::string base = http.substr(0, http.find("/announce"));
  fs::path udpOnly = swarm.Dir() / "bye-udp.torrent";
  ASSERT_TRUE(WriteFileAtomic(
      udpOnly, WithTiers(*ReadFile(plain, 1 << 20), {{"udp" + base.substr(4) + "/announce"}})));
  std::string hex = swarm.InfoHashHex(plain);
  std::string scrape = base + "/scrape?info_hash=";
  for (size_t i = 0; i < hex.size(); i += 2) scrape += "%" + hex.substr(i, 2);

  // Ours downloads and seeds beside aria2c: two seeders.
  EventLoop loop;
  auto seedBeside = [&](TorrentList& list, const fs::path& torrent) {
    TorrentList::Started started = list.StartTorrent(torrent);
    if (started.result != 0 || !list.ResumeTorrent(1, started.name, nullptr)) return false;
    auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      CBTControl* t = list.Find(started.name);
      if (t->Seeding() && ScrapeCount(Get(scrape), "complete") == 2) return true;
      loop.RunOnce(100ms);
    }
    return false;
  };
  for (const fs::path& torrent : {plain, udpOnly}) {
    SCOPED_TRACE(torrent.filename().string());
    const fs::path node = swarm.Dir() / ("node-" + torrent.stem().string());
    auto list = std::make_unique<TorrentList>(
        loop, node, [] { return ProxyCode{}; }, [node] { return (node / "downloads").string(); });
    int tick = loop.AddTimer(100ms, [&] { list->Tick(); });
    ASSERT_TRUE(seedBeside(*list, torrent)) << Get(scrape);
    // Removed: the announce goes on while the loop runs, without the torrent.
    const std::string name = TorrentList::DisplayNameOf(torrent);
    ASSERT_TRUE(list->RemoveTorrent(name));
    EXPECT_EQ(nullptr, list->Find(name));
    auto until = std::chrono::steady_clock::now() + 20s;
    while (ScrapeCount(Get(scrape), "complete") != 1 && std::chrono::steady_clock::now() < until)
      loop.RunOnce(100ms);
    EXPECT_EQ(1, ScrapeCount(Get(scrape), "complete")) << Get(scrape);
    EXPECT_EQ(content, ReadFile(node / "downloads" / "bye.bin", 1 << 20).value_or(""))
        << "a removed torrent keeps its finished file";

    // Quitting: the list goes while the torrent seeds, and waits for the tracker's answer.
    ASSERT_TRUE(seedBeside(*list, torrent)) << Get(scrape);
    loop.RemoveTimer(tick);
    list.reset();
    EXPECT_EQ(1, ScrapeCount(Get(scrape), "complete")) << Get(scrape);
  }
}

}  // namespace
}  // namespace mirelune
