/*
 * Keeps a searchable list of the shared files and answers Gnutella queries from it. The share
 * worker runs rescans and queued queries in turn, while the hashing worker takes files through
 * NextHashTask, hands results back through RecordHash and has HashingIdle send the held-back
 * notice and save. Both workers and outside callers meet at shareLock_, which is released before
 * the responder is called or the hash file is written. Positions in files_ link the list, the
 * keyword table and positionOfIndex_ and hold only until the next rescan; the index in a hash
 * entry is what outlives it.
 */
#include "core/gnutella/share/SharedFileIndex.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "core/common/Base32.h"
#include "core/common/FileUtil.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/Ggep.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/route/QueryRoutingHash.h"
#include "core/gnutella/share/ShareResponder.h"
#include "core/gnutella/share/ShareScan.h"
#include "core/gnutella/share/ShareWatch.h"

namespace mirelune {
namespace {

constexpr const char* kPartialFolder = "TempDirctory";
constexpr const char* kDamagedSuffix = ".damaged";

// The extension of a hashed file's result: its hash once, in a GGEP "H" for a query that said
// it reads them, else as "urn:sha1:" text (peers warn of a result that carries it twice). Empty
// for a file not hashed yet.
std::string HashExtension(const std::string& sha1, bool ggepHash) {
  if (sha1.empty()) return {};
  const std::string urn = "urn:sha1:" + sha1;
  if (!ggepHash) return urn;
  const std::optional<std::string> raw = Base32Decode(sha1);
  // A SHA1 is 20 bytes, so 32 Base32 characters of 5 bits each decode to exactly that. Text that
  // decodes to another length goes out as the urn instead of being copied short or past its end.
  if (!raw || raw->size() != 20) return urn;
  std::array<uint8_t, 20> bytes;
  std::memcpy(bytes.data(), raw->data(), 20);
  return WriteGgep({GgepExtension{"H", GgepSha1Data(bytes)}}, true);
}

// ASCII only and independent of the locale: 'a' (97) becomes 'A' (65), and bytes outside a to z
// stay as they are.
std::string ToUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

}  // namespace

// Only ties the workers to this object; neither thread is started before Start.
SharedFileIndex::SharedFileIndex()
    : hasher_(*this), shareWorker_("share", [this](Worker& w) { RunShareWorker(w); }) {}

// Both threads use the members, so they must have ended before the members are destroyed. After an
// earlier Stop this does nothing.
SharedFileIndex::~SharedFileIndex() { Stop(); }

std::vector<ShareDirectory> SharedFileIndex::DirectoriesCopy() {
  std::lock_guard<std::mutex> lock(shareLock_);
  return directories_;
}

// A negative cap becomes 0, which AnswerQuery reads as no cap. A new replyFilePath shows in the
// names only after the next rescan, since Rescan is what reads it.
void SharedFileIndex::SetOptions(bool replyFilePath, int maxReplies) {
  replyFilePath_ = replyFilePath;
  maxReplies_ = maxReplies < 0 ? 0 : maxReplies;
}

// Doubles from 8 until the total is reached: 5000 KB gives 8192. The bound at 0x80000000 matters,
// because one more shift would make size 0 and the loop would never end; larger totals therefore
// report 0x80000000.
uint32_t SharedFileIndex::ReportedKilobytes() const {
  uint32_t size = 8;
  while (size < TotalKilobytes() && size < 0x80000000u) size <<= 1;
  return size;
}

void SharedFileIndex::Start(const std::string& baseDirectory) {
  if (started_) return;
  baseDirectory_ = baseDirectory;
  {
    const std::optional<std::string> text = ReadFile(baseDirectory_ + HashStore::kFileName);
    std::lock_guard<std::mutex> lock(shareLock_);
    // What could not be read is kept aside before the next save replaces the file.
    if (!store_.Parse(text.value_or(""), std::time(nullptr)) &&
        !WriteFileAtomic(baseDirectory_ + HashStore::kFileName + kDamagedSuffix, *text, 0600))
      Trace("SharedFileIndex: cannot keep the damaged %s", HashStore::kFileName);
  }
  // The descriptor, the watch and the flags must be in place before the share worker starts,
  // because its loop uses them at once. rescanWanted_ makes its first pass a rescan.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  watch_ = std::make_unique<ShareWatch>();
  stopping_ = false;
  rescanWanted_ = true;
  started_ = true;
  hasher_.Start();
  shareWorker_.Start();
}

// The order matters. The stop is requested before Wake, so the woken worker sees it, and stopping_
// cuts a running scan short. Save comes after both workers have ended, so it includes their last
// results. The watch and wakeFd_ go last, as the share worker polls them until it is joined.
void SharedFileIndex::Stop() {
  if (!started_) return;
  stopping_ = true;
  shareWorker_.RequestStop();
  Wake();
  shareWorker_.Join();
  hasher_.Stop();
  Save();
  watch_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  started_ = false;
}

// Adds one to the eventfd counter, which keeps the descriptor readable until the worker reads it.
// Several wakes before that read merge into one, so callers must set their flag or queue their job
// first.
void SharedFileIndex::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void SharedFileIndex::RequestRescan() {
  ++rescanRequests_;
  rescanWanted_ = true;
  Wake();
}

// Adds first and then trims, so the newest query gets in: the 1001st waiting job pushes out the
// oldest. The lock is released before the wake, so the worker does not wake just to wait for it.
void SharedFileIndex::QueueQuery(QueryJob job) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > kMaxWaitingJobs) jobs_.pop_front();
  }
  Wake();
}

