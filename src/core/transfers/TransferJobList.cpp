#include "core/transfers/TransferJobList.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/app/Messages.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/Sha1.h"
#include "core/common/Trace.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/search/MediaKind.h"
#include "core/search/NameText.h"
#include "core/transfers/CURLsave.h"
#include "core/transfers/DownloadListFile.h"
#include "core/transfers/TransferController.h"

namespace mirelune {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPreviewPrefix = "~PreView~";
constexpr uint64_t kUploadedSaveStep = 1 << 20;

// What a torrent row keeps in the list file's extra text: "uploaded=N infohash=HEX".
std::string TorrentExtra(const TransferRow& r) {
  std::string extra;
  if (r.uploaded != 0) extra = "uploaded=" + std::to_string(r.uploaded);
  if (!r.infoHash.empty()) extra += (extra.empty() ? "" : " ") + ("infohash=" + r.infoHash);
  return extra;
}

void ReadTorrentExtra(const std::string& extra, TransferRow& r) {
  size_t at = 0;
  while (at < extra.size()) {
    size_t end = extra.find(' ', at);
    if (end == std::string::npos) end = extra.size();
    const std::string item = extra.substr(at, end - at);
    at = end + 1;
    if (item.rfind("uploaded=", 0) == 0) {
      const std::string digits = item.substr(9);
      if (digits.empty() || digits.size() > 19 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      r.uploadedEarlier = std::stoull(digits);
      r.uploaded = r.uploadedEarlier;
    } else if (item.rfind("infohash=", 0) == 0) {
      const std::string hex = item.substr(9);
      if (hex.size() == 40 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        r.infoHash = hex;
    }
  }
}

// A torrent is its info hash; only where one side does not know it yet does the name tell.
bool SameTorrent(const TransferRow& r, const std::string& infoHash, const std::string& name) {
  if (!r.infoHash.empty() && !infoHash.empty()) return Lower(r.infoHash) == Lower(infoHash);
  return r.name == name;
}

bool SameTorrent(const TransferRow& r, const SearchHit& hit) {
  TransferRow added;
  ReadTorrentExtra(hit.extra, added);
  return SameTorrent(r, added.infoHash, hit.name);
}

// What the P2P side knows a torrent row's torrent by.
TorrentKey KeyOf(const TransferRow& r) { return {static_cast<int>(r.job), r.infoHash, r.name}; }

// Judges by the name alone, without looking at the file. MenuEnabling and Preview share this test
// so that the menu offers what Preview accepts.
bool IsMediaName(const std::string& name) {
  const MediaKind kind = MediaKindOf(name);
  return kind == kMediaImage || kind == kMediaAudio || kind == kMediaVideo;
}

// Copies `from` over `to` through a temporary file beside it, so a reader never sees half.
bool CopyReplacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path temp = to;
  // The temporary name stays in the target's directory and so normally on its file system, which a
  // rename needs.
  temp += ".copying";
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, to, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

struct TransferJobList::WorkerSlot {
  uint32_t job = 0;
  int kind = 0;
  fs::path partialPath;         // kind 4
  bool deletePartial = false;   // cancelled web link: its partial file goes once it has ended
  std::unique_ptr<CURLsave> worker;  // kind 4 only: the P2P side runs kinds 5 and 6
  // Kinds 5 and 6: what the P2P side said at the job's end.
  std::string finalPath;
  std::string error;
};

TransferJobList::TransferJobList(EventLoop& loop, TransferController* controller,
                                 TransferPaths paths, int threadsDownload, TransferTiming timing)
    : MessageTarget(loop),
      loop_(loop),
      controller_(controller),
      paths_(std::move(paths)),
      listFile_(paths_.temporaryDirectory / kDownloadListName),
      threadsDownload_(std::max(threadsDownload, 1)),
      timing_(timing) {
  // One counter numbers every job: what the P2P side starts on its own takes its number here.
  if (controller_ != nullptr)
    controller_->UseJobNumbers([this] { return static_cast<int>(nextJob_++); });
}

TransferJobList::~TransferJobList() { Shutdown(); }

void TransferJobList::SetThreadsDownload(int n) {
  threadsDownload_ = std::max(n, 1);
  ScheduleStart();  // more room: a waiting job need not wait for the next look
}

void TransferJobList::Start() {
  if (started_ || shutDown_) return;
  started_ = true;
  DeleteOldPreviews();
  Load();
  if (controller_ != nullptr)
    controller_->SubscribeJobs(loop_, [this](const TransferJobEvent& e) { OnJobEvent(e); });
  // The jobs that were running at the last exit go on at the first pass below, not in the
  // loop's first turn: the P2P side opens its links first (a Gnutella download resumed in the
  // first turn kept the link to its own source from opening).
  resumedRunning_ = std::none_of(rows_.begin(), rows_.end(), [](const TransferRow& r) {
    return r.state == TransferRow::State::kResuming;
  });
  // Ended workers go, and the list file follows the rows so that a crash loses nothing.
  reaper_ = loop_.AddTimer(std::chrono::milliseconds(500), [this] {
    if (!resumedRunning_) ResumeRunning();
    ReapWorkers();
    RefreshTorrents();
    SampleRates(std::chrono::steady_clock::now());
    if (dirty_) Save();
  });
  startPass_ = loop_.AddTimer(timing_.idle, [this] { StartWaiting(); });
  p2pPass_ = loop_.AddTimer(timing_.poll, [this] { CheckP2PJobs(); });
  ScheduleStart();
}

void TransferJobList::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // A preview copy under way ends before the list goes (its result uses the list).
  if (DiskWorker* disk = controller_ != nullptr ? controller_->Disk() : nullptr) {
    while (!previews_.empty()) {
      const auto [job, copy] = *previews_.begin();
      disk->Settle(copy.diskJob);
      previews_.erase(job);
    }
  }
  if (controller_ != nullptr) controller_->UseJobNumbers({});
  if (controller_ != nullptr && started_) controller_->SubscribeJobs(loop_, {});
  // Nothing new starts; posted starts find the list shut down.
  for (int* timer : {&startPass_, &p2pPass_}) {
    if (*timer >= 0) loop_.RemoveTimer(*timer);
    *timer = -1;
  }
  // Every worker ends without its stop hook: partial files stay for the next start.
  for (auto& slot : workers_) {
    if (slot->worker) slot->worker->RequestStop();
  }
  for (auto& slot : released_) {
    if (slot->worker) slot->worker->RequestStop();
  }
  workers_.clear();
  ReapWorkers();
  for (auto& slot : released_) slot->worker.reset();
  ReapWorkers();
  if (reaper_ >= 0) loop_.RemoveTimer(reaper_);
  reaper_ = -1;
  if (started_) Save();
}

// Only the low 16 bits count, so 65539 (0x10003) finds the row of job 3. If two rows share those
// bits, the upper one is found.
int TransferJobList::RowOfJob(uint32_t job) const {
  const uint32_t low = job & 0xFFFF;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if ((rows_[i].job & 0xFFFF) == low) return static_cast<int>(i);
  }
  return -1;
}

// Paused jobs count, since their slots stay in workers_. Released workers do not, even if their
// threads are still ending.
int TransferJobList::RunningWorkers() const { return static_cast<int>(workers_.size()); }

// Tells the view and nothing more. A change that the list file must keep has to set dirty_ as
// well.
void TransferJobList::Changed(int row) {
  if (observer_ != nullptr) observer_->RowChanged(row);
}

namespace {

// The list file keeps a job as running (resumed at the next start) in these states.
bool SavedRunning(TransferRow::State state) {
  return state != TransferRow::State::kWaiting && state != TransferRow::State::kCompleted;
}

}  // namespace

void TransferJobList::SetState(int row, TransferRow::State state, const std::string& report) {
  TransferRow& r = rows_[static_cast<size_t>(row)];
  std::string text = TransferRow::ProgressText(state, report);
  if (r.state == state && r.progress == text) return;
  if (SavedRunning(r.state) != SavedRunning(state)) dirty_ = true;
  r.state = state;
  r.progress = std::move(text);
  Changed(row);
}

// Rows below the removed one move up by one, so a caller removing several must go from the highest
// index to the lowest.
void TransferJobList::RemoveRow(int row) {
  rows_.erase(rows_.begin() + row);
  dirty_ = true;
  if (observer_ != nullptr) observer_->RowsRemoved(row, 1);
}

// Depends on nothing but the row's name and URL, so the same path comes out after a restart and
// the download can find its earlier bytes. A change to the scheme would orphan existing partial
// files.
fs::path TransferJobList::WebPartialPath(const TransferRow& row) const {
  // One partial file per address: two links with one file name never share it.
  const Sha1Digest digest = Sha1Of(row.url);
  return paths_.temporaryDirectory /
         SafeFileName::WithExtension(row.name, "." + ToHex(digest.data(), 4) + ".part");
}

uint32_t TransferJobList::Add(const SearchHit& hit, const std::string& progress) {
  // The same file twice would share its partial file: the second hand-over finds the first.
  for (const TransferRow& r : rows_) {
    if (r.kind != hit.kind || r.Completed()) continue;
    const bool same = (hit.kind == TransferRow::kWebLink && r.url == hit.location) ||
                      (hit.kind == TransferRow::kGnutella && !hit.hash.empty() &&
                       r.hash == hit.hash && r.sizeKb == hit.sizeKb) ||
                      // A name alone (a download asked for by the name of its state file) is the
                      // job of that name.
                      (hit.kind == TransferRow::kGnutella && hit.hash.empty() &&
                       r.name == hit.name && (hit.sizeKb == 0 || r.sizeKb == hit.sizeKb)) ||
                      (hit.kind == TransferRow::kTorrent && SameTorrent(r, hit));
    if (same) return r.job;
  }
  TransferRow row;
  row.kind = hit.kind;
  row.name = hit.name;
  row.location = hit.kind >= 0 && hit.kind <= 3 ? hit.location : std::string();
  row.sizeKb = hit.sizeKb;
  row.hash = hit.kind == TransferRow::kGnutella ? hit.hash
             : hit.kind >= 0 && hit.kind <= 3   ? hit.detail1
                                                : std::string();
  // "continue": it was running at the last exit.
  row.state = progress == "continue" ? TransferRow::State::kResuming : TransferRow::State::kWaiting;
  row.progress = TransferRow::ProgressText(row.state, progress == "continue" ? "" : progress);
  row.detail2 = hit.detail2;
  row.detail3 = hit.detail3;
  row.job = nextJob_++;
  if (hit.kind == TransferRow::kWebLink) row.url = hit.location;
  if (hit.kind == TransferRow::kGnutella) row.peerAddress = hit.peerAddress;
  if (hit.kind == TransferRow::kWebLink || hit.kind == TransferRow::kGnutella)
    row.finishing = hit.extra == kFinishingExtra;
  // A torrent opened from a magnet link keeps the link: its metadata may still have to come.
  if (hit.kind == TransferRow::kTorrent && MagnetLink::Looks(hit.location)) row.url = hit.location;
  // What an earlier run of the torrent sent stays its figure (and its ratio).
  if (hit.kind == TransferRow::kTorrent) {
    ReadTorrentExtra(hit.extra, row);
    if (row.uploaded != 0) {
      row.hasFigures = true;
      const uint64_t length = row.LengthBytes();
      row.ratio =
          length == 0 ? 0.0 : static_cast<double>(row.uploaded) / static_cast<double>(length);
    }
  }
  rows_.push_back(std::move(row));
  dirty_ = true;
  const TransferRow& added = rows_.back();
  if (observer_ != nullptr) observer_->RowsInserted(Count() - 1, 1);
  // A waiting job starts at once when there is room, not at the scheduler's next look.
  if (added.state == TransferRow::State::kWaiting) ScheduleStart();
  // A new Gnutella job records what its search knows now: it may start after the search is gone.
  if (added.kind == TransferRow::kGnutella && added.state == TransferRow::State::kWaiting &&
      controller_ != nullptr && started_)
    controller_->PrepareDownload(added.name, added.hash, added.sizeKb, static_cast<int>(added.job));
  return rows_.back().job;
}

intptr_t TransferJobList::OnMessage(Message& m) {
  switch (m.id) {
    case MessageId::WM_ADD_DOWNLOAD:
      if (const SearchHit* hit = m.Hit()) Add(*hit, {});
      return 0;
    case MessageId::WM_DOWNLOAD_STATUS:
      OnStatus(static_cast<uint32_t>(m.JobNumber()), m.Text());
      return 0;
    case MessageId::WM_DOWNLOAD_HOSTS:
      OnHosts(static_cast<uint32_t>(m.JobNumber()), m.Number());
      return 0;
    case MessageId::WM_DOWNLOAD_STATE: {
      // A web link's worker asks before it moves the finished file (1: the list file says so).
      if (m.Text() == kFinishingState) {
        const int row = RowOfJob(static_cast<uint32_t>(m.first));
        return row >= 0 && MarkFinishing(row) ? 1 : 0;
      }
      OnState(static_cast<uint32_t>(m.first), m.Text());
      return 0;
    }
    default:
      return 0;
  }
}

void TransferJobList::OnStatus(uint32_t job, const std::string& text) {
  const int row = RowOfJob(job);
  // A finished row keeps "completed" and a failed one its failure, whatever its P2P side
  // still says.
  if (row < 0 || rows_[static_cast<size_t>(row)].Completed() ||
      rows_[static_cast<size_t>(row)].Failed())
    return;
  // The first report of a started job (other than its worker's "start...") says it runs; a
  // finishing job stays so until it ends. A report for a job that does not run only shows.
  TransferRow::State state = rows_[static_cast<size_t>(row)].state;
  if (state == TransferRow::State::kStarting && text != "start...")
    state = TransferRow::State::kRunning;
  SetState(row, state, text);
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  // A torrent's last words: the job is finished at the loop's next turn (the torrent that
  // said so is still inside its report).
  if (text == "over" && r.kind == TransferRow::kTorrent) Post(MakeDownloadState(r.job, "done"));
  // A Gnutella download says "100%" once every byte is verified, right before it moves its
  // file into the library: the list file says so first. It says so again once the file is
  // there.
  if (text == "100%" && r.kind == TransferRow::kGnutella) {
    MarkFinishing(row);
    const std::optional<std::string> finished =
        controller_ != nullptr ? controller_->FinishedFileOf(static_cast<int>(r.job))
                               : std::nullopt;
    if (finished && !finished->empty() && SlotOf(r.job) != nullptr)
      Post(MakeDownloadState(r.job, "done"));
  }
}

void TransferJobList::OnHosts(uint32_t job, int64_t count) {
  const int row = RowOfJob(job);
  if (row < 0) return;
  std::string text = std::to_string(count);
  if (rows_[static_cast<size_t>(row)].hosts != text) {
    rows_[static_cast<size_t>(row)].hosts = std::move(text);
    Changed(row);
  }
}

void TransferJobList::OnJobEvent(const TransferJobEvent& e) {
  if (shutDown_) return;
  const auto job = static_cast<uint32_t>(e.job);
  switch (e.kind) {
    case TransferJobEvent::Kind::kProgress:
      OnStatus(job, e.text);
      break;
    case TransferJobEvent::Kind::kHosts:
      OnHosts(job, e.count);
      break;
    case TransferJobEvent::Kind::kFinished:
      P2PEnded(job, true, e.text);
      break;
    case TransferJobEvent::Kind::kFailed:
      P2PEnded(job, false, e.text);
      break;
  }
}

TransferJobList::WorkerSlot* TransferJobList::SlotOf(uint32_t job) const {
  for (const auto& slot : workers_) {
    if (slot->job == job) return slot.get();
  }
  return nullptr;
}

void TransferJobList::P2PEnded(uint32_t job, bool done, const std::string& text) {
  const int row = RowOfJob(job);
  if (row < 0) return;
  const uint32_t full = rows_[static_cast<size_t>(row)].job;
  WorkerSlot* slot = SlotOf(full);
  // Only a running P2P job ends so: a web link's end is its worker's to say.
  if (slot == nullptr || slot->worker) return;
  (done ? slot->finalPath : slot->error) = text;
  OnState(full, done ? "done" : "false");
}

void TransferJobList::OnState(uint32_t job, const std::string& state) {
  const int row = RowOfJob(job);
  if (row < 0) return;
  TransferRow& r = rows_[static_cast<size_t>(row)];
  if (state == "start" || state == "continue") {
    if (shutDown_ || r.kind > 6 || r.kind < 0) return;
    StartWorker(row, state);
    return;
  }
  // A job ends once: a second word of its end (a report and a look at once) changes nothing.
  if ((state == "done" || state == "false") && r.Completed()) return;
  if (state == "done") {
    if (const WorkerSlot* slot = SlotOf(r.job)) {
      const std::string& path = slot->worker ? slot->worker->FinalPath() : slot->finalPath;
      if (!path.empty()) r.finalPath = path;
    }
    if (r.kind == TransferRow::kGnutella && controller_ != nullptr && r.finalPath.empty()) {
      const std::optional<std::string> file = controller_->FinishedFileOf(static_cast<int>(r.job));
      if (file) r.finalPath = *file;
    }
    // A torrent's files were written by the P2P side: asked before it may let the torrent go.
    if (r.kind == TransferRow::kTorrent && controller_ != nullptr && r.finalPath.empty())
      r.finalPath = controller_->FinishedTorrentPath(static_cast<int>(r.job));
    r.state = TransferRow::State::kCompleted;
    r.progress = TransferRow::ProgressText(r.state, {});
    r.paused = false;
    // On disk before the stop hook deletes what a restart would need to go on (a torrent's
    // copy and store): a crash after this point does not bring the job back unfinished.
    Save();
    StopWorker(r.job, true, false);
    // A finished torrent may seed on: its figures are followed while it does.
    if (r.kind == TransferRow::kTorrent && controller_ != nullptr) {
      r.seeding = true;
      r.torrentState = "seeding";
      RefreshTorrent(row);
    }
    Changed(row);
    if (observer_ != nullptr) observer_->JobFinished(row);
    return;
  }
  if (state == "false") {
    r.paused = false;
    std::string why;
    if (const WorkerSlot* slot = SlotOf(r.job))
      why = slot->worker ? slot->worker->Error() : slot->error;
    if (!why.empty()) r.hosts = why;
    // The progress says so too: what it said while running ("start...", a percentage) is over.
    SetState(row, TransferRow::State::kFailed, why);
    // A failed job keeps its partial files: it is resumed at the next start.
    StopWorker(r.job, false, false);
    Changed(row);
  }
}

void TransferJobList::StartWorker(int row, const std::string& state) {
  TransferRow& r = rows_[static_cast<size_t>(row)];
  if (SlotOf(r.job) != nullptr) return;  // a job has one worker at a time
  if (r.kind == TransferRow::kGnutella || r.kind == TransferRow::kTorrent) {
    auto slot = std::make_unique<WorkerSlot>();
    slot->job = r.job;
    slot->kind = r.kind;
    workers_.push_back(std::move(slot));
    r.paused = false;
    SetState(row, TransferRow::State::kStarting);
    StartP2P(r.job);
    return;
  }
  CURLsaveJob job;
  job.job = r.job;
  job.kind = r.kind;
  job.state = state;
  job.name = r.name;
  job.sizeKb = r.sizeKb;
  job.libraryDirectory = paths_.libraryDirectory;
  job.poll = timing_.poll;
  if (r.kind == TransferRow::kWebLink) {
    job.url = r.url;
    job.partialPath = WebPartialPath(r);
    if (controller_ != nullptr) job.proxy = controller_->WebProxy();
  }
  job.finishing = r.finishing;
  auto slot = std::make_unique<WorkerSlot>();
  slot->job = r.job;
  slot->kind = r.kind;
  slot->partialPath = job.partialPath;
  slot->worker = std::make_unique<CURLsave>(std::move(job), *this);
  r.paused = false;
  r.hosts.clear();
  SetState(row, TransferRow::State::kStarting);
  CURLsave* worker = slot->worker.get();
  workers_.push_back(std::move(slot));
  worker->Start();
}

void TransferJobList::StartP2P(uint32_t job) {
  const TransferRow r = rows_[static_cast<size_t>(RowOfJob(job))];
  const int number = static_cast<int>(job);
  bool started = false;
  if (controller_ != nullptr && r.kind == TransferRow::kGnutella)
    started = controller_->StartDownload(this, r.name, r.hash, r.sizeKb, number);
  if (controller_ != nullptr && r.kind == TransferRow::kTorrent) {
    // A job from a magnet link carries the link: its torrent may have to be fetched first.
    started = r.url.empty() ? controller_->ResumeTorrent(KeyOf(r), this)
                            : controller_->StartMagnet(number, r.name, r.url, this);
  }
  WorkerSlot* slot = SlotOf(job);
  if (started || slot == nullptr) return;
  // The download was moving its complete file into the library when the list was written, and
  // its state file is gone: the move was done (its state file goes only after it).
  if (controller_ != nullptr && r.kind == TransferRow::kGnutella && r.finishing) {
    OnState(job, "done");
    return;
  }
  slot->error = controller_ == nullptr ? "No P2P network"
                : r.kind == TransferRow::kGnutella
                    ? "No source known for this file: search for it again"
                : r.url.empty() ? "The torrent cannot be started"
                                : "The magnet link cannot be started";
  OnState(job, "false");
}

void TransferJobList::ScheduleStart() {
  if (startPosted_ || !started_ || shutDown_) return;
  startPosted_ = true;
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    startPosted_ = false;
    StartWaiting();
  });
}

