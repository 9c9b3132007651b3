// What the Gnutella side shares: the shared directories of the [Share] section, the files the
// last rescan found with their stable indexes and SHA1s, the keyword table that answers queries
// and makes the query routing table, and "GnuHashes.ini". A share worker rescans on change
// watches and answers queued queries; a hashing worker hashes unhashed files a block at a time.
// The share lock guards the directory list, the file list, the keyword table and the hash store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/Worker.h"
#include "core/gnutella/share/FileHasher.h"
#include "core/gnutella/share/HashStore.h"
#include "core/gnutella/share/KeywordTable.h"
#include "core/gnutella/share/QueryJob.h"
#include "core/gnutella/share/ShareDirectory.h"
#include "core/gnutella/share/SharedFile.h"

namespace mirelune {

class ShareResponder;
class ShareWatch;

// A shared file opened for an upload.
struct UploadFile {
  int fd = -1;
  std::string path;
  std::string name;
  std::string sha1;
};

// One line of the file listing.
struct SharedFileInfo {
  uint32_t index = 0;
  uint64_t size = 0;
  std::string sha1;
  std::string name;
};

class SharedFileIndex : private FileHasher::Source {
 public:
  static constexpr size_t kMaxWaitingJobs = 1000;
  static constexpr size_t kJobsKeptAfterFlood = 250;
  static constexpr std::chrono::seconds kSaveInterval{2};
  static constexpr size_t kSaveEveryHashes = 100;

  SharedFileIndex();
  ~SharedFileIndex() override;
  SharedFileIndex(const SharedFileIndex&) = delete;
  SharedFileIndex& operator=(const SharedFileIndex&) = delete;

  // Loads "GnuHashes.ini" from baseDirectory (ending with a separator) and starts both workers;
  // the share worker rescans at once. The partial-download folder is baseDirectory +
  // "TempDirctory".
  void Start(const std::string& baseDirectory);
  // Stops both workers and saves "GnuHashes.ini". The file list stays for reading. Between
  // Start and Stop the file follows the store: after each rescan, when hashing is idle, and
  // during hashing every kSaveInterval or every twentieth of the store's files (at least
  // kSaveEveryHashes), whichever comes first: a crash loses at most that much work, and a pass
  // over many files writes the file some twenty times, not once per file.
  void Stop();
  bool Started() const { return started_; }

  // Guards Directories().
  std::mutex& ShareLock() { return shareLock_; }
  std::vector<ShareDirectory>& Directories() { return directories_; }
  std::vector<ShareDirectory> DirectoriesCopy();

  // "ReplyFilePath" and "MaxReplies" (0: no cap).
  void SetOptions(bool replyFilePath, int maxReplies);
  // Receives hits, forwards and change notices; nullptr for none. Set before Start.
  void SetResponder(ShareResponder* responder) { responder_ = responder; }

  void RequestRescan();
  int RescanRequests() const { return rescanRequests_.load(); }
  // Completed rescans so far.
  uint64_t Rescans() const { return rescans_.load(); }
  // Queues a query for the share worker; with more than 1000 waiting the oldest goes.
  void QueueQuery(QueryJob job);
  size_t WaitingJobs();

  uint32_t FileCount() const { return fileCount_.load(); }
  uint32_t TotalKilobytes() const { return totalKb_.load(); }
  // The smallest power of two that is at least the total and 8.
  uint32_t ReportedKilobytes() const;
  // Files with a SHA1, and all files.
  std::pair<size_t, size_t> HashedCounts();
  std::vector<SharedFileInfo> Files();
  // The 65536 bytes of the local query routing table.
  std::vector<uint8_t> RoutingTable();

  // The index of the first file with exactly this SHA1 text, or -1.
  long FindIndexBySha1(const std::string& sha1);
  // Opens the file with this index for reading (at once when `file` is already open on it).
  bool OpenForUpload(uint32_t index, UploadFile& file);
  // Alternate locations of a header value for the files with this SHA1 (at most 15 each).
  void AddAltLocations(std::string_view header, const std::string& sha1);
  // Up to five random "Alt-Location: ..." lines (CR LF ends) for this SHA1, none naming host.
  std::string AltLocationHeaders(const std::string& sha1, const std::string& requestingHost);

  // Done by the share worker; public for tests and benchmarks that run without it.
  void Rescan();
  void AnswerQuery(const QueryJob& job);

  // Statistics: queries answered in the last second and the last query's processing time.
  void Tick();
  int QueriesPerSecond() const { return queriesPerSecond_.load(); }
  // Queries answered in the last 60 ticks.
  int QueriesLastMinute() const { return queriesLastMinute_.load(); }
  int64_t LastQueryMicros() const { return lastQueryMicros_.load(); }

 private:
  std::optional<HashTask> NextHashTask() override;
  void RecordHash(const HashTask& task, const std::string& sha1) override;
  void HashingIdle() override;

  void RunShareWorker(Worker& worker);
  void ArmWatches();
  void Wake();
  bool TakeJob(QueryJob* job);
  // Under the share lock: the keywords and SHA1 of the file at position p.
  void IndexFile(uint32_t position);
  void AddWord(const std::string& word, uint32_t position);
  void SendHit(const QueryJob& job, std::string& resultSet, int& count,
               std::unique_lock<std::mutex>& lock);
  void Save();
  // Saves when the store changed and the last save is kSaveInterval old (or `now` is set).
  void SaveIfChanged(bool now);

  std::string baseDirectory_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> replyFilePath_{false};
  std::atomic<int> maxReplies_{64};
  ShareResponder* responder_ = nullptr;

  std::mutex shareLock_;
  std::vector<ShareDirectory> directories_;
  std::vector<SharedFile> files_;
  std::unordered_map<uint32_t, uint32_t> positionOfIndex_;
  KeywordTable keywords_;
  HashStore store_;
  size_t nextUnhashed_ = 0;  // files before it are hashed or failed
  bool scanComplete_ = false;
  bool tableChanged_ = false;  // by hashes since the last notice
  bool storeChanged_ = false;  // since the last save began
  size_t hashesSinceSave_ = 0;
  std::chrono::steady_clock::time_point lastSave_{};
  // One save at a time, so an older snapshot never replaces a newer one. Taken before shareLock_.
  std::mutex saveLock_;

  std::atomic<uint32_t> fileCount_{0};
  std::atomic<uint32_t> totalKb_{0};
  std::atomic<int> rescanRequests_{0};
  std::atomic<uint64_t> rescans_{0};
  std::atomic<bool> rescanWanted_{false};

  std::mutex queueLock_;
  std::deque<QueryJob> jobs_;

  int wakeFd_ = -1;
  std::unique_ptr<ShareWatch> watch_;
  std::vector<std::string> watchedDirectories_;

  std::atomic<int> queriesThisSecond_{0};
  std::atomic<int> queriesPerSecond_{0};
  std::array<int, 60> queriesPerTick_{};  // a ring, written by Tick
  size_t queriesTickSlot_ = 0;
  std::atomic<int> queriesLastMinute_{0};
  std::atomic<int64_t> lastQueryMicros_{0};

  FileHasher hasher_;
  Worker shareWorker_;
};

}  // namespace mirelune
