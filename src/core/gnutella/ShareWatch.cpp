/*
 * Turns inotify events into two flags, one for share directories and one for the partial folder.
 * Add records which kinds a watch descriptor stands for, and Read looks each event up there. The
 * descriptor is non-blocking, so Read returns once the queue is empty.
 */
#include "core/gnutella/ShareWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/common/Trace.h"

namespace mirelune {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ShareWatch::ShareWatch() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) Trace("ShareWatch: inotify unavailable: %s", std::strerror(errno));
}

ShareWatch::~ShareWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ShareWatch::Clear() {
  if (fd_ >= 0) {
    // Changes still pending are drained by the Read below too, and its result is dropped.
    for (const auto& [wd, partial] : kinds_) inotify_rm_watch(fd_, wd);
    Read();  // the removal notices
  }
  kinds_.clear();
}

bool ShareWatch::Add(const std::string& directory, bool partialFolder) {
  if (fd_ < 0) return false;
  const int wd = inotify_add_watch(fd_, directory.c_str(), kMask);
  if (wd < 0) {
    if (errno == ENOSPC) Trace("ShareWatch: watch limit reached at %s", directory.c_str());
    return false;
  }
  // inotify returns the same descriptor for a directory it already watches, so the kinds are
  // combined: a directory added as both holds 3.
  kinds_[wd] |= partialFolder ? kPartial : kShare;
  return true;
}

ShareWatch::Fired ShareWatch::Read() {
  Fired fired;
  if (fd_ < 0) return fired;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event e;
      std::memcpy(&e, buffer + at, sizeof e);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e.len);
      if (e.mask & IN_IGNORED) continue;
      if (e.mask & IN_Q_OVERFLOW) {
        // Events were lost and the notice names no directory, so a share change is assumed.
        fired.share = true;
        continue;
      }
      auto it = kinds_.find(e.wd);
      if (it == kinds_.end()) continue;
      if (it->second & kPartial) fired.partialFolder = true;
      if (it->second & kShare) fired.share = true;
    }
  }
  return fired;
}

}  // namespace mirelune
