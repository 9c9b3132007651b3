// The Transfers list: every transfer job (web links, Gnutella results, torrents), one row per
// job and no record besides the row. It numbers the jobs, applies the job state machine when
// its workers and the P2P side report, starts waiting jobs as places free, runs the commands of
// the list's menu and saves the rows in "~downloadlist~" (within a second of a change, at once
// when a job finishes, and at exit). A web link's transfer has a thread of its own; Gnutella and
// torrent jobs run on the window thread and report through the controller's subscription.
// Lives on the window thread; views watch it through an observer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/app/MessageTarget.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/search/SearchHit.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/TransferRow.h"

namespace mirelune {

class CURLsave;
class EventLoop;
class TransferController;

// How the views hear of changes; every call comes on the window thread, right after the change.
class TransferListObserver {
 public:
  virtual ~TransferListObserver() = default;
  virtual void RowsInserted(int first, int count) = 0;
  virtual void RowChanged(int row) = 0;
  virtual void RowsRemoved(int first, int count) = 0;
  // A job's file is now in the library (row's finalPath).
  virtual void JobFinished(int /*row*/) {}
  // The rates were sampled again (TotalDownRate, TotalUpRate).
  virtual void RatesChanged() {}
};

struct TransferPaths {
  std::filesystem::path temporaryDirectory;  // partial files of web links and the list file
  std::filesystem::path libraryDirectory;    // finished files and preview copies
};

// The list's periodic passes; tests shorten them. Jobs start and end when something happens
// (a job added, resumed or ended, a report of the P2P side); these passes only catch what no
// report says.
struct TransferTiming {
  std::chrono::milliseconds idle{6000};  // a look for waiting jobs that have room
  // A look at running Gnutella jobs whose download went away without a word, and how long a
  // web link waits before it tries again to move its finished file (ten times this).
  std::chrono::milliseconds poll{1000};
};

class TransferJobList : public MessageTarget {
 public:
  // The enabling of the context menu's items.
  struct MenuState {
    bool pause = false;
    bool resume = false;
    bool cancel = false;
    bool pauseAll = false;
    bool resumeAll = false;
    bool clearCompleted = false;
    bool preview = false;
    bool findMore = false;
    bool openTorrents = true;
    bool details = false;
    bool chooseFiles = false;  // a torrent row of several files
  };
  enum class DoubleClick { kNothing, kOpened, kDetails };

  // `controller` may be null (no P2P side: kinds 5 and 6 do nothing). `threadsDownload` is how
  // many jobs may run at once (0 or less: one).
  TransferJobList(EventLoop& loop, TransferController* controller, TransferPaths paths,
                  int threadsDownload, TransferTiming timing = {});
  // Shutdown() when it has not run.
  ~TransferJobList() override;

  // Deletes old preview copies, loads the list file, subscribes to the P2P side's reports,
  // resumes the jobs that were running at the last exit (at its first half-second pass) and
  // starts waiting ones (at the loop's next turn when none were running).
  void Start();
  // Stops starting jobs, releases every worker without its stop hook (partial files stay for
  // the next start), drops completed rows and writes the list file. Once; Start is not called
  // again after it.
  void Shutdown();

  void SetObserver(TransferListObserver* observer) { observer_ = observer; }
  // Opens a file of the library given its name relative to the library directory ("" opens the
  // directory itself). Unset: nothing is opened.
  void SetOpener(std::function<void(const std::string& relativeName)> opener) {
    opener_ = std::move(opener);
  }
  void SetThreadsDownload(int n);
  int ThreadsDownload() const { return threadsDownload_; }

  int Count() const { return static_cast<int>(rows_.size()); }
  const TransferRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
  const std::vector<TransferRow>& Rows() const { return rows_; }
  // The row of a job number (compared by the low 16 bits), or -1.
  int RowOfJob(uint32_t job) const;
  int RunningWorkers() const;
  bool AllPaused() const { return allPaused_; }
  const std::filesystem::path& ListFile() const { return listFile_; }
  const TransferPaths& Paths() const { return paths_; }

  // A new row at the end with this progress text ("" waits for its turn); its job number. A
  // hit of the same file as an unfinished row (same kind and URL, or same hash and size) adds
  // nothing and gives that row's job number.
  uint32_t Add(const SearchHit& hit, const std::string& progress = {});

