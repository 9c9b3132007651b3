// Single-instance guard: an exclusive flock on a lock file in the per-user directory. The kernel
// drops the lock when the holder dies, so a crash never leaves the program locked out.
#pragma once

#include <filesystem>

namespace mirelune {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Result { Acquired, HeldElsewhere, Failed };
  Result Acquire(const std::filesystem::path& lockFile);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace mirelune