size_t SharedFileIndex::WaitingJobs() {
  std::lock_guard<std::mutex> lock(queueLock_);
  return jobs_.size();
}

bool SharedFileIndex::TakeJob(QueryJob* job) {
  std::lock_guard<std::mutex> lock(queueLock_);
  while (!jobs_.empty()) {
    *job = std::move(jobs_.front());
    jobs_.pop_front();
    if (jobs_.size() <= kMaxWaitingJobs) return true;
    // A flood: this one goes, and only the newest wait on.
    while (jobs_.size() > kJobsKeptAfterFlood) jobs_.pop_front();
  }
  return false;
}

void SharedFileIndex::RunShareWorker(Worker& worker) {
  for (;;) {
    // Rescans first, then the queued queries, oldest first.
    for (;;) {
      if (worker.StopRequested() || !worker.PausePoint()) return;
      // Cleared before the rescan rather than after it, so a request that arrives while it runs
      // leads to another one.
      if (rescanWanted_.exchange(false)) {
        Rescan();
        ArmWatches();
        continue;
      }
      QueryJob job;
      if (!TakeJob(&job)) break;
      AnswerQuery(job);
    }
    // Waits without a timeout. A job queued after TakeJob found nothing is not missed: its wake
    // has left the counter above zero, so poll returns at once.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch_->Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (worker.StopRequested()) return;
    // An interrupted poll leaves revents without meaning, so the loop starts over.
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      // Reading sets the counter back to zero; otherwise each later poll would return at once and
      // the loop would spin.
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) {
      // Watches stay armed; a rescan arms them again for the directories it found.
      const ShareWatch::Fired fired = watch_->Read();
      if (fired.partialFolder && responder_ != nullptr) responder_->PartialFolderChanged();
      if (fired.share) rescanWanted_ = true;
    }
  }
}

void SharedFileIndex::ArmWatches() {
  if (!watch_) return;
  std::vector<std::pair<std::string, bool>> directories;
  directories.emplace_back(baseDirectory_ + kPartialFolder, true);
  for (const std::string& d : watchedDirectories_) directories.emplace_back(d, false);
  // A change made while the rescan ran (a file still being written when it was listed, say)
  // asks for another rescan, or the index would keep what the rescan saw half done.
  const ShareWatch::Fired fired = watch_->Watch(directories);
  if (fired.partialFolder && responder_ != nullptr) responder_->PartialFolderChanged();
  if (fired.share) rescanWanted_ = true;
}

