// The DHT against libtorrent nodes on 127.0.0.1 (python3-libtorrent): three sessions bootstrap
// from each other and from our node, the first seeds a torrent whose tracker is dead. Our client,
// bootstrapped from them, finds the seeder by get_peers and downloads the file byte for byte,
// while a private torrent running beside it never asks the DHT. A bare magnet link (no trackers,
// no peers) goes the same way: metadata and data both from the peer the DHT names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// argv: torrent, save dir, bootstrap list, session count, seconds to run. Prints the sessions'
// ports, then "announced PORT" once one of the other sessions has taken the seeder's announce.
constexpr const char* kSwarmScript = R"(import sys, time, libtorrent as lt
torrent, save, boot, count, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
sessions = []
for i in range(count):
    s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': True, 'enable_lsd': False,
                    'enable_upnp': False, 'enable_natpmp': False,
                    'allow_multiple_connections_per_ip': True, 'dht_restrict_routing_ips': False,
                    'dht_restrict_search_ips': False, 'dht_bootstrap_nodes': boot,
                    'alert_mask': lt.alert.category_t.dht_notification})
    sessions.append(s)
    boot = boot + ',127.0.0.1:%d' % s.listen_port()
h = sessions[0].add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save})
print('ports', ' '.join(str(s.listen_port()) for s in sessions), flush=True)
start = time.time()
n = 0
while time.time() - start < seconds:
    time.sleep(0.5)
    n += 1
    if n % 10 == 4:
        h.force_dht_announce()
    for s in sessions:
        s.pop_alerts()
)";

uint16_t ParsePort(const std::string& text, size_t index) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word != "ports") return 0;
  unsigned port = 0;
  for (size_t i = 0; i <= index; ++i) in >> port;
  return static_cast<uint16_t>(port);
}

TEST(DhtInteropTest, FindsALibtorrentSeederThroughTheDhtAndKeepsPrivateTorrentsOff) {
  ASSERT_TRUE(fs::exists("/usr/bin/python3"));
  test::TempDir dir{"dhtinterop"};
  const std::string content = test::Content(700000, 5);
  fs::create_directories(dir / "seed");
  ASSERT_TRUE(WriteFileAtomic(dir / "seed" / "clip.bin", content));
  ASSERT_TRUE(WriteFileAtomic(dir / "seed" / "lock.bin", content));
  ASSERT_TRUE(WriteFileAtomic(
      dir / "clip.torrent",
      test::TorrentBytes("http://127.0.0.1:1/announce", test::InfoDict("clip.bin", content, 32768))));
  ASSERT_TRUE(WriteFileAtomic(
      dir / "lock.torrent",
      test::TorrentBytes("http://127.0.0.1:1/announce",
                         test::InfoDict("lock.bin", content, 32768, {},
                                        test::BStr("private") + test::BInt(1)))));
  ASSERT_TRUE(WriteFileAtomic(dir / "swarm.py", kSwarmScript));

  EventLoop loop;
  TorrentList list(
      loop, dir / "node", [] { return ProxyCode{}; }, [&] { return (dir / "downloads").string(); });
  int tick = loop.AddTimer(100ms, [&] { list.Tick(); });
  // Our node first (its port is where the sessions bootstrap), then the sessions, then our
  // node learns theirs.
  dht::Options options;
  options.port = 0;
  options.stateFile = dir / "node" / "dht.dat";
  ASSERT_TRUE(list.StartDht(options));
  const std::string ourNode = "127.0.0.1:" + std::to_string(list.Dht()->Port());
  test::Subprocess swarm({"/usr/bin/python3", (dir / "swarm.py").string(),
                          (dir / "clip.torrent").string(), (dir / "seed").string(), ourNode, "3",
                          "120"},
                         {{"MIRELUNE_LOOPBACK_ONLY", "1"}}, dir.path());
  ASSERT_TRUE(test::WaitFor([&] { return ParsePort(swarm.Stdout(), 2) != 0; }, 20s))
      << swarm.Stderr();
  for (size_t i = 0; i < 3; ++i)
    list.Dht()->AddNode(htonl(INADDR_LOOPBACK), ParsePort(swarm.Stdout(), i));

  ASSERT_EQ(0, list.StartTorrent(dir / "clip.torrent").result);
  ASSERT_EQ(0, list.StartTorrent(dir / "lock.torrent").result);
  ASSERT_TRUE(list.ResumeTorrent(1, "clip", nullptr));
  ASSERT_TRUE(list.ResumeTorrent(2, "lock", nullptr));
  CBTControl* clip = list.Find("clip");
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!clip->Assembled() && std::chrono::steady_clock::now() < until) loop.RunOnce(50ms);
  ASSERT_TRUE(clip->Assembled()) << clip->ProgressText() << " dht nodes " << list.Dht()->NodeCount()
                                 << "\n" << swarm.Stdout() << swarm.Stderr();
  EXPECT_EQ(content, ReadFile(dir / "downloads" / "clip.bin", 1u << 24).value_or(""));

  auto hashOf = [&](const char* name) {
    const Sha1Digest& d = list.Find(name)->Meta().InfoHash();
    dht::NodeId id;
    std::copy(d.begin(), d.end(), id.begin());
    return id;
  };
  EXPECT_GT(list.Dht()->GetPeersSent(hashOf("clip")), 0);
  EXPECT_EQ(0, list.Dht()->GetPeersSent(hashOf("lock")));
  EXPECT_FALSE(list.Find("lock")->DhtPeers().Running());
  loop.RemoveTimer(tick);
}

