// Change watches of the share worker over inotify: every directory of every share (so a
// recursive share is watched all the way down) and the partial-download folder. One file
// descriptor to wait on; reading it tells which kind of directory changed.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirelune {

class ShareWatch {
 public:
  struct Fired {
    bool share = false;
    bool partialFolder = false;
  };

  ShareWatch();
  ~ShareWatch();
  ShareWatch(const ShareWatch&) = delete;
  ShareWatch& operator=(const ShareWatch&) = delete;

  // -1 when inotify is unavailable.
  int Fd() const { return fd_; }
  // Watches exactly these directories from now on (each one alone, not its subdirectories) for
  // names created, removed or renamed and files written; the flag marks the partial folder. A
  // directory that cannot be watched (missing, or the watch limit reached) is left out. A
  // directory watched before keeps its watch throughout, so no change to it is missed: what
  // was pending, changes made while the caller rescanned included, is drained and returned.
  Fired Watch(const std::vector<std::pair<std::string, bool>>& directories);
  // Drains what is pending.
  Fired Read();
  size_t Count() const { return kinds_.size(); }

 private:
  static constexpr int kShare = 1;
  static constexpr int kPartial = 2;
  int fd_ = -1;
  std::unordered_map<int, int> kinds_;  // watch descriptor -> kShare | kPartial
};

}  // namespace mirelune