// Lists the directories on disk without the share lock, then rebuilds the list, the positions and
// the keywords in one locked step. Other threads thus see the old list or the new one, never a
// mixture, and do not wait for the disk.
void SharedFileIndex::Rescan() {
  const std::vector<ShareDirectory> directories = DirectoriesCopy();
  const bool replyFilePath = replyFilePath_;
  std::vector<ShareScanResult> scans(directories.size());
  for (size_t i = 0; i < directories.size() && !stopping_; ++i)
    ScanShareDirectory(directories[i], replyFilePath, stopping_, scans[i]);
  if (stopping_) return;  // a partial listing would forget files: keep the last one

  bool tableChanged = false;
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    const std::vector<uint8_t> before = keywords_.RoutingTable();
    keywords_.Clear();
    files_.clear();
    positionOfIndex_.clear();
    uint64_t kilobytes = 0;
    std::unordered_set<std::string> seen;
    for (ShareScanResult& scan : scans) {
      for (ScannedFile& s : scan.files) {
        if (!seen.insert(s.path).second) continue;  // shared twice through nested shares
        HashEntry* entry = store_.Find(s.path, s.time);
        // An entry is reused, with its index and SHA1, only when path and time match and the size
        // does not contradict it. A file whose size changed under the same time takes its entry
        // from Add, so the old SHA1 is not taken over from the found one.
        if (entry == nullptr || (entry->sizeKnown && entry->size != s.size))
          entry = &store_.Add(s.path, s.time);
        entry->size = s.size;
        entry->sizeKnown = true;
        SharedFile f;
        f.lowerName = ToLower(s.name);
        f.name = std::move(s.name);
        f.path = std::move(s.path);
        f.time = std::move(s.time);
        f.size = s.size;
        // The list points into store_, so an entry must stay at its address while others are
        // added.
        f.entry = entry;
        if (entry->sha1 != kUnhashed) f.sha1 = entry->sha1;
        // Each file is rounded down by itself: 1500 bytes count as 1 KB and 500 bytes as 0.
        kilobytes += f.size / 1024;
        positionOfIndex_.emplace(entry->index, static_cast<uint32_t>(files_.size()));
        files_.push_back(std::move(f));
      }
    }
    for (uint32_t p = 0; p < files_.size(); ++p) IndexFile(p);
    tableChanged = before != keywords_.RoutingTable();
    tableChanged_ = false;
    // New files have their indexes now, and files no longer shared leave the file.
    storeChanged_ = true;
    scanComplete_ = true;
    // Positions have changed, so the search for unhashed files starts over. The new records also
    // have hashFailed unset, which gives files that failed earlier another try.
    nextUnhashed_ = 0;
    fileCount_ = static_cast<uint32_t>(files_.size());
    totalKb_ = static_cast<uint32_t>(std::min<uint64_t>(kilobytes, 0xFFFFFFFFu));
    watchedDirectories_.clear();
    for (const ShareScanResult& scan : scans)
      watchedDirectories_.insert(watchedDirectories_.end(), scan.directories.begin(),
                                 scan.directories.end());
  }
  // Must run after the block above has released shareLock_, since it takes that lock itself and a
  // std::mutex cannot be locked twice by one thread.
  SaveIfChanged(true);
  ++rescans_;
  Trace("SharedFileIndex: %u files, %u KB", fileCount_.load(), totalKb_.load());
  if (tableChanged && responder_ != nullptr) responder_->RoutingTableChanged();
  hasher_.Wake();
}

// Only ever raises tableChanged_, so a single notice from HashingIdle can cover many added words.
// The position must already exist in files_.
void SharedFileIndex::AddWord(const std::string& word, uint32_t position) {
  bool changed = false;
  files_[position].slots.push_back(keywords_.Add(word, position, &changed));
  if (changed) tableChanged_ = true;
}

void SharedFileIndex::IndexFile(uint32_t position) {
  for (const std::string& word : IndexKeywords(files_[position].name)) AddWord(word, position);
  // Unhashed files are not indexed under the empty text: nothing should find them by it.
  if (!files_[position].sha1.empty()) AddWord(files_[position].sha1, position);
}

