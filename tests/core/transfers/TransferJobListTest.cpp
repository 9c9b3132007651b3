// The Transfers list's job store with a recording P2P side: job numbers, the state machine, the
// schedulers' limit and order, the list file across a restart, the menu's enabling and commands,
// and which files Cancel and Preview touch.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "core/app/Messages.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/transfers/DownloadListFile.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/TransferFormat.h"
#include "core/transfers/TransferJobList.h"
#include "core/transfers/TransferListFixture.h"
#include "core/transfers/UploadRateMeter.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using transfers_test::RecordingController;
using transfers_test::Sha1Hex;
using transfers_test::TransferJobListTest;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(TransferJobListTest, JobNumbersCountFromZeroAndTheStateMachineActsOnKnownJobsOnly) {
  auto list = MakeList();
  SearchHit a = Hit(5, "a.mp3", {}, "HASHA");
  EXPECT_EQ(list->Send(MakeAddDownload(&a)), 0);
  const uint32_t b = list->Add(Hit(4, "b.bin", "http://127.0.0.1:9/b.bin"));
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Row(0).job, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColHash), "HASHA");
  EXPECT_EQ(list->Row(1).Cell(TransferRow::kColHash), "");
  EXPECT_EQ(list->Row(1).Cell(TransferRow::kColKind), "4");
  // The same file handed over twice is one job.
  EXPECT_EQ(list->Add(Hit(5, "a.mp3", {}, "HASHA")), 0u);
  EXPECT_EQ(list->Add(Hit(4, "other name", "http://127.0.0.1:9/b.bin")), 1u);
  EXPECT_EQ(list->Count(), 2);

  // Progress and hosts by the job's low 16 bits; unknown jobs and texts change nothing.
  list->Send(MakeDownloadStatus(0x10000, "12%"));
  list->Send(MakeDownloadHosts(0, 3));
  list->Send(MakeDownloadStatus(77, "lost"));
  list->Send(MakeDownloadState(77, "done"));
  list->Send(MakeDownloadState(0, "whatever"));
  EXPECT_EQ(list->Row(0).progress, "12%");
  EXPECT_EQ(list->Row(0).hosts, "3");
  EXPECT_EQ(list->Row(0).Percent(), 12);
  EXPECT_EQ(list->Row(0).StateImage(), TransferRow::kWaiting);

  list->Send(MakeDownloadState(0, "done"));
  EXPECT_EQ(list->Row(0).progress, "completed");
  EXPECT_EQ(list->Row(0).StateImage(), TransferRow::kCompleted);
  // A completed row keeps its text whatever its P2P side still reports.
  list->Send(MakeDownloadStatus(0, "over"));
  EXPECT_EQ(list->Row(0).progress, "completed");
}

TEST_F(TransferJobListTest, WithOneThreadThreeJobsRunOneAfterAnother) {
  auto list = MakeList(1);
  list->Start();
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"})
    list->Add(Hit(5, name, {}, std::string("H") + name));
  // The start comes from the scheduler, not from Add, so the loop has to run before it can be
  // seen.
  ASSERT_TRUE(Pump([&] { return controller_.started.size() == 1; }));
  for (int job = 0; job < 3; ++job) {
    // Only the running one has started; the others wait with an empty progress text.
    PumpFor(100ms);
    // 100 ms is several times the scheduler's waits of 20 to 40 ms, so a second job started too
    // early would have had time to show up in this count.
    ASSERT_EQ(controller_.started.size(), static_cast<size_t>(job + 1));
    EXPECT_EQ(list->RunningWorkers(), 1);
    EXPECT_EQ(list->Row(job).progress, "start...");
    for (int later = job + 1; later < 3; ++later) EXPECT_EQ(list->Row(later).progress, "");
    const fs::path done = Library() / list->Row(job).name;
    // Written before its path is entered below, so the controller never names a finished file that
    // is not there.
    ASSERT_TRUE(WriteFileAtomic(done, "x"));
    controller_.finished[job] = done.string();
    // Completing a job frees the only place, and the next pass of this loop expects the following
    // job to have taken it.
    ASSERT_TRUE(Pump([&] { return list->Row(job).progress == "completed"; }));
    EXPECT_EQ(list->FinishedName(job), list->Row(job).name);
    // A job that ends normally also gets the cancel call, so this line in the calls does not by
    // itself mean that somebody cancelled.
    EXPECT_TRUE(controller_.Called("cancel " + std::to_string(job)));  // the stop hook
  }
  EXPECT_EQ(controller_.started, (std::vector<int>{0, 1, 2}));
  // Double click on a completed row opens its file.
  EXPECT_EQ(list->DoubleClickAction(1), TransferJobList::DoubleClick::kOpened);
  // The opener gets the file's name alone, without the library directory.
  EXPECT_EQ(opened_, std::vector<std::string>{"two.mp3"});
}

