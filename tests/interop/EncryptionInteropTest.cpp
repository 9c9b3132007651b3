// Encrypted peer connections with aria2c held to encrypted connections only
// (--bt-require-crypto=true): it downloads from us, and we download from it. Against a seed of
// ours that speaks plaintext only, prefer falls back to plaintext and require gets nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

// Asks for RC4 on the whole stream, so an encrypted handshake that then drops to a plaintext
// payload does not satisfy aria2c either.
const std::vector<std::string> kAria2Crypto = {"--bt-require-crypto=true",
                                               "--bt-min-crypto-level=arc4"};

// Runs each test once per encryption mode. The parameter sets the mode of our own list, while the
// other side's policy is fixed by the test. The list makes progress only while the test drives
// loop_ through RunUntil.
class EncryptionInteropTest : public ::testing::TestWithParam<PeerEncryption> {
 protected:
  // The content is 16 full pieces of 64 KiB plus a 777-byte one, so every transfer also covers a
  // short last piece.
  void SetUp() override {
    std::string missing;
    if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
    content_ = test::Content(1024 * 1024 + 777, 5);
    fs::path source = swarm_.Dir() / "source" / "song.bin";
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(WriteFileAtomic(source, content_));
    torrent_ = swarm_.MakeTorrent(source, "song", 16);
    swarm_.StartTracker();
    ASSERT_EQ("", swarm_.Error());
    // The timer is registered before list_ exists, hence the null check. It fires only while loop_
    // is being run.
    tick_ = loop_.AddTimer(100ms, [this] {
      if (list_) list_->Tick();
      if (plainSeed_) plainSeed_->Tick();
    });
    list_ = MakeList("node", GetParam());
  }
  // gtest calls this even when SetUp stopped at a fatal failure, so list_ may still be null here.
  // The timer goes first because its callback uses the lists.
  void TearDown() override {
    loop_.RemoveTimer(tick_);
    list_.reset();
    plainSeed_.reset();
  }
  // The download directory callback is kept by the list beyond this call, so it holds its own copy
  // of base.
  std::unique_ptr<TorrentList> MakeList(const std::string& name, PeerEncryption mode) {
    fs::path base = swarm_.Dir() / name;
    auto list = std::make_unique<TorrentList>(
        loop_, base, [] { return ProxyCode{}; }, [base] { return (base / "downloads").string(); });
    list->SetListenPort(0);
    list->SetSeedLimits({10.0, 24});
    list->SetEncryption(mode);
    return list;
  }
  CBTControl* Start() { return Start(*list_); }
  // Returns null if the list refuses the torrent or the resume. Whether the torrent comes up
  // seeding or downloading depends on StoreEveryPiece having run before.
  CBTControl* Start(TorrentList& list) {
    if (list.StartTorrent(torrent_).result != 0) return nullptr;
    if (!list.ResumeTorrent(1, "song", nullptr)) return nullptr;
    return list.Find("song");
  }
  void StoreEveryPiece() { StoreEveryPiece(*list_); }
  // Fills the list's temporary directory with a complete piece store, so that a later Start()
  // finds nothing left to fetch. A failed assertion here leaves only this helper; the calling test
  // goes on.
  void StoreEveryPiece(TorrentList& list) {
    const fs::path temp = list.TemporaryDirectory();
    TorrentMetainfo meta;
    ASSERT_TRUE(meta.Parse(ReadFile(torrent_, 1u << 20).value_or("")));
    fs::create_directories(temp);
    PieceStore store;
    store.Configure(temp / "song.bin.BT", temp / "song.bin.nfo", meta.PieceCount(),
                    meta.PieceLength(), meta.LastPieceLength());
    for (int32_t i = 0; i < meta.PieceCount(); ++i) {
      // For the last piece, i = 16, the offset is 16 * 65536 = 1048576 and the length 777. The
      // cast keeps the product in size_t.
      ASSERT_TRUE(store.Store(
          i, std::string_view(content_).substr(static_cast<size_t>(i) * meta.PieceLength(),
                                               static_cast<size_t>(meta.PieceLengthOf(i)))));
    }
    // The files are closed before Start() has the list take up the same store.
    store.CloseFiles();
  }
  // Checks the condition before the clock, so a condition met during the last RunOnce still
  // counts. Returns false on timeout.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      loop_.RunOnce(50ms);
    }
    return true;
  }
  // A file that can't be read yields a marker that never equals the content, so the comparison
  // fails instead of passing on an empty string.
  std::string Slurp(const fs::path& p) { return ReadFile(p, 1u << 30).value_or("<missing>"); }

  // Members are destroyed in reverse order, so the loop and the swarm's directory outlast the
  // lists that use them.
  TorrentSwarm swarm_;
  EventLoop loop_;
  std::unique_ptr<TorrentList> list_;
  std::unique_ptr<TorrentList> plainSeed_;
  int tick_ = -1;
  std::string content_;
  fs::path torrent_;
};