// Works in three steps: reads what is asked for (a hash, a browse or words), sends the matches in
// sets through SendHit, then passes word queries on to the leaves whose tables fit. A hash takes
// precedence over the query's text.
void SharedFileIndex::AnswerQuery(const QueryJob& job) {
  const auto started = std::chrono::steady_clock::now();
  ++queriesThisSecond_;
  std::string sha1, bitprint;
  for (const std::string& extension : job.extensions) {
    const std::string e = ToLower(extension);
    // The lengths check the form: 9 characters of prefix and 32 of Base32 make 41. A bitprint has
    // 13 of prefix, 32 of SHA1, a dot and 39 more, which makes 85.
    if (e.size() == 41 && e.find("urn:sha1:") != std::string::npos) sha1 = e.substr(9);
    if (e.size() == 85 && e.find("urn:bitprint:") != std::string::npos) bitprint = e.substr(13);
  }
  if (sha1.empty() && bitprint.empty() && !job.ggepSha1.empty()) {
    sha1 = job.ggepSha1;
  }
  const bool hashQuery = !sha1.empty() || !bitprint.empty();
  // A bitprint starts with the SHA1 of the file.
  if (sha1.empty() && !bitprint.empty()) sha1 = bitprint.substr(0, 32);
  // Four spaces from a direct neighbour ask for the whole list, so the matches are simply all
  // positions and the reply cap is not applied.
  const bool browse = job.text == "    " && job.hops == 1;
  const std::vector<std::string> words =
      hashQuery ? std::vector<std::string>{} : QueryWords(job.text);

  std::unique_lock<std::mutex> lock(shareLock_);
  std::vector<uint32_t> matches;
  if (browse) {
    matches.resize(files_.size());
    for (uint32_t p = 0; p < files_.size(); ++p) matches[p] = p;
  } else if (hashQuery) {
    // The extension was lowercased above while SHA1 text is held in upper case. Several table
    // entries may differ only in case, so their lists are merged, and sorting with unique keeps a
    // file from being listed twice.
    for (const KeywordTable::Entry* e : keywords_.FindIgnoringCase(ToUpper(sha1)))
      matches.insert(matches.end(), e->files.begin(), e->files.end());
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  } else {
    matches = keywords_.Intersect(words);
  }
  const size_t cap = browse ? 0 : static_cast<size_t>(maxReplies_.load());
  std::string resultSet;
  int count = 0;
  size_t total = 0;
  for (const uint32_t p : matches) {
    if (cap != 0 && total >= cap) break;
    // SendHit releases the lock between sets, so a position found earlier is checked against the
    // list as it is now. For the same reason f must not be used after SendHit.
    if (p >= files_.size()) continue;
    SharedFile& f = files_[p];
    if (f.name.empty()) continue;
    ++f.matches;
    AppendQueryHitResult(resultSet, f.Index(), f.Size32(), f.name,
                         HashExtension(f.sha1, job.wantsGgepHashes));
    ++count;
    ++total;
    // With results of 100 bytes each, the 41st brings the set to 4100 bytes, past 4096, and the
    // set goes out. The limit of 255 is the most a hit's one-byte count can hold. count starts
    // again with each set, while total runs on for the cap.
    if (resultSet.size() > kQueryHitSetClose || count == kMaxQueryHitResults) {
      SendHit(job, resultSet, count, lock);
      if (count < 0) break;  // the source is gone
    }
  }
  if (count > 0) SendHit(job, resultSet, count, lock);

  std::vector<uint64_t> leaves;
  // Hash queries and browses are not passed on. The source is taken out of the leaves so that the
  // query does not return to where it came from.
  if (job.hops < 7 && !hashQuery && !browse) {
    leaves = keywords_.LeavesFor(words);
    std::erase(leaves, job.source);
  }
  lock.unlock();
  if (!leaves.empty() && responder_ != nullptr) responder_->ForwardQuery(job, leaves);
  lastQueryMicros_ = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
}

// Must be called with the lock held and returns with it held again, but releases it while the
// responder sends. The set is moved out and count zeroed first, so the caller continues with an
// empty set; count -1 means that the hit was not taken and no more should follow.
void SharedFileIndex::SendHit(const QueryJob& job, std::string& resultSet, int& count,
                              std::unique_lock<std::mutex>& lock) {
  std::string set;
  set.swap(resultSet);
  const int n = count;
  count = 0;
  lock.unlock();
  const bool sent = responder_ != nullptr && responder_->SendQueryHit(job, set, n);
  lock.lock();
  if (!sent) count = -1;
}

// The cursor stays on the file it returns, so the same file is offered again until RecordHash has
// stored a SHA1 or marked it failed. The task holds the index, path and size, so hashing needs no
// lock on the list.
std::optional<HashTask> SharedFileIndex::NextHashTask() {
  std::lock_guard<std::mutex> lock(shareLock_);
  for (; nextUnhashed_ < files_.size(); ++nextUnhashed_) {
    const SharedFile& f = files_[nextUnhashed_];
    if (f.sha1.empty() && !f.hashFailed && !f.path.empty())
      return HashTask{f.Index(), f.path, f.size};
  }
  return std::nullopt;
}

