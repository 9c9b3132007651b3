// The Transfers list driven by what the P2P side reports: with periodic passes a minute apart,
// a Gnutella or torrent job ends and the next waiting job starts as soon as the report comes,
// and running P2P jobs take no thread of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/common/FileUtil.h"
#include "core/transfers/TransferListFixture.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = TransferJobEvent::Kind;
using transfers_test::RecordingController;

class TransferJobEventsTest : public transfers_test::TransferJobListTest {
 protected:
  // Passes that never come within a test: only reports move the jobs.
  static TransferTiming SlowTiming() {
    TransferTiming timing;
    timing.idle = 60s;
    timing.poll = 60s;
    return timing;
  }

  // A few turns of the loop without waiting for anything.
  void Turns(int count = 3) {
    for (int i = 0; i < count; ++i) loop_.RunOnce(0ms);
  }

  // The row of a Gnutella job (kind 5) or a torrent (kind 6).
  static SearchHit JobHit(int kind, const std::string& name) {
    return Hit(kind, name, {}, kind == 5 ? "H" + name : std::string());
  }

  static int Threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
  }
};

TEST_F(TransferJobEventsTest, AReportedEndReachesTheRowAtOnce) {
  struct Case {
    int kind;
    Kind report;
    std::string progress;  // what the row says afterwards
  } cases[] = {
      {5, Kind::kFinished, "completed"},
      {6, Kind::kFinished, "completed"},
      {5, Kind::kFailed, "failed: no more hosts"},
      {6, Kind::kFailed, "failed: no more hosts"},
  };
  auto list = MakeList(5, SlowTiming());
  list->Start();
  for (const Case& c : cases) {
    const std::string name = "file" + std::to_string(list->Count()) + ".mp3";
    const int job = static_cast<int>(list->Add(JobHit(c.kind, name)));
    const int row = list->RowOfJob(static_cast<uint32_t>(job));
    // Added with room to spare: started at the loop's next turn, not at the next pass.
    Turns();
    ASSERT_EQ(list->Row(row).progress, "start...") << name;
    controller_.Report(Kind::kProgress, job, "40%");
    EXPECT_EQ(list->Row(row).progress, "40%");
    const fs::path file = Library() / name;
    ASSERT_TRUE(WriteFileAtomic(file, "x"));
    controller_.Report(c.report, job,
                       c.report == Kind::kFinished ? file.string() : "no more hosts");
    Turns();
    EXPECT_EQ(list->Row(row).progress, c.progress) << name;
    EXPECT_EQ(list->RunningWorkers(), 0) << name;
    if (c.report == Kind::kFinished) {
      EXPECT_EQ(list->FinishedName(row), name);
    }
    // A second word of the end changes nothing; nor does a report of a job that is not running.
    controller_.Report(Kind::kFailed, job, "late");
    controller_.Report(Kind::kFinished, job + 100, file.string());
    Turns();
    EXPECT_EQ(list->Row(row).progress, c.progress) << name;
  }
}

TEST_F(TransferJobEventsTest, AWaitingJobStartsAsSoonAsAPlaceFrees) {
  struct Case {
    const char* how;
    std::function<void(TransferJobList&, RecordingController&, int job)> free;
  } cases[] = {
      {"finished", [](TransferJobList&, RecordingController& c,
                      int job) { c.Report(Kind::kFinished, job, ""); }},
      {"failed", [](TransferJobList&, RecordingController& c,
                    int job) { c.Report(Kind::kFailed, job, "gone"); }},
      {"cancelled", [](TransferJobList& l, RecordingController&,
                       int job) { l.Cancel({l.RowOfJob(static_cast<uint32_t>(job))}); }},
  };
  for (const Case& c : cases) {
    controller_.started.clear();
    auto list = MakeList(1, SlowTiming());
    list->Start();
    const int first = static_cast<int>(list->Add(JobHit(5, std::string("a-") + c.how)));
    const int second = static_cast<int>(list->Add(JobHit(6, std::string("b-") + c.how)));
    Turns();
    ASSERT_EQ(controller_.started, std::vector<int>{first}) << c.how;
    ASSERT_EQ(list->Row(list->RowOfJob(static_cast<uint32_t>(second))).progress, "") << c.how;
    c.free(*list, controller_, first);
    Turns();
    EXPECT_TRUE(
        controller_.Called("resume torrent b-" + std::string(c.how) + " " + std::to_string(second)))
        << c.how;
    EXPECT_EQ(list->Row(list->RowOfJob(static_cast<uint32_t>(second))).progress, "start...")
        << c.how;
    list->Shutdown();
    fs::remove(list->ListFile());  // the next case starts from an empty list
  }
}

TEST_F(TransferJobEventsTest, MoreRoomOrResumingStartsWaitingJobsAtOnce) {
  auto list = MakeList(1, SlowTiming());
  list->Start();
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) list->Add(JobHit(5, name));
  Turns();
  EXPECT_EQ(controller_.started.size(), 1u);
  list->SetThreadsDownload(2);
  Turns();
  EXPECT_EQ(controller_.started.size(), 2u);
  // Pause All holds the waiting job even when a place frees; Resume All lets it start.
  list->PauseAll();
  controller_.Report(Kind::kFinished, 0, "");
  Turns();
  EXPECT_EQ(list->Row(2).progress, "");
  list->ResumeAll();
  Turns();
  EXPECT_EQ(list->Row(2).progress, "start...");
}

TEST_F(TransferJobEventsTest, GnutellaAndTorrentJobsTakeNoThreadOfTheirOwn) {
  auto list = MakeList(40, SlowTiming());
  list->Start();
  Turns();
  const int before = Threads();
  for (int i = 0; i < 12; ++i) {
    list->Add(JobHit(5, "song" + std::to_string(i) + ".mp3"));
    list->Add(JobHit(6, "show" + std::to_string(i)));
  }
  Turns();
  ASSERT_EQ(list->RunningWorkers(), 24);
  EXPECT_EQ(Threads(), before);
}

TEST_F(TransferJobEventsTest, AGnutellaDownloadGoneWithoutAWordFailsAtThePass) {
  // The pass catches what no report says; the poll is short here.
  auto list = MakeList(5);
  list->Start();
  list->Add(JobHit(5, "lost.mp3"));
  ASSERT_TRUE(Pump([&] { return list->Row(0).progress == "start..."; }));
  controller_.finished[0] = "";  // the P2P side no longer knows the job
  ASSERT_TRUE(Pump([&] { return list->Row(0).StateImage() == TransferRow::kFailed; }));
  EXPECT_EQ(list->Row(0).progress, "failed: The download is gone");
}

}  // namespace
}  // namespace mirelune
