/*
 * Walks a share depth first and appends its regular files and visited directories to one result
 * that all levels add to. Each level keeps its own directory open and passes a display prefix
 * down. The stop flag is read before each entry, so once set it ends the levels one after another.
 */
#include "core/gnutella/share/ShareScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

namespace mirelune {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

void ScanDirectory(const std::string& path, const std::string& prefix, bool recursive,
                   bool replyFilePath, const std::atomic<bool>& stop, ShareScanResult& out,
                   int depth) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return;
  out.directories.push_back(path);
  const int dirFd = dirfd(dir.get());
  const std::string base = path.empty() || path.back() == '/' ? path : path + "/";
  while (!stop.load(std::memory_order_relaxed)) {
    const dirent* e = readdir(dir.get());
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool isDirectory = e->d_type == DT_DIR;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      // Some file systems report no entry type, so a stat that does not follow links settles it.
      if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      isDirectory = S_ISDIR(st.st_mode);
    }
    if (isDirectory) {
      // Bounded depth as a last guard against bind-mount loops.
      if (recursive && name != "TempDirctory" && depth < 64)
        ScanDirectory(base + name, prefix + "/" + name, recursive, replyFilePath, stop, out,
                      depth + 1);
      continue;
    }
    // This stat follows links: a link to a regular file is listed with the target's size and time,
    // while a link to a directory or to nothing is dropped here.
    if (fstatat(dirFd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    ScannedFile f;
    f.path = base + name;
    // Below the share the prefix starts with "/": "/rock" and "The Song.mp3" make "/rock/The
    // Song.mp3", and the loop then removes the first slash.
    f.name = replyFilePath && !prefix.empty() ? prefix + "/" + name : name;
    while (!f.name.empty() && f.name.front() == '/') f.name.erase(0, 1);
    f.time = ModificationTimeText(st.st_mtim.tv_sec);
    f.size = static_cast<uint64_t>(st.st_size);
    out.bytes += f.size;
    out.files.push_back(std::move(f));
  }
}

}  // namespace

// The text is part of a file's key in the hash store. It stays empty when the time cannot be
// converted.
std::string ModificationTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "";
  if (localtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y %m %d %H %M %S", &tm);
  return text;
}

void ScanShareDirectory(const ShareDirectory& share, bool replyFilePath,
                        const std::atomic<bool>& stop, ShareScanResult& out) {
  ScanDirectory(share.path, "", share.recursive, replyFilePath, stop, out, 0);
}

}  // namespace mirelune