TEST_P(EncryptionInteropTest, Aria2DownloadsFromUs) {
  StoreEveryPiece();
  CBTControl* t = Start();
  ASSERT_NE(nullptr, t);
  ASSERT_TRUE(t->Seeding());
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent_, list_->ListeningPort(), test::FreePort()));
  swarm_.StartAria2(torrent_, swarm_.Dir() / "aria2", false, kAria2Crypto);
  // The loop has to keep running here, since our side serves pieces only from it. A timeout is not
  // checked at this point; the exit status below reports it.
  RunUntil([&] { return !swarm_.Peer(0).Alive(); });
  EXPECT_EQ(0, swarm_.Peer(0).Wait(1s)) << swarm_.Peer(0).Stderr();
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print a megabyte of binary data.
  EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "aria2" / "song.bin"));
  EXPECT_GE(t->Uploaded(), content_.size());
}

// The seeder is announced before our list starts, so the tracker can already name it when we ask.
// Both modes must complete, as each is able to encrypt.
TEST_P(EncryptionInteropTest, WeDownloadFromAria2) {
  const fs::path seedDir = swarm_.Dir() / "source";
  const uint16_t seeder = swarm_.StartAria2(torrent_, seedDir, true, kAria2Crypto);
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent_, seeder));
  CBTControl* t = Start();
  ASSERT_NE(nullptr, t);
  const fs::path finished = swarm_.Dir() / "node" / "downloads" / "song.bin";
  EXPECT_TRUE(RunUntil([&] { return t->Seeding(); })) << t->PiecesToFetch();
  EXPECT_TRUE(content_ == Slurp(finished));
}

// A libtorrent seed that takes and makes plaintext connections only; prints its port once it
// listens and seeds until it is killed.
constexpr const char* kPlaintextSeed = R"(import sys, time
import libtorrent as lt
torrent, save = sys.argv[1], sys.argv[2]
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'enable_outgoing_utp': False,
                'enable_incoming_utp': False, 'allow_multiple_connections_per_ip': True,
                'in_enc_policy': 2, 'out_enc_policy': 2})
h = s.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save})
while not h.status().is_seeding:
    time.sleep(0.1)
print(s.listen_port(), flush=True)
while True:
    time.sleep(1)
)";

TEST_P(EncryptionInteropTest, PlaintextOnlySeed) {
  const fs::path script = swarm_.Dir() / "plain_seed.py";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before Python opens it.
  std::ofstream(script) << kPlaintextSeed;
  test::Subprocess seed(
      {"/usr/bin/python3", script.string(), torrent_.string(), (swarm_.Dir() / "source").string()},
      {}, swarm_.Dir());
  // Also ends when the script exits, so a failed import or bind doesn't cost the full minute.
  ASSERT_TRUE(test::WaitFor([&] { return !seed.Stdout().empty() || !seed.Alive(); }, 60s));
  // The leading zero turns empty output into port 0, which the next assertion reports with stderr,
  // where std::stoi would throw on an empty string. "0" followed by "51413" still reads as 51413.
  const uint16_t port = static_cast<uint16_t>(std::stoi("0" + seed.Stdout()));
  ASSERT_NE(0, port) << seed.Stderr();
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent_, port)) << seed.Stderr();
  CBTControl* t = Start();
  ASSERT_NE(nullptr, t);
  if (GetParam() == PeerEncryption::kPrefer) {
    EXPECT_TRUE(RunUntil([&] { return t->Seeding(); })) << t->PiecesToFetch();
    EXPECT_TRUE(content_ == Slurp(swarm_.Dir() / "node" / "downloads" / "song.bin"));
  } else {
    // Long enough for a refused handshake, a retry and a download of this size.
    RunUntil([] { return false; }, 10s);
    // Not one verified piece may arrive: with require, a peer that refuses encryption must give us
    // no data at all.
    EXPECT_EQ(0, t->PiecesHad());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EncryptionInteropTest,
                         ::testing::Values(PeerEncryption::kPrefer, PeerEncryption::kRequire),
                         [](const auto& mode) {
                           // The name becomes the test's suffix, as in
                           // Modes/EncryptionInteropTest.PlaintextOnlySeed/Require. A further mode
                           // would need its own name, since suffixes must be unique.
                           return mode.param == PeerEncryption::kPrefer ? "Prefer" : "Require";
                         });

}  // namespace
}  // namespace mirelune
