// Our client as the only seed on 127.0.0.1: aria2c finds it through opentracker, libtorrent is
// given its address; both fetch the finished torrent from it byte for byte. At the ratio limit
// the torrent stops seeding and its finished file stays. A node killed while it seeds seeds on
// once started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "integration/GnutellaNodeProcess.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Subprocess;
using test::TorrentSwarm;

// A libtorrent peer held to loopback (over TCP) that downloads the torrent from the one address
// it is given; exits 0 once it has every piece. Its peer alerts go to stderr.
constexpr const char* kLibtorrentLeecher = R"(import sys, time
import libtorrent as lt
torrent, save, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False,
                'allow_multiple_connections_per_ip': True, 'enable_outgoing_utp': False,
                'enable_incoming_utp': False,
                'alert_mask': lt.alert.category_t.error_notification |
                              lt.alert.category_t.peer_notification})
h = s.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save})
h.connect_peer(('127.0.0.1', port))
deadline = time.time() + 100
last = time.time()
while time.time() < deadline:
    st = h.status()
    if st.is_seeding:
        sys.exit(0)
    if st.num_peers == 0 and time.time() - last > 2:
        h.connect_peer(('127.0.0.1', port))
        last = time.time()
    for a in s.pop_alerts():
        print(a.what(), a.message(), file=sys.stderr)
    time.sleep(0.1)
print('gave up at', h.status().progress, file=sys.stderr)
sys.exit(1)
)";

std::string Slurp(const fs::path& p) { return ReadFile(p, 1u << 30).value_or("<missing>"); }

class SeedInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
    content_ =
        test::Content(2 * 1024 * 1024 + 4321, 21);  // 33 pieces of 64 KiB, the last one short
    fs::path source = swarm_.Dir() / "source" / "song.bin";
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(WriteFileAtomic(source, content_));
    torrent_ = swarm_.MakeTorrent(source, "song", 16);
    swarm_.StartTracker();
    ASSERT_EQ("", swarm_.Error());
    tick_ = loop_.AddTimer(100ms, [this] {
      if (list_) list_->Tick();
    });
  }
  void TearDown() override {
    loop_.RemoveTimer(tick_);
    list_.reset();
  }

  // Our client with the torrent's every piece stored already (as a download leaves them just
  // before the end): it assembles the file and seeds it.
  CBTControl* StartSeed(SeedLimits limits) {
    fs::path base = swarm_.Dir() / "node";
    list_ = std::make_unique<TorrentList>(
        loop_, base, [] { return ProxyCode{}; }, [base] { return (base / "downloads").string(); });
    list_->SetListenPort(0);
    list_->SetSeedLimits(limits);
    StoreEveryPiece(list_->TemporaryDirectory());
    if (list_->StartTorrent(torrent_).result != 0) return nullptr;
    if (!list_->ResumeTorrent(1, "song", nullptr)) return nullptr;
    CBTControl* t = list_->Find("song");
    EXPECT_TRUE(t->Seeding());
    EXPECT_EQ(content_, Slurp(Finished()));
    // Our announce carried the port we listen on: the tracker lists it before a leecher asks.
    EXPECT_TRUE(swarm_.WaitUntilAnnounced(torrent_, list_->ListeningPort(), test::FreePort()));
    return t;
  }
  // The torrent's pieces in the store files of the temporary directory temp.
  void StoreEveryPiece(const fs::path& temp) {
    TorrentMetainfo meta;
    EXPECT_TRUE(meta.Parse(Slurp(torrent_)));
    fs::create_directories(temp);
    PieceStore store;
    store.Configure(temp / "song.bin.BT", temp / "song.bin.nfo", meta.PieceCount(),
                    meta.PieceLength(), meta.LastPieceLength());
    for (int32_t i = 0; i < meta.PieceCount(); ++i) {
      EXPECT_TRUE(store.Store(
          i, std::string_view(content_).substr(static_cast<size_t>(i) * meta.PieceLength(),
                                               static_cast<size_t>(meta.PieceLengthOf(i)))));
    }
    store.CloseFiles();
  }
  fs::path Finished() const { return swarm_.Dir() / "node" / "downloads" / "song.bin"; }
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      loop_.RunOnce(50ms);
    }
    return true;
  }
  // Runs our side until the peer process ends; its exit status. Notes the most incoming
  // connections the torrent had meanwhile, and whether one of them spoke the fast extension.
  int RunWhile(Subprocess& peer) {
    mostIncoming_ = 0;
    sawFast_ = false;
    RunUntil([&] {
      if (CBTControl* t = list_->Find("song")) {
        mostIncoming_ = std::max(mostIncoming_, t->IncomingCount());
        for (const auto& c : t->Connections()) sawFast_ = sawFast_ || c->Fast();
      }
      return !peer.Alive();
    });
    return peer.Wait(1s);
  }
  size_t mostIncoming_ = 0;
  bool sawFast_ = false;

  TorrentSwarm swarm_;
  EventLoop loop_;
  std::unique_ptr<TorrentList> list_;
  int tick_ = -1;
  std::string content_;
  fs::path torrent_;
};

