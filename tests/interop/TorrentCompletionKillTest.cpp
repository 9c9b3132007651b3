// A torrent job of mirelune-node's Transfers list killed with SIGKILL around its completion: the
// node holds every piece already, so the job completes as soon as it starts; the kill lands a
// chosen time after the finished file appears. Started again, the job is completed or gone, never
// failed or fetching again, and the download directory holds the file once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "interop/TorrentSwarm.h"
#include "support/DirectoryFiles.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

class TorrentCompletionKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
    content_ = test::Content(1024 * 1024 + 777, 5);
    const fs::path source = swarm_.Dir() / "source" / "tune.bin";
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(WriteFileAtomic(source, content_));
    torrent_ = swarm_.MakeTorrent(source, "tune", 16);
  }

  // A node without a DHT node (nothing but the torrent's tracker, which is not running); with
  // `seeds` false a finished torrent stops seeding at once (and lets its kept files go).
  std::unique_ptr<test::NodeProcess> Node(const std::string& name, bool seeds) {
    const fs::path home = swarm_.Dir() / (name + "-home");
    fs::create_directories(home);
    SettingsStore settings(home / "settings.reg");
    settings.CreateKey(Settings::kOptionKey);
    settings.SetNumber(Settings::kOptionKey, "dht_enabled", 0);
    settings.SetNumber(Settings::kOptionKey, "bt_port", 0);
    if (!seeds) settings.SetNumber(Settings::kOptionKey, "bt_seed_ratio", 0);
    EXPECT_TRUE(settings.Flush());
    auto node = std::make_unique<test::NodeProcess>(swarm_.Dir(), name, test::FreePort(), 100);
    EXPECT_TRUE(node->Start()) << node->Stderr();
    return node;
  }

  // Every piece of the torrent in the store files of `temp`, as a download leaves them just
  // before its end.
  void StoreEveryPiece(const fs::path& temp) {
    TorrentMetainfo meta;
    ASSERT_TRUE(meta.Parse(ReadFile(torrent_).value_or("")));
    fs::create_directories(temp);
    PieceStore store;
    store.Configure(temp / "tune.bin.BT", temp / "tune.bin.nfo", meta.PieceCount(),
                    meta.PieceLength(), meta.LastPieceLength());
    for (int32_t i = 0; i < meta.PieceCount(); ++i) {
      ASSERT_TRUE(store.Store(
          i, std::string_view(content_).substr(static_cast<size_t>(i) * meta.PieceLength(),
                                               static_cast<size_t>(meta.PieceLengthOf(i)))));
    }
    store.CloseFiles();
  }

  void KillAroundCompletion(bool seeds);

  TorrentSwarm swarm_;
  std::string content_;
  fs::path torrent_;
};

// Kills the node a chosen time after the finished file appears, and starts it again; `seeds`:
// whether the finished torrent seeds on.
void TorrentCompletionKillTest::KillAroundCompletion(bool seeds) {
  const int delaysMs[] = {0, 0, 1, 2, 5, 10, 20, 50, 100, 200, 400};
  int completedAfter = 0, goneAfter = 0;
  for (size_t i = 0; i < std::size(delaysMs); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + ", " + std::to_string(delaysMs[i]) + " ms after");
    const std::string name = "bt" + std::to_string(i);
    auto node = Node(name, seeds);
    const fs::path temp = node->Work() / TorrentList::kTemporaryDirectoryName;
    const fs::path library = node->Work() / "SSLibrary";
    StoreEveryPiece(temp);
    // The job waits until the list file holds it, then runs and completes at once.
    node->Lines("pauseall");
    ASSERT_EQ(node->Field("opentorrent " + torrent_.string(), "job"),
              (std::vector<std::string>{"job", "0"}));
    ASSERT_TRUE(test::WaitFor(
        [&] { return ReadDownloadList(temp / kDownloadListName).rows.size() == 1; }, 10s));
    node->Lines("resumeall");
    ASSERT_TRUE(test::WaitFor([&] { return test::HoldsFile(library, "tune.bin"); }, 30s))
        << node->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
    ::kill(node->Pid(), SIGKILL);
    node.reset();

    node = Node(name, seeds);
    std::vector<std::string> job;
    ASSERT_TRUE(test::WaitFor(
        [&] {
          job = node->Field("jobs", "0");
          return job.empty() || (job.size() >= 7 && (job[6] == "completed" || job[6] == "failed"));
        },
        30s))
        << ::testing::PrintToString(node->Lines("jobs")) << node->Stderr();
    (job.empty() ? goneAfter : completedAfter)++;
    if (!job.empty()) {
      EXPECT_EQ(job[6], "completed") << ::testing::PrintToString(job);
    }
    const std::vector<fs::path> files = test::FilesIn(library);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_TRUE(ReadFile(files[0]) == content_);
    EXPECT_EQ(node->Quit(), 0);
  }
  std::printf("[ figures ] %zu kills around completion: %d came back completed, %d were done\n",
              std::size(delaysMs), completedAfter, goneAfter);
}

TEST_F(TorrentCompletionKillTest, ASeedingJobKilledAroundItsCompletionComesBackCompleted) {
  KillAroundCompletion(true);
}

// Fails today: a torrent that stops seeding at once lets its torrent copy go as soon as its file
// is assembled, before its job is recorded as finished; started again after a kill in between,
// the job cannot open its torrent and reads "failed" ("The torrent cannot be started").
TEST_F(TorrentCompletionKillTest, DISABLED_AJobThatStopsSeedingAtOnceComesBackCompleted) {
  KillAroundCompletion(false);
}

}  // namespace
}  // namespace mirelune
