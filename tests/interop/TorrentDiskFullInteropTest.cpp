// A torrent job in the Transfers list, fed by an aria2c seeder behind opentracker on 127.0.0.1,
// with a full disk on either side (a tmpfs in a private mount namespace, root only): a full
// working directory shows "Disk full: ..." in the job's row and the job goes on by itself once
// there is room; a full library fails the job with the reason and keeps every piece.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/session/EngineSession.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "interop/TorrentSwarm.h"
#include "support/PrivateTmpfs.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

// 2,500,000 bytes in pieces of 256 KiB, seeded by aria2c; the job list and the P2P side of a
// node in `Base()`, ticked every 100 ms.
class TorrentDiskFullInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
    std::string missing;
    if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
    swarm_ = std::make_unique<TorrentSwarm>();
    content_.resize(2500000);
    std::mt19937 random(11);
    for (char& c : content_) c = static_cast<char>(random());
    fs::create_directories(swarm_->Dir() / "seed");
    ASSERT_TRUE(WriteFileAtomic(swarm_->Dir() / "seed" / "tune.bin", content_));
    torrent_ = swarm_->MakeTorrent(swarm_->Dir() / "seed" / "tune.bin", "tune", 18);
    swarm_->StartTracker();
    ASSERT_EQ("", swarm_->Error());
    const uint16_t seeder = swarm_->StartAria2(torrent_, swarm_->Dir() / "seed", true);
    ASSERT_TRUE(swarm_->WaitUntilAnnounced(torrent_, seeder));
    fs::create_directories(Library());
    ASSERT_TRUE(WriteFileAtomic(Base() / "WebCache.net", "http://127.0.0.1:1/none\n"));
  }
  void TearDown() override {
    if (list_) list_->Shutdown();
    list_.reset();
    if (doc_) loop_.RemoveTimer(tick_);
    controller_.reset();
    torrents_.reset();
    doc_.reset();
  }

  fs::path Base() const { return swarm_->Dir() / "node"; }
  fs::path Library() const { return Base() / "library"; }
  fs::path Temp() const { return Base() / "TempDirctory"; }

  // The node's side, once the file systems are in place; the torrent opened as job 0.
  void Open() {
    doc_ = std::make_unique<CGnuDoc>(Base().string() + "/");
    doc_->SetAnnouncedAddress("127.0.0.1", std::to_string(test::FreePort()));
    doc_->SetDownloadPath(Library().string());
    doc_->AttachLoop(loop_);
    torrents_ = EngineSession::MakeTorrents(loop_, *doc_);
    tick_ = loop_.AddTimer(100ms, [this] {
      doc_->Tick();
      torrents_->Tick();
    });
    controller_ = std::make_unique<GnuDocTransfers>(*doc_, torrents_.get());
    TransferTiming timing;
    timing.idle = 200ms;
    timing.poll = 100ms;
    list_ = std::make_unique<TransferJobList>(loop_, controller_.get(),
                                              TransferPaths{Temp(), Library()}, 1, timing);
    list_->Start();
    ASSERT_EQ(list_->OpenTorrents({torrent_.string()}), 1);
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) loop_.RunOnce(50ms);
    return done();
  }

  const TransferRow& Row() const { return list_->Row(0); }

  std::unique_ptr<TorrentSwarm> swarm_;
  std::string content_;
  fs::path torrent_;
  EventLoop loop_;
  std::unique_ptr<CGnuDoc> doc_;
  std::unique_ptr<TorrentList> torrents_;
  int tick_ = 0;
  std::unique_ptr<GnuDocTransfers> controller_;
  std::unique_ptr<TransferJobList> list_;
};

TEST_F(TorrentDiskFullInteropTest, AFullWorkingDirectorySaysSoAndTheJobGoesOnWhenThereIsRoom) {
  // Room for the torrent copy, the job list, the index and about three pieces.
  test::TmpfsMount temp(Temp(), 800 * 1024);
  ASSERT_EQ("", temp.Error());
  Open();
  ASSERT_TRUE(RunUntil([&] { return Row().progress.find("Disk full: ") == 0; }, 60s))
      << Row().progress;
  EXPECT_NE(std::string::npos, Row().progress.find("No space left on device")) << Row().progress;
  EXPECT_EQ(Row().StateImage(), TransferRow::kRunning);
  EXPECT_GT(Row().Percent(), 0);
  EXPECT_LT(Row().Percent(), 100);
  EXPECT_EQ(0u, Row().Cell(TransferRow::kColProgress).find("Disk full: "));
  const CBTControl* t = torrents_->Find("tune");
  ASSERT_NE(nullptr, t);
  const uint64_t kept = t->Downloaded();
  EXPECT_GT(kept, 0u);
  // Still full for a while: still waiting, nothing verified lost.
  const auto waitUntil = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < waitUntil) loop_.RunOnce(50ms);
  EXPECT_EQ(0u, Row().progress.find("Disk full: "));
  EXPECT_GE(t->Downloaded(), kept);

  // Room again: the job goes on by itself and the file is whole.
  ASSERT_EQ("", temp.Resize(64u << 20));
  ASSERT_TRUE(RunUntil([&] { return Row().progress == "completed"; }, 90s))
      << Row().progress << " " << Row().hosts;
  EXPECT_TRUE(ReadFile(Library() / "tune.bin", 16u << 20).value_or("") == content_);
}

TEST_F(TorrentDiskFullInteropTest, AFullLibraryFailsTheJobWithTheReasonAndKeepsThePieces) {
  // On another file system than the working directory, too small for the file.
  test::TmpfsMount library(Library(), 1 << 20);
  ASSERT_EQ("", library.Error());
  Open();
  ASSERT_TRUE(RunUntil([&] { return Row().StateImage() == TransferRow::kFailed; }, 60s))
      << Row().progress << " " << Row().hosts;
  EXPECT_NE("completed", Row().progress);
  EXPECT_NE(std::string::npos, Row().hosts.find("Cannot write the finished files")) << Row().hosts;
  EXPECT_NE(std::string::npos, Row().hosts.find("No space left on device")) << Row().hosts;
  // No short file under any name; every piece is still in the store.
  EXPECT_TRUE(fs::is_empty(Library()));
  const CBTControl* t = torrents_->Find("tune");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(content_.size(), fs::file_size(t->DataPath()));
  EXPECT_EQ(content_.size(), t->Downloaded());

  // Room again: Resume tries the failed job again, and its pieces make the whole file.
  ASSERT_TRUE(list_->MenuEnabling(0, true).resume);
  ASSERT_EQ("", library.Resize(64u << 20));
  // A disk worker busy with other work for a while: the list looks at the job while the new
  // try waits, and the job is not failed again for the old reason meanwhile.
  doc_->Disk()->Submit([]() -> DiskWorker::Done {
    std::this_thread::sleep_for(1500ms);
    return {};
  });
  ASSERT_TRUE(list_->Resume(0));
  EXPECT_NE(TransferRow::kFailed, Row().StateImage());
  RunUntil(
      [&] { return Row().progress == "completed" || Row().StateImage() == TransferRow::kFailed; },
      90s);
  ASSERT_EQ("completed", Row().progress) << Row().hosts;
  EXPECT_TRUE(ReadFile(Library() / "tune.bin", 16u << 20).value_or("") == content_);
}

}  // namespace
}  // namespace mirelune
