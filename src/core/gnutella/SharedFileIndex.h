// The shared-file index as far as the controller needs it so far: the list of shared directories
// under the share lock, rescan requests and the counts that pongs announce. Scanning, hashing and
// answering queries attach here.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/gnutella/ShareDirectory.h"

namespace mirelune {

class SharedFileIndex {
 public:
  void Start() { started_ = true; }
  void Stop() { started_ = false; }
  bool Started() const { return started_; }

  // Guards Directories().
  std::mutex& ShareLock() { return shareLock_; }
  std::vector<ShareDirectory>& Directories() { return directories_; }
  // A copy taken under the share lock.
  std::vector<ShareDirectory> DirectoriesCopy();

  void RequestRescan() { ++rescanRequests_; }
  int RescanRequests() const { return rescanRequests_; }

  uint32_t FileCount() const { return 0; }
  uint32_t TotalKilobytes() const { return 0; }
  // What an ultrapeer announces: the smallest power of two that is at least the total and 8.
  uint32_t ReportedKilobytes() const;

  // The per-second statistics.
  void Tick() {}

 private:
  std::mutex shareLock_;
  std::vector<ShareDirectory> directories_;
  int rescanRequests_ = 0;
  bool started_ = false;
};

}  // namespace mirelune