void TransferJobList::ResumeRunning() {
  resumedRunning_ = true;
  if (shutDown_) return;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].state == TransferRow::State::kResuming) OnState(rows_[i].job, "continue");
  }
  StartWaiting();
}

void TransferJobList::StartWaiting() {
  // Jobs that were running at the last exit go on first, whatever the limit.
  if (!started_ || shutDown_ || !resumedRunning_) return;
  // "Pause All" holds the waiting jobs until "Resume All".
  if (allPaused_) return;
  for (size_t i = 0; i < rows_.size() && RunningWorkers() < threadsDownload_; ++i) {
    if (rows_[i].state != TransferRow::State::kWaiting || SlotOf(rows_[i].job) != nullptr) continue;
    OnState(rows_[i].job, "start");
  }
}

void TransferJobList::CheckP2PJobs() {
  if (controller_ == nullptr) return;
  std::vector<uint32_t> jobs;
  for (const auto& slot : workers_) {
    if (!slot->worker && slot->kind == TransferRow::kGnutella) jobs.push_back(slot->job);
  }
  for (uint32_t job : jobs) {
    const int row = RowOfJob(job);
    if (row < 0 || rows_[static_cast<size_t>(row)].paused) continue;
    const std::optional<std::string> finished = controller_->FinishedFileOf(static_cast<int>(job));
    if (!finished) continue;
    P2PEnded(job, !finished->empty(), finished->empty() ? "The download is gone" : *finished);
  }
}