// An empty sha1 means that hashing failed. The task is matched by index and size, not by position,
// because a rescan may have rebuilt the list while the file was being read.
void SharedFileIndex::RecordHash(const HashTask& task, const std::string& sha1) {
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    HashEntry* entry = store_.FindIndex(task.index);
    if (entry == nullptr || entry->size != task.size) return;  // rescanned meanwhile
    if (!sha1.empty()) {
      entry->sha1 = sha1;
      storeChanged_ = true;
      ++hashesSinceSave_;
    }
    auto it = positionOfIndex_.find(task.index);
    // The file is no longer listed, but its hash stays in the store entry for a later rescan that
    // finds it again.
    if (it == positionOfIndex_.end()) return;
    SharedFile& f = files_[it->second];
    if (sha1.empty()) {
      // Kept only in the list, not in the store, so a failure lasts until the next rescan.
      f.hashFailed = true;
      return;
    }
    // Guards against adding the SHA1 to the keyword table twice for one file.
    if (f.sha1.empty()) {
      f.sha1 = sha1;
      AddWord(sha1, it->second);
    }
  }
  SaveIfChanged(false);
}

// Takes the flag under the lock and calls the responder without it, so the responder can call
// RoutingTable. Holding the notice until now sends one for a run of hashes instead of one for
// each.
void SharedFileIndex::HashingIdle() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    changed = tableChanged_;
    tableChanged_ = false;
  }
  if (changed && responder_ != nullptr) responder_->RoutingTableChanged();
  SaveIfChanged(true);
}

void SharedFileIndex::SaveIfChanged(bool now) {
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    if (!storeChanged_) return;
    // The threshold grows with the store: 10000 entries save after 500 hashes, while 1000 entries
    // would give 50 and are raised to the minimum of 100.
    const bool manyHashes = hashesSinceSave_ >= std::max(kSaveEveryHashes, store_.Size() / 20);
    if (!now && !manyHashes && std::chrono::steady_clock::now() - lastSave_ < kSaveInterval) return;
  }
  Save();
}

// Holds saveLock_ from the snapshot to the end of the write, but shareLock_ only while the text is
// made, so queries do not wait for the disk. Before the first Start there is no base directory and
// nothing is written.
void SharedFileIndex::Save() {
  if (baseDirectory_.empty()) return;
  std::lock_guard<std::mutex> saving(saveLock_);
  std::string text;
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    // Cleared together with taking the snapshot, so a change made during the write marks the store
    // again and is not lost.
    storeChanged_ = false;
    hashesSinceSave_ = 0;
    lastSave_ = std::chrono::steady_clock::now();
    std::vector<const HashEntry*> entries;
    std::unordered_set<const HashEntry*> listed;
    for (const SharedFile& f : files_) {
      if (listed.insert(f.entry).second) entries.push_back(f.entry);
    }
    // Without a finished scan the list does not say what is no longer shared: keep the rest.
    if (!scanComplete_) {
      for (const HashEntry& e : store_.Entries()) {
        if (!listed.count(&e)) entries.push_back(&e);
      }
    }
    text = HashStore::Serialize(entries);
  }
  // Owner only: the paths tell what this user shares.
  if (!WriteFileAtomic(baseDirectory_ + HashStore::kFileName, text, 0600)) {
    Trace("SharedFileIndex: cannot save %s", HashStore::kFileName);
    std::lock_guard<std::mutex> lock(shareLock_);
    storeChanged_ = true;  // tried again with the next change
  }
}

std::pair<size_t, size_t> SharedFileIndex::HashedCounts() {
  std::lock_guard<std::mutex> lock(shareLock_);
  size_t hashed = 0;
  for (const SharedFile& f : files_) hashed += f.sha1.empty() ? 0 : 1;
  return {hashed, files_.size()};
}

std::vector<SharedFileInfo> SharedFileIndex::Files() {
  std::lock_guard<std::mutex> lock(shareLock_);
  std::vector<SharedFileInfo> out;
  out.reserve(files_.size());
  for (const SharedFile& f : files_) out.push_back({f.Index(), f.size, f.sha1, f.name});
  return out;
}

std::vector<uint8_t> SharedFileIndex::RoutingTable() {
  std::lock_guard<std::mutex> lock(shareLock_);
  return keywords_.RoutingTable();
}

long SharedFileIndex::FindIndexBySha1(const std::string& sha1) {
  if (sha1.empty()) return -1;
  std::lock_guard<std::mutex> lock(shareLock_);
  const std::vector<uint32_t>* list = keywords_.Find(sha1);
  if (list == nullptr) return -1;
  long best = -1;
  uint32_t bestPosition = 0;
  for (const uint32_t p : *list) {
    // A word in a file name can equal the SHA1 text, so the file's own hash is compared as well.
    // The lowest position is sought explicitly, so the result does not depend on the order of the
    // table's list.
    if (p < files_.size() && files_[p].sha1 == sha1 && (best == -1 || p < bestPosition)) {
      best = files_[p].Index();
      bestPosition = p;
    }
  }
  return best;
}

