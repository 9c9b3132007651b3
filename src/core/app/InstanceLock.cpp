/*
 * Takes and drops an exclusive, non-blocking flock on a file and keeps the descriptor open for as
 * long as the lock is held; releasing leaves the file on disk.
 */
#include "core/app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mirelune {

InstanceLock::Result InstanceLock::Acquire(const std::filesystem::path& lockFile) {
  Release();
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
  }
  // The holder's pid, for people looking at the file; nothing reads it.
  std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated only once the lock is held, so a refused copy leaves the holder's pid intact.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace mirelune
