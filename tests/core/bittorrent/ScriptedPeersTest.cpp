// Whole downloads from scripted seeders that are poor peers in one way each: one answering only
// in bursts every 500 ms, one choking and unchoking all the time, one that never answers (snubbed,
// the blocks fetched from another), and one that sends a bad piece (banned, the piece fetched
// from another).
#include <gtest/gtest.h>

#include <chrono>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "support/ScriptedSeeders.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Script = ScriptedSeeder::Script;
using Mode = ScriptedSeeder::Mode;

constexpr int32_t kPieceLength = 262144;

class ScriptedPeersTest : public ::testing::Test {
 protected:
  ScriptedPeersTest() : content_(Content(size_t{16} * kPieceLength + 1000, 7)) {}

  // The torrent, started, its tracker refusing connections; the list ticks every 100 ms.
  CBTControl* Start() {
    const std::string bytes =
        TorrentBytes("http://127.0.0.1:1/announce", InfoDict("poor.bin", content_, kPieceLength));
    EXPECT_TRUE(meta_.Parse(bytes));
    EXPECT_TRUE(WriteFileAtomic(dir_ / "poor.torrent", bytes));
    list_ = std::make_unique<TorrentList>(
        loop_, dir_.path(), [] { return ProxyCode{}; },
        [this] { return (dir_ / "downloads").string(); });
    list_->SetListenPort(0);
    // The scripted peers speak plaintext only and count connections: no encrypted first try.
    list_->SetEncryption(PeerEncryption::kOff);
    EXPECT_EQ(0, list_->StartTorrent(dir_ / "poor.torrent").result);
    EXPECT_TRUE(list_->ResumeTorrent(1, "poor", nullptr));
    tick_ = loop_.AddTimer(100ms, [this] { list_->Tick(); });
    CBTControl* t = list_->Find("poor");
    EXPECT_NE(nullptr, t);
    return t;
  }
  ~ScriptedPeersTest() override {
    if (tick_ != 0) loop_.RemoveTimer(tick_);
  }
  std::unique_ptr<ScriptedSeeder> Seeder(Script script) {
    const Sha1Digest& h = meta_.InfoHash();
    return std::make_unique<ScriptedSeeder>(
        content_, kPieceLength, std::string(reinterpret_cast<const char*>(h.data()), h.size()),
        script);
  }
  bool Finished(CBTControl* t, std::chrono::seconds limit = 60s) {
    return RunUntil(
        loop_, [&] { return t->Complete() && t->Assembled(); }, limit);
  }
  std::string Downloaded() { return ReadFile(dir_ / "downloads" / "poor.bin").value_or(""); }

  EventLoop loop_;
  TempDir dir_{"scripted"};
  std::string content_;
  TorrentMetainfo meta_;
  std::unique_ptr<TorrentList> list_;
  int tick_ = 0;
};

// A peer that answers twice a second gets a queue deep enough for what it can send.
TEST_F(ScriptedPeersTest, BurstPeerIsAskedForManyBlocksAtOnce) {
  CBTControl* t = Start();
  auto seeder = Seeder({Mode::kBursts, 500ms});
  t->AddPeers({{"127.0.0.1", seeder->Port()}});
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(content_, Downloaded());
  EXPECT_GE(seeder->MostPerAnswer(), PeerConnection::kMinRequests);
}

// Requests dropped by each choke are asked again after the unchoke.
TEST_F(ScriptedPeersTest, ChokingPeerStillGivesEverything) {
  CBTControl* t = Start();
  auto seeder = Seeder({Mode::kChokeCycle, 700ms, 0, 100ms, 8});
  t->AddPeers({{"127.0.0.1", seeder->Port()}});
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(content_, Downloaded());
  EXPECT_GE(seeder->Chokes(), 2);
  EXPECT_EQ(1, seeder->Connections());
}

TEST_F(ScriptedPeersTest, SilentPeerIsSnubbedAndAnotherGivesItsBlocks) {
  CBTControl* t = Start();
  t->SetSnubTime(500ms);
  auto silent = Seeder({Mode::kSilent});
  t->AddPeers({{"127.0.0.1", silent->Port()}});
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (const auto& c : t->Connections())
      if (c->Snubbed()) return true;
    return false;
  }));
  auto good = Seeder({Mode::kPrompt});
  t->AddPeers({{"127.0.0.1", silent->Port()}, {"127.0.0.1", good->Port()}});
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(content_, Downloaded());
}

TEST_F(ScriptedPeersTest, PeerWithABadPieceIsBannedAndThePieceComesFromAnother) {
  CBTControl* t = Start();
  auto bad = Seeder({Mode::kBadPiece, 500ms, 3});
  t->AddPeers({{"127.0.0.1", bad->Port()}});
  ASSERT_TRUE(RunUntil(loop_, [&] { return t->Banned("127.0.0.1", bad->Port()); }));
  EXPECT_FALSE(t->Complete());
  auto good = Seeder({Mode::kPrompt});
  t->AddPeers({{"127.0.0.1", bad->Port()}, {"127.0.0.1", good->Port()}});
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(content_, Downloaded());
  EXPECT_EQ(1, bad->Connections()) << "a banned peer is not connected again";
}

}  // namespace
}  // namespace mirelune