void TransferJobList::StopWorker(uint32_t job, bool runStopHook, bool cancelled) {
  auto it = std::find_if(workers_.begin(), workers_.end(),
                         [job](const auto& slot) { return slot->job == job; });
  if (it == workers_.end()) return;
  std::unique_ptr<WorkerSlot> slot = std::move(*it);
  workers_.erase(it);
  if (slot->worker) slot->worker->RequestStop();
  if (runStopHook && controller_ != nullptr) {
    const int row = RowOfJob(job);
    const std::string name = row >= 0 ? rows_[static_cast<size_t>(row)].name : std::string();
    if (slot->kind == TransferRow::kGnutella) controller_->CancelDownload(static_cast<int>(job));
    // A finished torrent may go on seeding; a cancelled one stops with its store files.
    const TorrentKey key = row >= 0 ? KeyOf(rows_[static_cast<size_t>(row)])
                                    : TorrentKey{static_cast<int>(job), {}, name};
    if (slot->kind == TransferRow::kTorrent && cancelled) controller_->RemoveTorrent(key);
    if (slot->kind == TransferRow::kTorrent && !cancelled) controller_->FinishTorrent(key);
  }
  slot->deletePartial = cancelled && slot->kind == TransferRow::kWebLink;
  // A place is free: the next waiting job starts at the loop's next turn.
  ScheduleStart();
  // Its thread may still be finishing a send or a read: it is destroyed once it has ended.
  if (slot->worker) released_.push_back(std::move(slot));
}

