// Change watches of the share worker over inotify: every directory of every share (so a
// recursive share is watched all the way down) and the partial-download folder. One file
// descriptor to wait on; reading it tells which kind of directory changed.
#pragma once

#include <string>
#include <unordered_map>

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
  // Drops every watch.
  void Clear();
  // Watches one directory (not its subdirectories) for names created, removed or renamed and
  // files written. False when it cannot be watched (missing, or the watch limit is reached).
  bool Add(const std::string& directory, bool partialFolder);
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