TEST(DhtInteropTest, ABareMagnetLinkGetsItsMetadataAndDataFromAPeerTheDhtNames) {
  ASSERT_TRUE(fs::exists("/usr/bin/python3"));
  test::TempDir dir{"dhtmagnet"};
  const std::string content = test::Content(900001, 9);
  fs::create_directories(dir / "seed");
  ASSERT_TRUE(WriteFileAtomic(dir / "seed" / "tune.bin", content));
  const std::string torrent =
      test::TorrentBytes("http://127.0.0.1:1/announce", test::InfoDict("tune.bin", content, 32768));
  ASSERT_TRUE(WriteFileAtomic(dir / "tune.torrent", torrent));
  ASSERT_TRUE(WriteFileAtomic(dir / "swarm.py", kSwarmScript));
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(torrent));
  const std::string hash = ToHex(meta.InfoHash().data(), meta.InfoHash().size());

  EventLoop loop;
  TorrentList list(
      loop, dir / "node", [] { return ProxyCode{}; }, [&] { return (dir / "downloads").string(); });
  int tick = loop.AddTimer(100ms, [&] { list.Tick(); });
  dht::Options options;
  options.port = 0;
  options.stateFile = dir / "node" / "dht.dat";
  ASSERT_TRUE(list.StartDht(options));
  test::Subprocess swarm({"/usr/bin/python3", (dir / "swarm.py").string(),
                          (dir / "tune.torrent").string(), (dir / "seed").string(),
                          "127.0.0.1:" + std::to_string(list.Dht()->Port()), "3", "120"},
                         {{"MIRELUNE_LOOPBACK_ONLY", "1"}}, dir.path());
  ASSERT_TRUE(test::WaitFor([&] { return ParsePort(swarm.Stdout(), 2) != 0; }, 20s))
      << swarm.Stderr();
  for (size_t i = 0; i < 3; ++i)
    list.Dht()->AddNode(htonl(INADDR_LOOPBACK), ParsePort(swarm.Stdout(), i));

  TorrentList::MagnetStarted started = list.StartMagnet("magnet:?xt=urn:btih:" + hash, 1, nullptr);
  ASSERT_TRUE(started.ok) << started.error;
  ASSERT_EQ(hash, started.name);
  CBTControl* tune = nullptr;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < until) {
    tune = list.Find(hash);
    if (tune != nullptr && tune->Assembled()) break;
    loop.RunOnce(50ms);
  }
  std::string state;
  for (const MetadataFetcher* m : list.Magnets()) state += m->StatusText() + "\n";
  if (tune != nullptr) state += tune->ProgressText();
  ASSERT_TRUE(tune != nullptr && tune->Assembled())
      << state << " dht nodes " << list.Dht()->NodeCount() << "\n" << swarm.Stderr();
  EXPECT_EQ(content, ReadFile(dir / "downloads" / "tune.bin", 1u << 24).value_or(""));
  EXPECT_EQ(meta.InfoHash(), tune->Meta().InfoHash());
  loop.RemoveTimer(tick);
}

}  // namespace
}  // namespace mirelune