TEST_F(TransferJobListTest, ARestartResumesRunningJobsFirstAndDropsCompletedOnes) {
  {
    // The inner block ends the first list before the second one is made on the same directory.
    auto list = MakeList(1);
    list->Start();
    list->Add(Hit(5, "waiting.mp3", {}, "H1"));
    list->Add(Hit(5, "running.mp3", {}, "H2"));
    list->Add(Hit(5, "done.mp3", {}, "H3"));
    list->Add(Hit(4, "web.bin", "http://127.0.0.1:9/web.bin"));
    list->PauseAll();  // nothing more starts by itself
    // An explicit start works although everything is paused: PauseAll holds back what the
    // scheduler would start, not this message.
    list->Send(MakeDownloadState(1, "start"));
    list->Send(MakeDownloadState(2, "done"));
    ASSERT_TRUE(Pump([&] { return list->Row(1).progress == "start..."; }));
    list->Send(MakeDownloadStatus(1, "40%"));
    // Called before the file is read below, so that the file shows the state at the end of the
    // run.
    list->Shutdown();
  }
  const DownloadListContents saved = ReadDownloadList(Temp() / kDownloadListName);
  ASSERT_TRUE(saved.complete);
  // Four jobs were added and the completed one is not saved. The web link, job 3 until now, thus
  // becomes the third row and gets number 2 after the restart.
  ASSERT_EQ(saved.rows.size(), 3u);
  EXPECT_FALSE(saved.rows[0].running);
  EXPECT_TRUE(saved.rows[1].running);
  EXPECT_EQ(saved.rows[2].hit.location, "http://127.0.0.1:9/web.bin");

  // Needed for the check of the first start below: the first run also started a job numbered 1,
  // and its entry would let that check pass without any start in the second run.
  controller_.started.clear();
  auto list = MakeList(1);
  list->Start();
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Row(0).job, 0u);  // numbers start again at 0
  EXPECT_EQ(list->Row(1).name, "running.mp3");
  ASSERT_TRUE(Pump([&] { return !controller_.started.empty(); }));
  // The job that was running goes on first, although one waits before it.
  EXPECT_EQ(controller_.started.front(), 1);
  // The limit is one job, so the earlier row still waits while the resumed one runs.
  EXPECT_EQ(list->Row(0).progress, "");
}

TEST_F(TransferJobListTest, ADamagedListFileLoadsWhatItCanAndIsKept) {
  std::vector<SavedTransfer> rows(3);
  for (int i = 0; i < 3; ++i)
    rows[i].hit = Hit(5, "f" + std::to_string(i) + ".mp3", {}, "H" + std::to_string(i));
  std::string bytes = FormatDownloadList(rows);
  // A row is longer than five bytes, so the cut damages the third row only, and the two before it
  // load.
  bytes.resize(bytes.size() - 5);
  ASSERT_TRUE(WriteFileAtomic(Temp() / kDownloadListName, bytes));
  auto list = MakeList();
  list->Start();
  EXPECT_EQ(list->Count(), 2);
  EXPECT_TRUE(fs::exists(Temp() / (std::string(kDownloadListName) + ".damaged")));
}

