// The job record's typed state: the cells each state shows, what the list file keeps of it over
// a restart, and decisions taken on the state whatever the progress text reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/Messages.h"
#include "core/transfers/DownloadListFile.h"
#include "core/transfers/TransferListFixture.h"

namespace mirelune {
namespace {

using State = TransferRow::State;
using namespace std::chrono_literals;

// Adds nothing to the fixture. It gives these tests a suite name of their own.
class TransferRowStateTest : public transfers_test::TransferJobListTest {};

// Drives one job per case through its steps in a first list, then makes a second list over the
// same folders and checks what came back.
TEST_F(TransferRowStateTest, EachStateShowsItsTextAndComesBackFromTheListFile) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // states and reports sent to the job, "pause"
    State state;
    std::string progress;
    int image;
    // Differs from image only in the paused case: the state stays kRunning with the running image,
    // while the image shown is kPaused.
    int shown;
    // After a restart: the state and text it comes back with; kCompleted: not in the file.
    State restored;
    std::string restoredProgress;
  } cases[] = {
      {"waiting",
       {},
       State::kWaiting,
       "",
       TransferRow::kWaiting,
       TransferRow::kWaiting,
       State::kWaiting,
       ""},
      {"starting",
       {"start"},
       State::kStarting,
       "start...",
       TransferRow::kRunning,
       TransferRow::kRunning,
       State::kResuming,
       "continue"},
      {"running",
       {"start", "42%"},
       State::kRunning,
       "42%",
       TransferRow::kRunning,
       TransferRow::kRunning,
       State::kResuming,
       "continue"},
      {"paused",
       {"start", "42%", "pause"},
       State::kRunning,
       "42%",
       TransferRow::kRunning,
       TransferRow::kPaused,
       State::kResuming,
       "continue"},
      {"finishing",
       {"start", "100%"},
       State::kFinishing,
       "100%",
       TransferRow::kRunning,
       TransferRow::kRunning,
       State::kResuming,
       "continue"},
      {"failed",
       {"start", "42%", "false"},
       State::kFailed,
       "failed",
       TransferRow::kFailed,
       TransferRow::kFailed,
       State::kResuming,
       "continue"},
      {"completed",
       {"start", "done"},
       State::kCompleted,
       "completed",
       TransferRow::kCompleted,
       TransferRow::kCompleted,
       State::kCompleted,
       ""},
  };
  {
    // This list is never started and the loop is not run, so the states come from the messages
    // sent below and the "waiting" job is not picked up.
    auto list = MakeList();
    for (const Case& c : cases) {
      const uint32_t job = list->Add(Hit(5, std::string(c.name) + ".mp3", {}, c.name));
      for (const std::string& step : c.steps) {
        // These three words travel as state messages, any other step as progress text. For
        // {"start", "100%"} the job goes to kStarting with "start...", then the text "100%" moves
        // it to kFinishing.
        if (step == "start" || step == "done" || step == "false")
          list->Send(MakeDownloadState(job, step));
        else if (step == "pause")
          ASSERT_TRUE(list->Pause(list->RowOfJob(job)));
        else
          list->Send(MakeDownloadStatus(job, step));
      }
      const TransferRow& r = list->Row(list->RowOfJob(job));
      EXPECT_EQ(r.state, c.state) << c.name;
      EXPECT_EQ(r.progress, c.progress) << c.name;
      EXPECT_EQ(r.StateImage(), c.image) << c.name;
      EXPECT_EQ(r.ShownStateImage(), c.shown) << c.name;
      // Pausing leaves progress as it was and wraps it only in the cell: "42%" shows as "paused
      // (42%)".
      const std::string cell = r.paused ? "paused (" + c.progress + ")" : c.progress;
      EXPECT_EQ(r.Cell(TransferRow::kColProgress), cell) << c.name;
      // -1 means that no percentage is known. The failed job had reached 42%, but its progress now
      // reads "failed", so it gives -1 too.
      EXPECT_EQ(r.Percent(), c.state == State::kCompleted ? 100
                             : c.progress == "42%"        ? 42
                             : c.progress == "100%"       ? 100
                                                          : -1)
          << c.name;
    }
    // The first list must be finished and destroyed before the second is made, as both use the
    // same list file.
    list->Shutdown();
  }
  // Read back before the restarted list resumes anything (that is at its first pass).
  auto list = MakeList();
  // The loop is not run after this call, so the rows are still kResuming when they are checked.
  list->Start();
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + ".mp3";
    // Rows are found by name, so the check does not depend on job numbers or row order surviving
    // the restart. -1 stands for a name that is not in the list.
    int row = -1;
    for (int i = 0; i < list->Count(); ++i) {
      if (list->Row(i).name == name) row = i;
    }
    if (c.restored == State::kCompleted) {
      EXPECT_EQ(row, -1) << c.name;
      continue;
    }
    ASSERT_GE(row, 0) << c.name;
    EXPECT_EQ(list->Row(row).state, c.restored) << c.name;
    EXPECT_EQ(list->Row(row).progress, c.restoredProgress) << c.name;
    // State and text come back the same for a running and a finishing job. This flag is what still
    // tells them apart after the restart.
    EXPECT_EQ(list->Row(row).finishing, c.state == State::kFinishing) << c.name;
  }
}