// The caller owns file.fd and closes it in the end. A file already open on the same path is reused
// and not counted as another upload.
bool SharedFileIndex::OpenForUpload(uint32_t index, UploadFile& file) {
  std::lock_guard<std::mutex> lock(shareLock_);
  auto it = positionOfIndex_.find(index);
  if (it == positionOfIndex_.end()) return false;
  SharedFile& f = files_[it->second];
  if (file.fd >= 0 && file.path == f.path) return true;
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, which would hold up everyone
  // who needs the share lock. The old descriptor is closed only after this succeeds, so a failure
  // leaves the caller's file as it was.
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  if (file.fd >= 0) ::close(file.fd);
  file.fd = fd;
  file.path = f.path;
  file.name = f.name;
  file.sha1 = f.sha1;
  ++f.uploads;
  return true;
}

void SharedFileIndex::AddAltLocations(std::string_view header, const std::string& sha1) {
  if (sha1.empty()) return;
  std::string text(header);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  // Erases one space and searches again from the same place, so a run shrinks to a single space:
  // three become two, then one.
  for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at))
    text.erase(at, 1);
  std::vector<AltLocation> items;
  const std::time_t now = std::time(nullptr);
  size_t start = 0;
  // For "a, b" the first pass takes "a" and moves start to 2; the second finds no further comma,
  // takes "b" and sets start to 5, past the size of 4, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (std::optional<AltLocation> a = ParseAltLocation(item, now)) {
      // The SHA1 the caller gave replaces the item's own before Complete() judges it.
      a->sha1 = sha1;
      if (a->Complete()) items.push_back(std::move(*a));
    }
    start = comma + 1;
  }
  if (items.empty()) return;
  std::lock_guard<std::mutex> lock(shareLock_);
  // Files with the same content may share a hash entry, so each entry is extended only once.
  std::unordered_set<HashEntry*> done;
  for (SharedFile& f : files_) {
    if (f.sha1 != sha1 || !done.insert(f.entry).second) continue;
    // New locations join at the back and the excess is dropped from the front, so the longest held
    // go first.
    std::deque<AltLocation>& held = f.entry->altLocations;
    for (const AltLocation& a : items) {
      if (std::none_of(held.begin(), held.end(), [&](const AltLocation& h) { return h.SameAs(a); }))
        held.push_back(a);
    }
    while (held.size() > kMaxAltLocations) held.pop_front();
    storeChanged_ = true;  // saved with the next batch of hashes, or at the stop
  }
}

std::string SharedFileIndex::AltLocationHeaders(const std::string& sha1,
                                                const std::string& requestingHost) {
  if (sha1.empty()) return {};
  std::lock_guard<std::mutex> lock(shareLock_);
  for (const SharedFile& f : files_) {
    if (f.sha1 != sha1) continue;
    const std::deque<AltLocation>& held = f.entry->altLocations;
    std::string lines;
    std::vector<size_t> drawn;
    // Makes at most five draws, and a repeated draw or the requester's own host uses one up, so
    // fewer lines may result. With nothing held the loop does not run, which also keeps the modulo
    // from dividing by zero.
    for (size_t i = 0; i < std::min<size_t>(held.size(), 5); ++i) {
      const size_t at = RandomU32() % held.size();
      if (std::find(drawn.begin(), drawn.end(), at) != drawn.end()) continue;
      drawn.push_back(at);
      if (held[at].host == requestingHost) continue;
      lines += "Alt-Location: " + FormatAltLocation(held[at]) + "\r\n";
    }
    return lines;
  }
  return {};
}

// The rate is per second only if this is called once a second, and from one thread, as the ring is
// not locked. The sum is adjusted by the difference to the slot being replaced: 5 answered over an
// old 12 lowers it by 7, with no need to add up all 60 slots.
void SharedFileIndex::Tick() {
  const int answered = queriesThisSecond_.exchange(0);
  queriesPerSecond_ = answered;
  int& slot = queriesPerTick_[queriesTickSlot_];
  queriesLastMinute_ += answered - slot;
  slot = answered;
  queriesTickSlot_ = (queriesTickSlot_ + 1) % queriesPerTick_.size();
}

}  // namespace mirelune