TEST_F(TransferJobListTest, MenuEnablingFollowsTheSelectedRow) {
  auto list = MakeList();
  TransferJobList::MenuState empty = list->MenuEnabling(-1, false);
  EXPECT_TRUE(empty.openTorrents);
  EXPECT_FALSE(empty.cancel || empty.pauseAll || empty.resumeAll || empty.clearCompleted ||
               empty.pause || empty.preview || empty.details);

  list->Add(Hit(5, "song.mp3", {}, "H1"));   // row 0
  list->Add(Hit(5, "notes.txt", {}, "H2"));  // row 1
  list->Add(Hit(6, "movie.avi"));            // row 2
  for (uint32_t job : {0u, 1u, 2u}) list->Send(MakeDownloadState(job, "start"));
  struct Case {
    int row;
    int nodes;
    bool preview, findMore, details;
  } cases[] = {
      {0, 0, true, false, true},
      {0, 2, true, true, true},
      {1, 2, false, true, true},    // not a media file: no preview
      {2, 2, false, false, false},  // a torrent
  };
  for (const Case& c : cases) {
    controller_.nodes = c.nodes;
    const TransferJobList::MenuState s = list->MenuEnabling(c.row, true);
    EXPECT_TRUE(s.pause && !s.resume && s.cancel && s.pauseAll && !s.resumeAll && s.clearCompleted)
        << c.row;
    EXPECT_EQ(s.preview, c.preview) << c.row;
    EXPECT_EQ(s.findMore, c.findMore) << c.row;
    EXPECT_EQ(s.details, c.details) << c.row;
  }
  EXPECT_FALSE(list->MenuEnabling(0, false).cancel);

  // Pausing runs the kind's hook and flips the items; Pause All holds everything.
  ASSERT_TRUE(list->Pause(0));
  EXPECT_TRUE(controller_.Called("pause 0"));
  EXPECT_TRUE(list->MenuEnabling(0, true).resume);
  EXPECT_FALSE(list->MenuEnabling(0, true).pause);
  ASSERT_TRUE(list->Resume(0));
  // Started at "start" and again at the resume.
  EXPECT_EQ(std::count(controller_.started.begin(), controller_.started.end(), 0), 2);
  list->PauseAll();
  EXPECT_TRUE(controller_.Called("stop torrent movie.avi"));
  EXPECT_TRUE(list->MenuEnabling(0, true).resumeAll);
  EXPECT_TRUE(list->Row(1).paused && list->Row(2).paused);
  list->ResumeAll();
  EXPECT_TRUE(controller_.Called("resume torrent movie.avi 2"));
  EXPECT_FALSE(list->Row(1).paused || list->Row(2).paused);
  controller_.nodes = 1;
  EXPECT_TRUE(list->FindMoreResource(1));
  EXPECT_TRUE(controller_.Called("research 1"));
}