// Never blocks: workers still running are left for the next call. Erasing moves the next slot to
// index i, so i advances only past running ones. With A ended and B running, A goes, B moves to 0
// and is then skipped.
void TransferJobList::ReapWorkers() {
  for (size_t i = 0; i < released_.size();) {
    WorkerSlot& slot = *released_[i];
    if (slot.worker && slot.worker->Running()) {
      ++i;
      continue;
    }
    // The worker goes before its partial file, so that it no longer has the file in use when it is
    // removed.
    slot.worker.reset();
    if (slot.deletePartial) {
      std::error_code ec;
      fs::remove(slot.partialPath, ec);
    }
    released_.erase(released_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TransferJobList::MenuState TransferJobList::MenuEnabling(int selected, bool rowUnderCursor) const {
  MenuState s;
  if (rows_.empty()) return s;
  s.cancel = rowUnderCursor;
  s.pauseAll = !allPaused_;
  s.resumeAll = allPaused_;
  s.clearCompleted = true;
  if (selected < 0 || selected >= Count()) return s;
  const TransferRow& r = rows_[static_cast<size_t>(selected)];
  const bool running = r.Running();
  s.pause = running && !r.paused;
  // A failed job (a full disk, say) is tried again from its files.
  s.resume = (running && r.paused) || r.Failed();
  s.preview = running && r.kind != TransferRow::kTorrent && IsMediaName(r.name);
  s.findMore = r.kind == TransferRow::kGnutella && running && controller_ != nullptr &&
               controller_->ConnectedNodeCount() > 0;
  s.details = r.kind == TransferRow::kGnutella && running;
  s.chooseFiles = r.kind == TransferRow::kTorrent && TorrentFiles(selected).size() > 1;
  return s;
}

std::vector<TorrentFileInfo> TransferJobList::TorrentFiles(int row) const {
  if (controller_ == nullptr || row < 0 || row >= Count()) return {};
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  if (r.kind != TransferRow::kTorrent) return {};
  return controller_->TorrentFilesOf(static_cast<int>(r.job));
}

// The choice goes straight to the P2P side. Neither the row nor the list file keeps it, so dirty_
// is not touched.
bool TransferJobList::SetTorrentFileWanted(int row, size_t file, bool wanted) {
  if (controller_ == nullptr || row < 0 || row >= Count()) return false;
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  if (r.kind != TransferRow::kTorrent) return false;
  return controller_->SetTorrentFileWanted(static_cast<int>(r.job), file, wanted);
}

bool TransferJobList::Pause(int row) {
  if (row < 0 || row >= Count()) return false;
  TransferRow& r = rows_[static_cast<size_t>(row)];
  if (!r.Running() || r.paused) return false;
  for (const auto& slot : workers_) {
    if (slot->job != r.job) continue;
    if (slot->worker) slot->worker->Pause();
    if (controller_ != nullptr && r.kind == TransferRow::kTorrent)
      controller_->StopTorrent(KeyOf(r));
    if (controller_ != nullptr && r.kind == TransferRow::kGnutella)
      controller_->PauseDownload(static_cast<int>(r.job));
    r.paused = true;
    Changed(row);
    return true;
  }
  return false;
}

bool TransferJobList::Resume(int row) {
  if (row < 0 || row >= Count()) return false;
  TransferRow& r = rows_[static_cast<size_t>(row)];
  if (r.Failed() && !shutDown_) {
    // Tried again from what is on disk, as at a start: its partial files or pieces were kept.
    StartWorker(row, "continue");
    ScheduleStart();
    return true;
  }
  if (!r.Running() || !r.paused) return false;
  for (const auto& slot : workers_) {
    if (slot->job != r.job) continue;
    if (controller_ != nullptr && r.kind == TransferRow::kTorrent && r.url.empty())
      controller_->ResumeTorrent(KeyOf(r), this);
    if (controller_ != nullptr && r.kind == TransferRow::kTorrent && !r.url.empty())
      controller_->StartMagnet(static_cast<int>(r.job), r.name, r.url, this);
    if (controller_ != nullptr && r.kind == TransferRow::kGnutella)
      controller_->StartDownload(this, r.name, r.hash, r.sizeKb, static_cast<int>(r.job));
    if (slot->worker) slot->worker->Resume();
    r.paused = false;
    Changed(row);
    return true;
  }
  return false;
}

void TransferJobList::Cancel(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const int row = *it;
    if (row < 0 || row >= Count()) continue;
    const TransferRow r = rows_[static_cast<size_t>(row)];
    const bool hasWorker = std::any_of(workers_.begin(), workers_.end(),
                                       [&](const auto& slot) { return slot->job == r.job; });
    if (hasWorker) {
      StopWorker(r.job, true, true);
    } else if (!r.Completed()) {
      // Only this job's own files: a web link's partial file, the P2P side's files of this
      // Gnutella result, the data of this torrent.
      std::error_code ec;
      if (r.kind == TransferRow::kWebLink) fs::remove(WebPartialPath(r), ec);
      if (controller_ != nullptr && r.kind == TransferRow::kGnutella)
        controller_->DeleteDownloadFiles(r.name, r.hash, r.sizeKb);
      if (controller_ != nullptr && r.kind == TransferRow::kTorrent)
        controller_->RemoveTorrent(KeyOf(r));
    } else if (controller_ != nullptr && r.kind == TransferRow::kTorrent) {
      // A finished torrent that still seeds stops; its finished files stay.
      controller_->RemoveTorrent(KeyOf(r));
    }
    RemoveRow(row);
  }
  ReapWorkers();
}

void TransferJobList::PauseAll() {
  if (allPaused_) return;
  for (int row = 0; row < Count(); ++row) Pause(row);
  allPaused_ = true;
}

void TransferJobList::ResumeAll() {
  if (!allPaused_) return;
  for (int row = 0; row < Count(); ++row) Resume(row);
  allPaused_ = false;
  ScheduleStart();
}

void TransferJobList::ClearCompleted() {
  for (int row = Count() - 1; row >= 0; --row) {
    const TransferRow& r = rows_[static_cast<size_t>(row)];
    if (!r.Completed()) continue;
    if (controller_ != nullptr && r.kind == TransferRow::kTorrent)
      controller_->RemoveTorrent(KeyOf(r));
    RemoveRow(row);
  }
}

bool TransferJobList::Preview(int row, std::function<void(const std::string& name)> ready) {
  if (row < 0 || row >= Count()) return false;
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  if (!r.Running() || r.kind == TransferRow::kTorrent || !IsMediaName(r.name)) return false;
  const uint32_t job = r.job;
  if (auto under = previews_.find(job); under != previews_.end()) {
    if (ready) under->second.waiting.push_back(std::move(ready));
    return true;
  }
  fs::path source;
  if (r.kind == TransferRow::kGnutella) {
    if (controller_ == nullptr) return false;
    const std::string partial = controller_->PartialPathOf(static_cast<int>(r.job));
    if (partial.empty()) return false;
    source = partial;
  } else if (r.kind == TransferRow::kWebLink) {
    source = WebPartialPath(r);
  } else {
    source = paths_.temporaryDirectory / SafeFileName::Sanitize(r.name);
  }
  std::string copyName = SafeFileName::Sanitize(kPreviewPrefix + SafeFileName::Sanitize(r.name));
  PreviewCopy& copy = previews_[job];
  if (ready) copy.waiting.push_back(std::move(ready));
  DiskWorker* disk = controller_ != nullptr ? controller_->Disk() : nullptr;
  // The copy of a large partial file takes its time: the window thread does not wait for it.
  const uint64_t id = DiskWorker::Run(
      disk,
      [this, job, source = std::move(source), to = paths_.libraryDirectory / copyName,
       copyName]() -> DiskWorker::Done {
        const bool copied = CopyReplacing(source, to);
        return [this, job, copyName, copied] { PreviewCopied(job, copyName, copied); };
      });
  // Without a worker the copy is over already and its entry gone.
  if (auto under = previews_.find(job); under != previews_.end()) under->second.diskJob = id;
  return true;
}

void TransferJobList::PreviewCopied(uint32_t job, const std::string& name, bool copied) {
  auto under = previews_.find(job);
  if (under == previews_.end()) return;
  std::vector<std::function<void(const std::string&)>> waiting = std::move(under->second.waiting);
  previews_.erase(under);
  if (shutDown_) return;  // the copy goes at the next start
  bool open = copied;
  if (copied && RowOfJob(job) < 0) {
    // Cancelled while it copied: nothing of it stays.
    std::error_code ec;
    fs::remove(paths_.libraryDirectory / name, ec);
    open = false;
  }
  if (open) OpenRelative(name);
  for (auto& w : waiting) w(open ? name : std::string());
}

bool TransferJobList::FindMoreResource(int row) {
  // findMore is true only for a valid, running Gnutella row with a controller present, so the next
  // line needs no checks of its own. The second argument affects only the cancel item.
  if (!MenuEnabling(row, true).findMore) return false;
  return controller_->ReSearchDownload(static_cast<int>(rows_[static_cast<size_t>(row)].job));
}

int TransferJobList::OpenTorrents(const std::vector<std::string>& files) {
  int added = 0;
  for (const std::string& file : files) {
    if (OpenTorrent(file).job >= 0) ++added;
  }
  return added;
}

TransferJobList::OpenedJob TransferJobList::OpenTorrent(const std::string& file,
                                                        const std::vector<size_t>& skip) {
  OpenedJob out;
  if (controller_ == nullptr) {
    out.error = "No P2P network";
    return out;
  }
  const TransferController::OpenedTorrent opened = controller_->OpenTorrent(file);
  if (!opened.accepted) {
    out.error = opened.error.empty() ? "cannot open torrent " + file : opened.error;
    return out;
  }
  // The same torrent (its info hash) once: another of the same name is a job of its own.
  for (const TransferRow& r : rows_) {
    if (r.kind == TransferRow::kTorrent && SameTorrent(r, opened.infoHash, opened.name) &&
        !r.Completed()) {
      out.error = "the torrent " + opened.name + " is in the list already";
      return out;
    }
  }
  const TorrentKey opening{-1, opened.infoHash, opened.name};
  // Skipped before the job can start, so that not one piece of those files is asked for.
  for (size_t index : skip) {
    if (!controller_->SetOpenedTorrentFileWanted(opening, index, false)) {
      controller_->RemoveTorrent(opening);
      out.error = "torrent " + opened.name + " has no file " + std::to_string(index) + " to skip";
      return out;
    }
  }
  SearchHit hit;
  hit.kind = TransferRow::kTorrent;
  hit.name = opened.name;
  hit.sizeKb = opened.sizeKb;
  if (!opened.infoHash.empty()) hit.extra = "infohash=" + opened.infoHash;
  out.job = Add(hit, {});
  out.name = opened.name;
  out.sizeKb = opened.sizeKb;
  return out;
}

int64_t TransferJobList::OpenMagnet(const std::string& uri, std::string* error) {
  std::string why;
  if (!MagnetLink::Parse(uri, &why)) {
    if (error != nullptr) *error = "Not a usable magnet link: " + why;
    return -1;
  }
  if (controller_ == nullptr) {
    if (error != nullptr) *error = "No P2P network";
    return -1;
  }
  const TransferController::OpenedMagnet opened = controller_->OpenMagnet(uri);
  if (!opened.accepted) {
    if (error != nullptr) *error = opened.error;
    return -1;
  }
  for (const TransferRow& r : rows_) {
    if (r.kind == TransferRow::kTorrent && SameTorrent(r, opened.infoHash, opened.name) &&
        !r.Completed()) {
      if (error != nullptr) *error = "The torrent " + opened.name + " is in the list already";
      return -1;
    }
  }
  SearchHit hit;
  hit.kind = TransferRow::kTorrent;
  hit.name = opened.name;
  hit.location = uri;
  if (!opened.infoHash.empty()) hit.extra = "infohash=" + opened.infoHash;
  return Add(hit, {});
}

void TransferJobList::RefreshTorrents() {
  if (controller_ == nullptr) return;
  for (int row = 0; row < Count(); ++row) {
    const TransferRow& r = rows_[static_cast<size_t>(row)];
    if (r.kind != TransferRow::kTorrent) continue;
    if (r.Running() || (r.Completed() && r.seeding)) RefreshTorrent(row);
  }
}

void TransferJobList::RefreshTorrent(int row) {
  TransferRow& r = rows_[static_cast<size_t>(row)];
  const bool finished = r.Completed();
  const std::optional<TransferController::TorrentFigures> figures =
      controller_->TorrentFiguresOf(static_cast<int>(r.job));
  bool changed = false;
  if (!figures) {
    // Gone from the P2P side: the last figures stay, the state goes.
    changed = !r.torrentState.empty() || r.seeding;
    r.torrentState.clear();
    r.seeding = false;
  } else {
    // A torrent started again counts from 0: what the earlier one sent is kept.
    if (figures->uploaded < r.uploadedThisRun) r.uploadedEarlier += r.uploadedThisRun;
    r.uploadedThisRun = figures->uploaded;
    const uint64_t uploaded = r.uploadedEarlier + r.uploadedThisRun;
    const uint64_t length = r.LengthBytes();
    const double ratio = r.uploadedEarlier == 0 ? figures->ratio
                         : length == 0
                             ? 0.0
                             : static_cast<double>(uploaded) / static_cast<double>(length);
    changed = !r.hasFigures || r.uploaded != uploaded || r.ratio != ratio ||
              r.peersIn != figures->peersIn || r.peersOut != figures->peersOut ||
              r.torrentState != figures->state ||
              (!figures->infoHash.empty() && r.infoHash != figures->infoHash);
    // The list file follows the figure a megabyte at a time (and at exit), not every half second.
    if (uploaded >= r.uploadedSaved + kUploadedSaveStep) dirty_ = true;
    r.hasFigures = true;
    r.uploaded = uploaded;
    r.ratio = ratio;
    if (!figures->infoHash.empty() && r.infoHash != figures->infoHash) {
      r.infoHash = figures->infoHash;
      dirty_ = true;
    }
    r.peersIn = figures->peersIn;
    r.peersOut = figures->peersOut;
    r.torrentState = figures->state;
    r.seeding = finished && figures->seeding;
    // The torrent cannot go on (finished files that cannot be written, a magnet link whose
    // metadata nobody gives): the job fails with why.
    if (figures->failed && !finished) {
      if (WorkerSlot* slot = SlotOf(r.job); slot != nullptr && !r.paused) {
        slot->error = figures->state;
        OnState(r.job, "false");
        return;
      }
    }
    // A magnet link's size is known once its metadata came.
    if (r.sizeKb == 0 && figures->sizeKb != 0) {
      r.sizeKb = figures->sizeKb;
      dirty_ = true;
      changed = true;
    }
    // Done seeding: the torrent is let go (its store files with it).
    if (finished && !figures->seeding) {
      controller_->FinishTorrent(KeyOf(r));
      r.torrentState.clear();
      r.seeding = false;
    }
  }
  if (changed) Changed(row);
}

std::optional<std::pair<uint64_t, uint64_t>> TransferJobList::BytesNow(const TransferRow& r) const {
  if (r.kind == TransferRow::kWebLink) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(WebPartialPath(r), ec);
    return std::make_pair(ec ? uint64_t{0} : static_cast<uint64_t>(size), r.LengthBytes());
  }
  if (controller_ == nullptr ||
      (r.kind != TransferRow::kGnutella && r.kind != TransferRow::kTorrent))
    return std::nullopt;
  const std::optional<TransferController::TransferBytes> bytes =
      controller_->BytesOf(static_cast<int>(r.job));
  if (!bytes) return std::nullopt;
  return std::make_pair(bytes->done, bytes->total);
}

void TransferJobList::SampleRates(std::chrono::steady_clock::time_point now) {
  double down = 0;
  double up = 0;
  std::map<uint32_t, std::deque<RateSample>> kept;
  for (int row = 0; row < Count(); ++row) {
    TransferRow& r = rows_[static_cast<size_t>(row)];
    const std::string before =
        r.Cell(TransferRow::kColSpeed) + '\n' + r.Cell(TransferRow::kColUpSpeed) + '\n' +
        r.Cell(TransferRow::kColTimeLeft) + '\n' + r.Cell(TransferRow::kColSize);
    const bool seeding = r.kind == TransferRow::kTorrent && r.Completed() && r.seeding;
    const bool receiving = r.Running() && !r.paused;
    std::optional<std::pair<uint64_t, uint64_t>> bytes;
    if (receiving || seeding) bytes = BytesNow(r);
    if (!bytes) {
      r.downRate = 0;
      r.upRate = 0;
      r.secondsLeft = -1;
    } else {
      std::deque<RateSample>& samples = kept[r.job];
      samples = std::move(samples_[r.job]);
      // Fewer bytes than before: the job started over; its old samples say nothing now.
      if (!samples.empty() &&
          (bytes->first < samples.back().done || r.uploaded < samples.back().uploaded))
        samples.clear();
      samples.push_back({now, bytes->first, r.uploaded});
      while (samples.size() > kRateSamples) samples.pop_front();
      const double seconds = std::chrono::duration<double>(now - samples.front().at).count();
      r.downRate =
          seconds > 0 ? static_cast<double>(bytes->first - samples.front().done) / seconds : 0;
      r.upRate =
          seconds > 0 ? static_cast<double>(r.uploaded - samples.front().uploaded) / seconds : 0;
      if (!receiving) r.downRate = 0;
      r.doneBytes = bytes->first;
      if (bytes->second != 0) r.totalBytes = bytes->second;
      const uint64_t total = r.totalBytes;
      if (total != 0 && r.doneBytes >= total) {
        r.secondsLeft = 0;
      } else if (total != 0 && r.downRate >= 1.0) {
        r.secondsLeft =
            static_cast<int64_t>(static_cast<double>(total - r.doneBytes) / r.downRate + 0.999);
      } else {
        r.secondsLeft = -1;
      }
    }
    down += r.downRate;
    up += r.upRate;
    const std::string after =
        r.Cell(TransferRow::kColSpeed) + '\n' + r.Cell(TransferRow::kColUpSpeed) + '\n' +
        r.Cell(TransferRow::kColTimeLeft) + '\n' + r.Cell(TransferRow::kColSize);
    if (after != before) Changed(row);
  }
  samples_ = std::move(kept);
  totalDown_ = down;
  totalUp_ = up;
  if (observer_ != nullptr) observer_->RatesChanged();
}

std::string TransferJobList::FinishedName(int row) const {
  if (row < 0 || row >= Count()) return {};
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  if (!r.finalPath.empty()) {
    // Works on the path text without touching the disk. With the library at /lib, /lib/Show/a.mkv
    // gives "Show/a.mkv", while /other/a.mkv gives "../other/a.mkv" and falls through to the row's
    // own name.
    const fs::path relative = fs::path(r.finalPath).lexically_relative(paths_.libraryDirectory);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
  }
  return SafeFileName::Sanitize(r.name);
}

TransferJobList::DoubleClick TransferJobList::DoubleClickAction(int row) {
  if (row < 0 || row >= Count()) return DoubleClick::kNothing;
  const TransferRow& r = rows_[static_cast<size_t>(row)];
  if (r.Completed()) {
    OpenRelative(FinishedName(row));
    return DoubleClick::kOpened;
  }
  if (r.kind == TransferRow::kGnutella && r.Running()) return DoubleClick::kDetails;
  return DoubleClick::kNothing;
}

std::vector<HostRecord> TransferJobList::HostsOf(uint32_t job) const {
  if (controller_ == nullptr) return {};
  return controller_->GetTransferHosts(static_cast<int>(job));
}

void TransferJobList::OpenRelative(const std::string& name) {
  if (opener_) opener_(name);
}

void TransferJobList::DeleteOldPreviews() {
  std::error_code ec;
  // With the error code passed, a missing library directory gives an empty loop instead of an
  // exception. Subdirectories are not searched.
  for (const fs::directory_entry& entry : fs::directory_iterator(paths_.libraryDirectory, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 tests whether the name starts with the prefix. Directories so named
    // are kept.
    if (name.rfind(kPreviewPrefix, 0) == 0 && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
}

bool TransferJobList::MarkFinishing(int row) {
  TransferRow& r = rows_[static_cast<size_t>(row)];
  // Running: its file goes to its final name now (a waiting row keeps what the list file said).
  if (r.Running()) SetState(row, TransferRow::State::kFinishing, r.progress);
  if (r.finishing) return true;
  r.finishing = true;
  Save();
  return true;
}

void TransferJobList::Load() {
  const DownloadListContents contents = ReadDownloadList(listFile_);
  if (!contents.complete)
    Trace("Transfers: %s is damaged; %zu rows read", listFile_.c_str(), contents.rows.size());
  for (const SavedTransfer& saved : contents.rows) {
    const int before = Count();
    Add(saved.hit, saved.running ? "continue" : "");
    if (Count() == before) continue;  // the same job twice in the file
    TransferRow& r = rows_.back();
    // A web link stopped while its complete file was being moved: a partial file that is gone
    // went into the library (a move never leaves both names without the file).
    std::error_code ec;
    if (r.kind == TransferRow::kWebLink && r.finishing &&
        r.state == TransferRow::State::kResuming && !fs::exists(WebPartialPath(r), ec) && !ec) {
      const fs::path finished = paths_.libraryDirectory / SafeFileName::Sanitize(r.name);
      if (fs::exists(finished, ec)) r.finalPath = finished.string();
      SetState(Count() - 1, TransferRow::State::kCompleted);
    }
  }
}

void TransferJobList::Save() {
  std::vector<SavedTransfer> saved;
  for (TransferRow& r : rows_) {
    r.uploadedSaved = r.uploaded;
    if (r.Completed()) continue;
    SavedTransfer s;
    s.hit.kind = r.kind;
    s.hit.name = r.name;
    // A web link's URL, a torrent's magnet link (empty for one opened from a file).
    const bool keepsUrl = r.kind == TransferRow::kWebLink || r.kind == TransferRow::kTorrent;
    s.hit.location = keepsUrl ? r.url : r.kind >= 0 && r.kind <= 3 ? r.location : std::string();
    s.hit.detail1 = r.kind >= 0 && r.kind <= 3 ? r.hash : std::string();
    s.hit.detail2 = r.detail2;
    s.hit.detail3 = r.detail3;
    s.hit.sizeKb = r.sizeKb;
    s.hit.peerAddress = r.kind == TransferRow::kGnutella ? r.peerAddress : std::string();
    s.hit.hash = r.kind == TransferRow::kGnutella ? r.hash : std::string();
    if (r.kind == TransferRow::kTorrent) s.hit.extra = TorrentExtra(r);
    if (r.finishing) s.hit.extra = kFinishingExtra;
    s.running = SavedRunning(r.state);
    saved.push_back(std::move(s));
  }
  dirty_ = false;
  if (!WriteDownloadList(listFile_, saved))
    Trace("Transfers: %s cannot be written", listFile_.c_str());
}

}  // namespace mirelune