  // The context menu for `selected` (-1: none) with or without a row under the cursor.
  MenuState MenuEnabling(int selected, bool rowUnderCursor) const;
  bool Pause(int row);
  // A paused row goes on; a failed one starts again from its files.
  bool Resume(int row);
  // Running rows: their workers stop (kind 5 deletes its files, kind 6 its torrent data, kind 4
  // its partial file once the worker has ended); waiting rows: the P2P side's partial files of
  // the job go. Then the rows are deleted.
  void Cancel(std::vector<int> rows);
  void PauseAll();
  void ResumeAll();
  void ClearCompleted();
  // Copies the partial file to "~PreView~<name>" in the library on the P2P side's disk worker
  // and opens it once the copy is there (then `ready` gets its library-relative name, or "" when
  // the copy failed or the job was cancelled meanwhile: no copy is left then). A request while
  // the job's copy is under way waits for that copy. False when there is nothing to copy.
  bool Preview(int row, std::function<void(const std::string& name)> ready = {});
  bool FindMoreResource(int row);
  // Each accepted torrent becomes a waiting kind 6 row; the number of rows added.
  int OpenTorrents(const std::vector<std::string>& files);
  // One torrent file becomes a waiting kind 6 row, the files of these indices skipped before it
  // starts; job -1 with why in error when the P2P side refuses the file, its row is there
  // already or a file to skip is not in it (the torrent is then let go again).
  struct OpenedJob {
    int64_t job = -1;
    std::string name;
    uint32_t sizeKb = 0;
    std::string error;
  };
  OpenedJob OpenTorrent(const std::string& file, const std::vector<size_t>& skip = {});
  // A magnet link becomes a waiting kind 6 row that keeps the link (also in the list file); its
  // job number, or -1 with why in *error (a malformed link, one open already, no P2P side).
  // The files of a torrent row (empty for other rows, or before a magnet's metadata), and the
  // choice of which of them are fetched; false when the row or file is not there.
  std::vector<TorrentFileInfo> TorrentFiles(int row) const;
  bool SetTorrentFileWanted(int row, size_t file, bool wanted);
  int64_t OpenMagnet(const std::string& uri, std::string* error);
  // Asks the P2P side for the figures of every running torrent job and of the finished ones
  // still seeding; a finished torrent that no longer seeds is let go. Every half second.
  void RefreshTorrents();
  // Samples what every running job holds (and every torrent has sent) and sets the rows' rates
  // and times left from the last few seconds of samples. Every half second; tests give `now`.
  void SampleRates(std::chrono::steady_clock::time_point now);
  // Bytes per second over every job: received, and sent by torrents.
  double TotalDownRate() const { return totalDown_; }
  double TotalUpRate() const { return totalUp_; }
  // A completed row opens its file; a running Gnutella row asks for its details window.
  DoubleClick DoubleClickAction(int row);
  // The library-relative name a completed row opens.
  std::string FinishedName(int row) const;
  std::vector<HostRecord> HostsOf(uint32_t job) const;
  // Where a web link's bytes gather until it is complete (one file per address).
  std::filesystem::path WebPartialPath(const TransferRow& row) const;

 protected:
  intptr_t OnMessage(Message& m) override;

 private:
  struct WorkerSlot;

  void OnState(uint32_t job, const std::string& state);
  void OnStatus(uint32_t job, const std::string& text);
  void OnHosts(uint32_t job, int64_t count);
  void OnJobEvent(const TransferJobEvent& event);
  // A running P2P job ended: done (finalPath may be "") or failed (why).
  void P2PEnded(uint32_t job, bool done, const std::string& text);
  // Starts a Gnutella or torrent job on the P2P side (its slot is in workers_ already).
  void StartP2P(uint32_t job);
  WorkerSlot* SlotOf(uint32_t job) const;
  // Starting jobs: at the loop's next turn (once however often asked), the jobs that were
  // running at the last exit first, then waiting ones while there is room.
  void ScheduleStart();
  void StartWaiting();
  void ResumeRunning();
  // Running Gnutella jobs whose download is over or gone without a report.
  void CheckP2PJobs();
  // The row's file is complete and about to move to its final name: the list file says so now.
  bool MarkFinishing(int row);
  void StartWorker(int row, const std::string& state);
  // Stops the worker of a job: runStopHook false at shutdown.
  void StopWorker(uint32_t job, bool runStopHook, bool cancelled);
  void ReapWorkers();
  // The row's state and its progress text (report: what the transfer said, or why it failed).
  void SetState(int row, TransferRow::State state, const std::string& report = {});
  // One torrent row's figures from the P2P side.
  void RefreshTorrent(int row);
  void Changed(int row);
  void RemoveRow(int row);
  void DeleteOldPreviews();
  void Load();
  void Save();
  void OpenRelative(const std::string& name);
  // A preview copy is over (window thread).
  void PreviewCopied(uint32_t job, const std::string& name, bool copied);
  // What a job held and had sent at a moment: the rates come from the oldest and newest.
  struct RateSample {
    std::chrono::steady_clock::time_point at;
    uint64_t done = 0;
    uint64_t uploaded = 0;
  };
  static constexpr size_t kRateSamples = 10;
  // The bytes a running job holds now and its length (0: unknown); nullopt: nothing known.
  std::optional<std::pair<uint64_t, uint64_t>> BytesNow(const TransferRow& row) const;

  EventLoop& loop_;
  TransferController* controller_;
  TransferPaths paths_;
  std::filesystem::path listFile_;
  int threadsDownload_;
  TransferTiming timing_;
  std::vector<TransferRow> rows_;
  uint32_t nextJob_ = 0;
  std::vector<std::unique_ptr<WorkerSlot>> workers_;
  std::vector<std::unique_ptr<WorkerSlot>> released_;
  int reaper_ = -1;
  int startPass_ = -1;
  int p2pPass_ = -1;
  bool startPosted_ = false;
  bool resumedRunning_ = false;  // the jobs running at the last exit were resumed
  // Calls posted to the loop check it: the list may be gone by their turn.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool allPaused_ = false;
  std::map<uint32_t, std::deque<RateSample>> samples_;
  double totalDown_ = 0;
  double totalUp_ = 0;
  bool dirty_ = false;  // the list file is behind the rows
  bool started_ = false;
  bool shutDown_ = false;
  TransferListObserver* observer_ = nullptr;
  std::function<void(const std::string&)> opener_;
  // Preview copies under way, by job: the disk job and who waits for the copy.
  struct PreviewCopy {
    uint64_t diskJob = 0;
    std::vector<std::function<void(const std::string&)>> waiting;
  };
  std::map<uint32_t, PreviewCopy> previews_;
};

}  // namespace mirelune