TEST_F(TransferJobListTest, CancelDeletesOnlyTheJobsOwnFiles) {
  auto list = MakeList();
  list->Add(Hit(4, "same.bin", "http://127.0.0.1:9/a/same.bin"));
  list->Add(Hit(4, "same.bin", "http://127.0.0.1:9/b/same.bin"));
  list->Add(Hit(5, "wait.mp3", {}, "H"));
  list->Add(Hit(6, "film"));
  list->Add(Hit(5, "run.mp3", {}, "H2"));
  // Two web links of one file name have partial files of their own, inside the temporary
  // directory.
  const fs::path first = list->WebPartialPath(list->Row(0));
  const fs::path second = list->WebPartialPath(list->Row(1));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), Temp());
  ASSERT_TRUE(WriteFileAtomic(first, "a"));
  ASSERT_TRUE(WriteFileAtomic(second, "b"));
  list->Send(MakeDownloadState(4, "start"));
  ASSERT_TRUE(Pump([&] { return list->Row(4).progress == "start..."; }));

  list->Cancel({0, 2, 3, 4});
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Row(0).url, "http://127.0.0.1:9/b/same.bin");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(controller_.Called("delete files wait.mp3"));
  EXPECT_TRUE(controller_.Called("remove torrent film"));
  EXPECT_TRUE(controller_.Called("cancel 4"));

  // A web link that cannot reach its server fails with a message and keeps its partial file
  // for the next start.
  list->Send(MakeDownloadState(1, "start"));
  ASSERT_TRUE(Pump([&] { return list->Row(0).StateImage() == TransferRow::kFailed; }));
  EXPECT_FALSE(list->Row(0).hosts.empty());
  // Its progress says so, with the reason, in place of the "start..." it had while running; a
  // late report of its P2P side does not hide it.
  EXPECT_EQ(list->Row(0).progress, "failed: " + list->Row(0).hosts);
  list->Send(MakeDownloadStatus(1, "12%"));
  EXPECT_EQ(list->Row(0).progress, "failed: " + list->Row(0).hosts);
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(TransferJobListTest, JobsTheP2PSideStartsOnItsOwnTakeNumbersFromTheList) {
  auto list = MakeList();
  ASSERT_TRUE(controller_.jobNumbers);
  EXPECT_EQ(list->Add(Hit(4, "a.bin", "http://127.0.0.1:9/a.bin")), 0u);
  EXPECT_EQ(controller_.jobNumbers(), 1);  // a console's torrent, say
  EXPECT_EQ(list->Add(Hit(5, "b.mp3", {}, "HB")), 2u);
  EXPECT_EQ(list->OpenTorrent("/x/show.torrent").job, 3);
  EXPECT_EQ(controller_.jobNumbers(), 4);
  // The P2P side may outlive the list: it lets go of the counter.
  list->Shutdown();
  EXPECT_FALSE(controller_.jobNumbers);
}

TEST_F(TransferJobListTest, AFinishedTorrentShowsAndOpensWhatItWrote) {
  auto list = MakeList();
  list->Start();
  ASSERT_EQ(list->OpenTorrents({"/x/first.torrent", "/x/My Show.torrent"}), 2);
  ASSERT_TRUE(Pump([&] { return controller_.Called("resume torrent My Show 1"); }));
  // What the P2P side says it wrote (here the first file of a torrent written straight into
  // the library), not the torrent's name.
  const fs::path written = Library() / "episode 1.mkv";
  controller_.finishedTorrents[1] = written.string();
  list->Send(MakeDownloadStatus(1, "over"));
  ASSERT_TRUE(Pump([&] { return list->Row(1).progress == "completed"; }));
  EXPECT_EQ(list->Row(1).finalPath, written.string());
  EXPECT_EQ(list->FinishedName(1), "episode 1.mkv");
  EXPECT_EQ(list->DoubleClickAction(1), TransferJobList::DoubleClick::kOpened);
  EXPECT_EQ(opened_, std::vector<std::string>{"episode 1.mkv"});
}

TEST_F(TransferJobListTest, PreviewCopiesThePartialFileAndOldCopiesGoAtStart) {
  // The "~PreView~" prefix marks a preview copy. Both files are there before Start, which must
  // remove the marked one and leave the other.
  ASSERT_TRUE(WriteFileAtomic(Library() / "~PreView~old.mp3", "old"));
  ASSERT_TRUE(WriteFileAtomic(Library() / "kept.mp3", "kept"));
  auto list = MakeList();
  list->Start();
  EXPECT_FALSE(fs::exists(Library() / "~PreView~old.mp3"));
  EXPECT_TRUE(fs::exists(Library() / "kept.mp3"));
  // Keeps the scheduler from starting the new job by itself, so that the message below is what
  // starts it.
  list->PauseAll();
  list->Add(Hit(5, "clip.mp3", {}, "H"));
  list->Send(MakeDownloadState(0, "start"));
  // The P2P side names no partial file yet: nothing happens.
  EXPECT_FALSE(list->Preview(0));
  EXPECT_TRUE(opened_.empty());
  const fs::path partial = Temp() / "clip (12,clip).mp3";
  ASSERT_TRUE(WriteFileAtomic(partial, "first bytes"));
  // Preview finds the partial file through the controller, by job number, and not by looking for a
  // similar name in the directory.
  controller_.partials[0] = partial.string();
  ASSERT_TRUE(list->Preview(0));
  EXPECT_EQ(opened_, std::vector<std::string>{"~PreView~clip.mp3"});
  // A missing copy reads as an empty string, so it fails the comparison instead of throwing.
  EXPECT_EQ(ReadFile(Library() / "~PreView~clip.mp3").value_or(""), "first bytes");
}

