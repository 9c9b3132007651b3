// The DHT against libtorrent nodes on 127.0.0.1 (python3-libtorrent): three sessions bootstrap
// from each other and from our node, the first seeds a torrent whose tracker is dead. Our client,
// bootstrapped from them, finds the seeder by get_peers and downloads the file byte for byte,
// while a private torrent running beside it never asks the DHT. A bare magnet link (no trackers,
// no peers) goes the same way: metadata and data both from the peer the DHT names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// Our list with its DHT node in a temporary directory, and the libtorrent sessions around it.
class DhtInteropTest : public ::testing::Test {
 protected:
  DhtInteropTest()
      : list_(
            loop_, dir_ / "node", [] { return ProxyCode{}; },
            [this] { return (dir_ / "downloads").string(); }) {
    tick_ = loop_.AddTimer(100ms, [this] { list_.Tick(); });
  }
  ~DhtInteropTest() override { loop_.RemoveTimer(tick_); }

  // Our node first (its port is where the sessions bootstrap), then three sessions of which the
  // first seeds `torrent` from dir/seed, then our node learns theirs.
  void StartSwarm(const fs::path& torrent) {
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    ASSERT_TRUE(WriteFileAtomic(dir_ / "swarm.py", kSwarmScript));
    dht::Options options;
    options.port = 0;
    options.stateFile = dir_ / "node" / "dht.dat";
    ASSERT_TRUE(list_.StartDht(options));
    swarm_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{"/usr/bin/python3", (dir_ / "swarm.py").string(),
                                 torrent.string(), (dir_ / "seed").string(),
                                 "127.0.0.1:" + std::to_string(list_.Dht()->Port()), "3", "120"},
        std::map<std::string, std::string>{{"MIRELUNE_LOOPBACK_ONLY", "1"}}, dir_.path());
    ASSERT_TRUE(test::WaitFor([&] { return ParsePort(swarm_->Stdout(), 2) != 0; }, 20s))
        << swarm_->Stderr();
    for (size_t i = 0; i < 3; ++i)
      list_.Dht()->AddNode(htonl(INADDR_LOOPBACK), ParsePort(swarm_->Stdout(), i));
  }
  // Runs the loop until `done` or 90 seconds.
  void RunUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!done() && std::chrono::steady_clock::now() < until) loop_.RunOnce(50ms);
  }

  test::TempDir dir_{"dhtinterop"};
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
  std::unique_ptr<test::Subprocess> swarm_;
};

TEST_F(DhtInteropTest, FindsALibtorrentSeederThroughTheDhtAndKeepsPrivateTorrentsOff) {
  const std::string content = test::Content(700000, 5);
  fs::create_directories(dir_ / "seed");
  ASSERT_TRUE(WriteFileAtomic(dir_ / "seed" / "clip.bin", content));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "seed" / "lock.bin", content));
  ASSERT_TRUE(WriteFileAtomic(
      dir_ / "clip.torrent",
      test::TorrentBytes("http://127.0.0.1:1/announce", test::InfoDict("clip.bin", content, 32768))));
  ASSERT_TRUE(WriteFileAtomic(
      dir_ / "lock.torrent",
      test::TorrentBytes("http://127.0.0.1:1/announce",
                         test::InfoDict("lock.bin", content, 32768, {},
                                        test::BStr("private") + test::BInt(1)))));
  StartSwarm(dir_ / "clip.torrent");
  if (HasFatalFailure()) return;

  ASSERT_EQ(0, list_.StartTorrent(dir_ / "clip.torrent").result);
  ASSERT_EQ(0, list_.StartTorrent(dir_ / "lock.torrent").result);
  ASSERT_TRUE(list_.ResumeTorrent(1, "clip", nullptr));
  ASSERT_TRUE(list_.ResumeTorrent(2, "lock", nullptr));
  CBTControl* clip = list_.Find("clip");
  RunUntil([&] { return clip->Assembled(); });
  ASSERT_TRUE(clip->Assembled()) << clip->ProgressText() << " dht nodes "
                                 << list_.Dht()->NodeCount() << "\n"
                                 << swarm_->Stdout() << swarm_->Stderr();
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "clip.bin", 1u << 24).value_or(""));

  auto hashOf = [&](const char* name) {
    const Sha1Digest& d = list_.Find(name)->Meta().InfoHash();
    dht::NodeId id;
    std::copy(d.begin(), d.end(), id.begin());
    return id;
  };
  EXPECT_GT(list_.Dht()->GetPeersSent(hashOf("clip")), 0);
  EXPECT_EQ(0, list_.Dht()->GetPeersSent(hashOf("lock")));
  EXPECT_FALSE(list_.Find("lock")->DhtPeers().Running());
}

TEST_F(DhtInteropTest, ABareMagnetLinkGetsItsMetadataAndDataFromAPeerTheDhtNames) {
  const std::string content = test::Content(900001, 9);
  fs::create_directories(dir_ / "seed");
  ASSERT_TRUE(WriteFileAtomic(dir_ / "seed" / "tune.bin", content));
  const std::string torrent =
      test::TorrentBytes("http://127.0.0.1:1/announce", test::InfoDict("tune.bin", content, 32768));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "tune.torrent", torrent));
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(torrent));
  const std::string hash = ToHex(meta.InfoHash().data(), meta.InfoHash().size());
  StartSwarm(dir_ / "tune.torrent");
  if (HasFatalFailure()) return;

  TorrentList::MagnetStarted started = list_.StartMagnet("magnet:?xt=urn:btih:" + hash, 1, nullptr);
  ASSERT_TRUE(started.ok) << started.error;
  ASSERT_EQ(hash, started.name);
  RunUntil([&] { return list_.Find(hash) != nullptr && list_.Find(hash)->Assembled(); });
  CBTControl* tune = list_.Find(hash);
  std::string state;
  for (const MetadataFetcher* m : list_.Magnets()) state += m->StatusText() + "\n";
  if (tune != nullptr) state += tune->ProgressText();
  ASSERT_TRUE(tune != nullptr && tune->Assembled())
      << state << " dht nodes " << list_.Dht()->NodeCount() << "\n" << swarm_->Stderr();
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "tune.bin", 1u << 24).value_or(""));
  EXPECT_EQ(meta.InfoHash(), tune->Meta().InfoHash());
}

}  // namespace
}  // namespace mirelune
