#include "core/gnutella/share/ShareWatch.h"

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

ShareWatch::Fired ShareWatch::Watch(const std::vector<std::pair<std::string, bool>>& directories) {
  if (fd_ < 0) return {};
  // New watches first: a directory watched already gets its own watch back, unbroken.
  std::unordered_map<int, int> wanted;
  for (const auto& [directory, partialFolder] : directories) {
    const int wd = inotify_add_watch(fd_, directory.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOSPC) Trace("ShareWatch: watch limit reached at %s", directory.c_str());
      continue;
    }
    wanted[wd] |= partialFolder ? kPartial : kShare;
  }
  for (const auto& [wd, kind] : kinds_) {
    if (wanted.find(wd) == wanted.end()) inotify_rm_watch(fd_, wd);
  }
  // What is pending counts under the kinds the watches had and have now; then only the wanted
  // watches are left (the removal notices of the others were drained with it).
  for (const auto& [wd, kind] : wanted) kinds_[wd] |= kind;
  const Fired fired = Read();
  kinds_ = std::move(wanted);
  return fired;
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