TEST_F(SeedInteropTest, Aria2AndLibtorrentDownloadFromUsAlone) {
  CBTControl* t = StartSeed({10.0, 24});
  ASSERT_NE(nullptr, t);

  // aria2c: our address from the tracker.
  swarm_.StartAria2(torrent_, swarm_.Dir() / "aria2", false);
  EXPECT_EQ(0, RunWhile(swarm_.Peer(0))) << swarm_.Peer(0).Stderr();
  EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "aria2" / "song.bin"));
  const uint64_t afterAria2 = t->Uploaded();
  EXPECT_GE(afterAria2, content_.size());

  // libtorrent: our address given directly.
  fs::path script = swarm_.Dir() / "leech.py";
  std::ofstream(script) << kLibtorrentLeecher;
  fs::create_directories(swarm_.Dir() / "lt-leech");
  Subprocess leecher({"/usr/bin/python3", script.string(), torrent_.string(),
                      (swarm_.Dir() / "lt-leech").string(), std::to_string(list_->ListeningPort())},
                     {}, swarm_.Dir());
  EXPECT_EQ(0, RunWhile(leecher)) << leecher.Stderr();
  EXPECT_GE(mostIncoming_, 1u);  // it came to our listening port
  EXPECT_TRUE(sawFast_) << "libtorrent and we both offer the fast extension";
  EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "lt-leech" / "song.bin"));
  EXPECT_GE(t->Uploaded() - afterAria2, content_.size());
  EXPECT_TRUE(t->Seeding());
}

TEST_F(SeedInteropTest, SeedingStopsAtTheRatioLimitAndKeepsTheFile) {
  CBTControl* t = StartSeed({1.0, 24});
  ASSERT_NE(nullptr, t);
  swarm_.StartAria2(torrent_, swarm_.Dir() / "aria2", false);
  ASSERT_TRUE(RunUntil([&] { return !t->Seeding(); })) << t->Uploaded();
  EXPECT_TRUE(t->Stopped());
  EXPECT_GE(t->Ratio(), 1.0);
  EXPECT_EQ(0, RunWhile(swarm_.Peer(0))) << swarm_.Peer(0).Stderr();
  EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "aria2" / "song.bin"));
  RunUntil([&] { return t->ConnectionCount() == 0; }, 5s);
  EXPECT_EQ(0u, t->ConnectionCount());
  EXPECT_TRUE(content_ == Slurp(Finished()));
  // Nothing is kept for another start.
  EXPECT_FALSE(fs::exists(list_->TemporaryDirectory() / "song.torrent"));
  EXPECT_FALSE(fs::exists(list_->TemporaryDirectory() / "song.seed"));
}

// mirelune-node seeds, is killed (as a crash would end it) and started again: the torrent comes
// back as a seed by itself, and aria2c, finding it through the tracker, downloads from it.
TEST_F(SeedInteropTest, KilledNodeSeedsAgainAfterItsRestart) {
  const fs::path root = swarm_.Dir() / "nodes";
  auto start = [&] {
    // Ticks of 100 ms, as in the tests above: aria2c leaves a peer that keeps it choked for
    // some seconds, and the choke cycle first unchokes after 31 ticks.
    auto node = std::make_unique<test::NodeProcess>(root, "seed", test::FreePort(), 100);
    return node->Start() ? std::move(node) : nullptr;
  };
  {
    // No DHT node for this run: nothing but the tracker.
    fs::create_directories(root / "seed-home");
    SettingsStore settings(root / "seed-home" / "settings.reg");
    settings.CreateKey(Settings::kOptionKey);
    settings.SetNumber(Settings::kOptionKey, "dht_enabled", 0);
    settings.SetNumber(Settings::kOptionKey, "bt_port", 0);
    ASSERT_TRUE(settings.Flush());
  }
  std::unique_ptr<test::NodeProcess> node = start();
  ASSERT_NE(nullptr, node);
  StoreEveryPiece(node->Work() / TorrentList::kTemporaryDirectoryName);
  std::vector<std::string> job = node->Field("torrent " + torrent_.string(), "job");
  ASSERT_EQ(4u, job.size()) << node->Stderr();
  ASSERT_EQ("song", job[2]);
  // Beside the torrent's copy, named by its info hash.
  std::string hash = swarm_.InfoHashHex(torrent_);
  std::transform(hash.begin(), hash.end(), hash.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const fs::path record = node->Work() / TorrentList::kTemporaryDirectoryName / (hash + ".seed");
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(record); }, 20s)) << node->Stderr();
  ::kill(node->Pid(), SIGKILL);
  node.reset();

  node = start();
  ASSERT_NE(nullptr, node);
  // Its finished files are checked off the window thread first; it seeds once they check out.
  EXPECT_NE(std::string::npos, node->Stderr().find("torrent song: checking its finished files"))
      << node->Stderr();
  std::vector<std::string> line;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        line = node->Field("torrents", "0");
        return line.size() >= 4 && line[2] == "over";
      },
      60s))
      << ::testing::PrintToString(line) << node->Stderr();
  EXPECT_EQ("song", line[1]);

  swarm_.StartAria2(torrent_, swarm_.Dir() / "aria2", false);
  const int status = swarm_.Peer(0).Wait(120s);
  const std::string log = node->Stderr();
  EXPECT_EQ(0, status) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "aria2" / "song.bin"));
  line = node->Field("torrents", "0");
  ASSERT_GE(line.size(), 5u);
  EXPECT_GE(std::stoull(line[4]), content_.size()) << "uploaded bytes";
}

}  // namespace
}  // namespace mirelune