// Sends running jobs progress texts that equal the texts of other states, then checks that neither
// the list's commands nor its file take the text for the state.
TEST_F(TransferRowStateTest, ARunningJobWhoseReportReadsLikeAStateStaysRunning) {
  auto list = MakeList();
  list->Start();
  // The empty text is what a waiting row shows, and "continue" is what a resuming row shows. There
  // are five reports, which fits the default of five threads in MakeList, so all the jobs can run
  // at once.
  const char* reports[] = {"completed", "", "continue", "failed", "over"};
  std::vector<uint32_t> jobs;
  for (const char* report : reports) {
    const uint32_t job = list->Add(Hit(5, std::string("r") + report + ".mp3", {}, report));
    jobs.push_back(job);
    // The job must be running before its report is sent, as the test is about text arriving in
    // that state.
    ASSERT_TRUE(Pump([&] { return list->Row(list->RowOfJob(job)).Running(); })) << report;
    list->Send(MakeDownloadStatus(job, report));
  }
  // A waiting row that shows a report (of a job run earlier) still waits for its turn.
  list->SetThreadsDownload(static_cast<int>(jobs.size()));
  list->PauseAll();
  list->ResumeAll();
  // The row whose text reads "completed" must survive this, so the count below still has to be
  // five.
  list->ClearCompleted();
  ASSERT_EQ(list->Count(), static_cast<int>(jobs.size()));
  // 100 ms spans several of the 20 ms polls and more than two 40 ms idle times, enough for a wrong
  // extra start to show up in started.
  PumpFor(100ms);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const int row = list->RowOfJob(jobs[i]);
    const TransferRow& r = list->Row(row);
    EXPECT_EQ(r.progress, reports[i]);
    EXPECT_EQ(r.state, State::kRunning) << reports[i];
    EXPECT_EQ(list->DoubleClickAction(row), TransferJobList::DoubleClick::kDetails) << reports[i];
    EXPECT_EQ(std::count(controller_.started.begin(), controller_.started.end(),
                         static_cast<int>(jobs[i])),
              2)  // at its start and at Resume All, never again for its text
        << reports[i];
  }
  list->Shutdown();
  // Read after Shutdown, when the list no longer changes its file. Each row must be saved as
  // running, even the ones reading "completed" or "failed".
  const DownloadListContents saved = ReadDownloadList(list->ListFile());
  ASSERT_EQ(saved.rows.size(), jobs.size());
  for (const SavedTransfer& s : saved.rows) EXPECT_TRUE(s.running) << s.hit.name;
}

TEST_F(TransferRowStateTest, AWaitingRowShowingAReportStartsAtItsTurn) {
  // With a single thread the second job has to wait while the first one runs.
  auto list = MakeList(1);
  list->Start();
  list->Add(Hit(5, "first.mp3", {}, "H1"));
  list->Add(Hit(5, "second.mp3", {}, "H2"));
  ASSERT_TRUE(Pump([&] { return list->Row(0).Running(); }));
  // Goes to job 1, which has not started: the text reaches its cell, but the state stays kWaiting.
  list->Send(MakeDownloadStatus(1, "completed"));
  EXPECT_EQ(list->Row(1).state, State::kWaiting);
  EXPECT_EQ(list->Row(1).Cell(TransferRow::kColProgress), "completed");
  // Completing job 0 frees the only thread. Its row stays in the list, so the second job is still
  // row 1 below.
  list->Send(MakeDownloadState(0, "done"));
  ASSERT_TRUE(Pump([&] { return list->Row(1).Running(); }));
  // One start for each job, in the order they were added: the text "completed" neither kept job 1
  // from its turn nor started it early.
  EXPECT_EQ(controller_.started, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace mirelune
