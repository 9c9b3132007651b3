// The hashing worker of the share index: takes the next unhashed file from its source, reads it
// one 512000-byte block per wake-up into SHA-1, wakes itself again at once and yields between
// blocks, so a large file never holds the share lock or starves other threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Sha1.h"
#include "core/common/Worker.h"

namespace mirelune {

struct HashTask {
  uint32_t index = 0;
  std::string path;
  uint64_t size = 0;
};

class FileHasher {
 public:
  static constexpr size_t kBlockSize = 512000;

  class Source {
   public:
    virtual ~Source() = default;
    // The next file to hash, or nullopt when none is left (taken under the share lock).
    virtual std::optional<HashTask> NextHashTask() = 0;
    // The 32-character SHA1 text, or empty when the file could not be opened or read, or
    // changed while it was read.
    virtual void RecordHash(const HashTask& task, const std::string& sha1) = 0;
    // Nothing is left to hash.
    virtual void HashingIdle() {}
  };

  explicit FileHasher(Source& source);
  // Stops and joins.
  ~FileHasher();

  void Start();
  void Stop();
  // There may be work.
  void Wake();
  bool Busy() const { return busy_.load(); }

 private:
  void Run(Worker& worker);
  // One wake-up's work; false when there is nothing to do.
  bool Step();
  void Finish(bool ok);

  Source& source_;
  std::vector<uint8_t> block_;
  std::optional<HashTask> task_;
  int fd_ = -1;
  uint64_t read_ = 0;
  Sha1 sha_;
  bool woken_ = false;  // under the worker's wait slot
  std::atomic<bool> busy_{false};
  Worker worker_;
};

}  // namespace mirelune