// A Gnutella row running with a partial file, and a disk worker held by a job ahead of the
// preview copy until `release` is set.
class TransferPreviewTest : public TransferJobListTest {
 protected:
  TransferPreviewTest() {
    controller_.disk = &disk_;
    list_ = MakeList();
    list_->PauseAll();
    list_->Add(Hit(5, "clip.mp3", {}, "H"));
    list_->Send(MakeDownloadState(0, "start"));
    const fs::path partial = Temp() / "clip (12,clip).mp3";
    EXPECT_TRUE(WriteFileAtomic(partial, "first bytes"));
    controller_.partials[0] = partial.string();
    disk_.Submit([held = release_.get_future().share()] {
      held.wait();
      return DiskWorker::Done{};
    });
  }
  ~TransferPreviewTest() override {
    if (!released_) release_.set_value();
    list_.reset();
  }
  void Release() {
    released_ = true;
    release_.set_value();
  }
  // What a waiting request hears: the name and the thread it came on.
  std::function<void(const std::string&)> Recorder() {
    return [this](const std::string& name) {
      heard_.push_back(name);
      heardOnLoop_ = heardOnLoop_ && std::this_thread::get_id() == loopThread_;
    };
  }

  DiskWorker disk_{loop_};
  std::promise<void> release_;
  bool released_ = false;
  std::unique_ptr<TransferJobList> list_;
  std::vector<std::string> heard_;
  bool heardOnLoop_ = true;
  const std::thread::id loopThread_ = std::this_thread::get_id();
  const fs::path copy_ = Library() / "~PreView~clip.mp3";
};

TEST_F(TransferPreviewTest, TheCopyIsMadeOnTheWorkerOnceAndOpensOnTheLoop) {
  ASSERT_TRUE(list_->Preview(0, Recorder()));
  // Asked again while the copy waits: the same copy serves both.
  ASSERT_TRUE(list_->Preview(0, Recorder()));
  EXPECT_EQ(disk_.Busy(), 2u);  // the held job and one copy
  EXPECT_FALSE(fs::exists(copy_));
  Release();
  // The worker makes the copy while the loop does not run; it opens only on the loop's turn.
  while (disk_.Busy() != 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ReadFile(copy_).value_or(""), "first bytes");
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(heard_.empty());
  ASSERT_TRUE(Pump([&] { return heard_.size() == 2; }));
  EXPECT_EQ(opened_, std::vector<std::string>{"~PreView~clip.mp3"});
  EXPECT_EQ(heard_, (std::vector<std::string>{"~PreView~clip.mp3", "~PreView~clip.mp3"}));
  EXPECT_TRUE(heardOnLoop_);
  // Once over, a new request copies again (queued behind another held job, so that it is seen
  // waiting however fast the worker is).
  std::promise<void> again;
  disk_.Submit([held = again.get_future().share()] {
    held.wait();
    return DiskWorker::Done{};
  });
  ASSERT_TRUE(list_->Preview(0));
  EXPECT_EQ(disk_.Busy(), 2u);
  again.set_value();
  ASSERT_TRUE(Pump([&] { return opened_.size() == 2; }));
}

TEST_F(TransferPreviewTest, AJobCancelledDuringItsCopyLeavesNoCopy) {
  ASSERT_TRUE(list_->Preview(0, Recorder()));
  list_->Cancel({0});
  ASSERT_EQ(list_->Count(), 0);
  Release();
  ASSERT_TRUE(Pump([&] { return !heard_.empty(); }));
  EXPECT_EQ(heard_, std::vector<std::string>{""});
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(fs::is_empty(Library()));
}

TEST_F(TransferPreviewTest, AListGoingAwayWaitsForItsCopy) {
  ASSERT_TRUE(list_->Preview(0, Recorder()));
  Release();
  list_.reset();  // must not leave a result that uses the list behind
  PumpFor(50ms);
  EXPECT_TRUE(heard_.empty());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(TransferJobListTest, TorrentsOpenedFromFilesBecomeWaitingRows) {
  auto list = MakeList();
  EXPECT_EQ(list->OpenTorrents({"/x/film.torrent", "/x/bad.torrent", "/x/song.torrent"}), 2);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Row(0).name, "film");
  EXPECT_EQ(list->Row(0).kind, TransferRow::kTorrent);
  EXPECT_EQ(list->Row(0).sizeKb, 7u);
  EXPECT_EQ(list->Row(0).progress, "");
  EXPECT_EQ(list->Row(1).IconImage(), 8);
  // The info hash shows before the torrent ever ran.
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColHash), Sha1Hex("film"));
}

TEST_F(TransferJobListTest, ClearCompletedRemovesExactlyTheCompletedRows) {
  auto list = MakeList();
  for (const char* name : {"a", "b", "c", "d"}) list->Add(Hit(6, name));
  list->Send(MakeDownloadState(0, "done"));
  // The text begins with "completed", but the job never got there. Clearing must not go by the
  // beginning of the text, so this row stays.
  list->Send(MakeDownloadStatus(1, "completed 99%"));
  list->Send(MakeDownloadState(3, "done"));
  list->ClearCompleted();
  // The first and the last row go, and the two between keep their order.
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Row(0).name, "b");
  EXPECT_EQ(list->Row(1).name, "c");
}

TEST_F(TransferJobListTest, RatesAndTimeLeftComeFromTheLastSecondsOfSamples) {
  auto list = MakeList();
  list->Add(Hit(5, "film.avi", {}, "H1"));
  list->Add(Hit(5, "waiting.avi", {}, "H2"));
  list->Send(MakeDownloadState(0, "start"));
  ASSERT_TRUE(list->Row(0).Running());
  ASSERT_TRUE(Pump([&] { return list->Row(0).progress == "start..."; }));
  list->Send(MakeDownloadStatus(0, "1000 kBytes (9%)"));
  const auto t0 = std::chrono::steady_clock::now();
  controller_.bytes[0] = {1000000, 11240000};
  controller_.bytes[1] = {0, 5000000};  // waiting: never sampled
  list->SampleRates(t0);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColSpeed), "");  // one sample: no rate yet
  controller_.bytes[0].done = 2024000;
  list->SampleRates(t0 + 1s);
  controller_.bytes[0].done = 3048000;
  list->SampleRates(t0 + 2s);
  const TransferRow& r = list->Row(0);
  EXPECT_DOUBLE_EQ(r.downRate, 1024000.0);
  EXPECT_EQ(r.secondsLeft, 8);  // 8192000 bytes left at 1024000 a second
  EXPECT_EQ(r.Cell(TransferRow::kColSpeed), "1000.0 KB/s");
  EXPECT_EQ(r.Cell(TransferRow::kColTimeLeft), "8s");
  EXPECT_EQ(r.Cell(TransferRow::kColSize), "10.7 MB");  // the P2P side's length
  EXPECT_EQ(list->Row(1).Cell(TransferRow::kColSpeed), "");
  EXPECT_DOUBLE_EQ(list->TotalDownRate(), 1024000.0);

  // Only the last ten samples count: a stall shows as a falling rate, then none.
  for (int i = 3; i < 13; ++i) list->SampleRates(t0 + std::chrono::seconds(i));
  EXPECT_EQ(list->Row(0).downRate, 0.0);
  EXPECT_EQ(list->Row(0).secondsLeft, -1);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColTimeLeft), "");

  // A paused job looks paused and has no rate.
  controller_.bytes[0].done = 4000000;
  list->SampleRates(t0 + 13s);
  ASSERT_TRUE(list->Pause(0));
  list->SampleRates(t0 + 14s);
  EXPECT_EQ(list->Row(0).ShownStateImage(), TransferRow::kPaused);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColProgress), "paused (1000 kBytes (9%))");
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColSpeed), "");
  EXPECT_EQ(list->TotalDownRate(), 0.0);
  ASSERT_TRUE(list->Resume(0));
  EXPECT_EQ(list->Row(0).ShownStateImage(), TransferRow::kRunning);
  EXPECT_EQ(list->Row(0).Cell(TransferRow::kColProgress), "1000 kBytes (9%)");

  // A web link's bytes are its partial file's (its worker's report is not taken in here, so the
  // row keeps running).
  list->Add(Hit(4, "page.bin", "http://127.0.0.1:9/page.bin"));
  list->Send(MakeDownloadState(2, "start"));
  const fs::path partial = list->WebPartialPath(list->Row(2));
  ASSERT_TRUE(WriteFileAtomic(partial, std::string(4096, 'p')));
  list->SampleRates(t0 + 15s);
  ASSERT_TRUE(WriteFileAtomic(partial, std::string(4096 + 6144, 'p')));
  list->SampleRates(t0 + 16s);
  EXPECT_DOUBLE_EQ(list->Row(2).downRate, 6144.0);
  EXPECT_EQ(list->Row(2).Cell(TransferRow::kColSize), "12.0 KB");  // 12 kB of 1024 bytes
  EXPECT_EQ(list->Row(2).Cell(TransferRow::kColSpeed), "6.0 KB/s");
  EXPECT_EQ(list->Row(2).Cell(TransferRow::kColTimeLeft), "1s");  // 2048 bytes to come
  list->Shutdown();
}

TEST_F(TransferJobListTest, ATorrentKeepsItsUploadedBytesAndInfoHashOverARestart) {
  const std::string hash = "00112233445566778899aabbccddeeff00112233";
  {
    auto list = MakeList();
    list->Start();
    ASSERT_EQ(list->OpenTorrents({"/films/film.torrent"}), 1);
    list->Send(MakeDownloadState(0, "start"));
    ASSERT_TRUE(list->Row(0).Running());
    TransferController::TorrentFigures f;
    f.uploaded = 3500;
    f.ratio = 0.5;
    f.infoHash = hash;
    controller_.figures[0] = f;
    controller_.bytes[0] = {2000, 7000};
    list->RefreshTorrents();
    EXPECT_EQ(list->Row(0).Cell(TransferRow::kColHash), hash);
    EXPECT_EQ(list->Row(0).Cell(TransferRow::kColUploaded), "3.4 KB");
    // Paused and resumed, the torrent counts from 0 again: what it sent before stays.
    controller_.figures[0].uploaded = 1400;
    list->RefreshTorrents();
    EXPECT_EQ(list->Row(0).uploaded, 4900u);
    const auto t0 = std::chrono::steady_clock::now();
    list->SampleRates(t0);
    controller_.figures[0].uploaded = 2400;
    list->RefreshTorrents();
    list->SampleRates(t0 + 2s);
    EXPECT_DOUBLE_EQ(list->Row(0).upRate, 500.0);
    EXPECT_EQ(list->Row(0).Cell(TransferRow::kColUpSpeed), "500 B/s");
    EXPECT_DOUBLE_EQ(list->TotalUpRate(), 500.0);
    list->Shutdown();
  }
  const DownloadListContents saved = ReadDownloadList(Temp() / kDownloadListName);
  ASSERT_EQ(saved.rows.size(), 1u);
  EXPECT_EQ(saved.rows[0].hit.extra, "uploaded=5900 infohash=" + hash);

  controller_.figures.clear();
  controller_.bytes.clear();
  auto list = MakeList();
  list->Start();
  list->PauseAll();
  ASSERT_EQ(list->Count(), 1);
  const TransferRow& r = list->Row(0);
  EXPECT_EQ(r.uploaded, 5900u);
  EXPECT_EQ(r.Cell(TransferRow::kColUploaded), "5.8 KB");
  EXPECT_EQ(r.Cell(TransferRow::kColRatio), "0.84");  // 5900 of 7 kB
  EXPECT_EQ(r.Cell(TransferRow::kColHash), hash);
  list->Shutdown();
}

TEST(UploadRateMeterTest, CountsWhatEachUploadSentSinceItWasFirstSeen) {
  auto upload = [](const std::string& host, const std::string& name, uint64_t position) {
    UploadInfo u;
    u.host = host;
    u.name = name;
    u.position = position;
    return u;
  };
  UploadRateMeter meter;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(meter.Sample({upload("127.0.0.2", "a.mp3", 50000)}, t0), 0.0);
  // a.mp3 sends 4000 bytes in two seconds; b.mp3 appears (its first position is not a rate);
  // the same name to another host is another upload.
  EXPECT_DOUBLE_EQ(
      meter.Sample({upload("127.0.0.2", "a.mp3", 54000), upload("127.0.0.3", "a.mp3", 90000),
                    upload("127.0.0.2", "b.mp3", 70000)},
                   t0 + 2s),
      2000.0);
  // a.mp3 started over (it is at 1000 now): it counts from there on, not backwards;
  // b.mp3 sent 6000; the upload to 127.0.0.3 is gone.
  EXPECT_DOUBLE_EQ(
      meter.Sample({upload("127.0.0.2", "a.mp3", 1000), upload("127.0.0.2", "b.mp3", 76000)},
                   t0 + 4s),
      2500.0);
  // Nothing for the last ten snapshots: no rate.
  for (int i = 5; i < 16; ++i) meter.Sample({}, t0 + std::chrono::seconds(i));
  EXPECT_EQ(meter.Rate(), 0.0);
}

TEST(TransferFormatTest, SizesRatesAndTimesLeft) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1.0 MB"},
      {10 * 1048576ull, "10.0 MB"},
      {3ull << 30, "3.0 GB"},
      {5000ull << 30, "5000.0 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
  EXPECT_EQ(FormatRate(0), "");
  EXPECT_EQ(FormatRate(0.4), "");
  EXPECT_EQ(FormatRate(999.6), "1000 B/s");
  EXPECT_EQ(FormatRate(2.5 * 1048576), "2.5 MB/s");
  const std::pair<int64_t, const char*> times[] = {
      {-1, ""},          {0, "0s"},        {59, "59s"},      {60, "1m 00s"},
      {3599, "59m 59s"}, {3660, "1h 01m"}, {90000, "1d 1h"},
  };
  for (const auto& [seconds, text] : times) EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;
}

TEST(TransferRowTest, PercentOfTheProgressTexts) {
  const std::pair<const char*, int> cases[] = {
      {"", -1},      {"start...", -1},  {"42%", 42},      {"1234 kBytes(57%)", 57},
      {"100%", 100}, {"completed", -1}, {"812Bytes", -1}, {"Need More Resource, Trying 1 in 3", -1},
      {"over", -1},  {"250%", 100},
  };
  for (const auto& [text, percent] : cases) {
    TransferRow row;
    row.state = TransferRow::State::kRunning;
    row.progress = text;
    EXPECT_EQ(row.Percent(), percent) << text;
    // A completed job is whole whatever its text says.
    row.state = TransferRow::State::kCompleted;
    EXPECT_EQ(row.Percent(), 100) << text;
  }
}

}  // namespace
}  // namespace mirelune
