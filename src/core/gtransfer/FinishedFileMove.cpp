#include "core/gtransfer/FinishedFileMove.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/FileUtil.h"
#include "core/gtransfer/DownloadNames.h"

namespace mirelune {
namespace fs = std::filesystem;

namespace {

// A copy on its way in: ".mirelune-moving-PID-N". Hidden, and never a name a download gets (a
// safe name is what it is given, and renumbering keeps its start).
constexpr std::string_view kMovingPrefix = ".mirelune-moving-";

bool CopyBytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !WriteFully(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

// `from` copied under a moving name in `directory` and synced to the disk; empty on failure
// (nothing left behind).
fs::path CopyIn(const fs::path& from, const fs::path& directory) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  int out = -1;
  const fs::path copy = CreateMovingFile(directory, &out);
  if (out < 0) {
    ::close(in);
    return {};
  }
  bool ok = CopyBytes(in, out);
  ::close(in);
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(copy, ec);
    return {};
  }
  return copy;
}

}  // namespace

fs::path CreateMovingFile(const fs::path& directory, int* fd) {
  static std::atomic<unsigned> serial{0};
  *fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = directory / (std::string(kMovingPrefix) + std::to_string(::getpid()) +
                                       "-" + std::to_string(serial++));
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (*fd >= 0) return path;
    if (errno != EEXIST) break;
  }
  return {};
}

fs::path MoveWithoutReplacing(const fs::path& from, const fs::path& directory, std::string name) {
  // Whatever the name came from (a URL, a header, a hit, a torrent), here it is a base name: no
  // separator, never "." or "..", so the file lands in `directory` itself and nowhere else.
  name = SafeFileName::Sanitize(name);
  std::error_code ec;
  fs::create_directories(directory, ec);
  // Across file systems the bytes are copied under a moving name in `directory` first, synced,
  // and that copy is renamed: a kill in the middle never leaves a short file under the final
  // name (a leftover copy is removed at the next start), and the download keeps its own file
  // until the copy has its name.
  fs::path source = from;
  bool copied = false;
  for (int attempt = 0; attempt < 10000;) {
    const fs::path to = directory / name;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SyncDirectory(directory);
      if (copied) fs::remove(from, ec);
      return to;
    }
    if (errno == EEXIST) {
      name = IncrementedName(name);
      ++attempt;
      continue;
    }
    if (errno != EXDEV || copied) break;
    source = CopyIn(from, directory);
    if (source.empty()) return {};
    copied = true;  // the same name again, now from the copy beside it
  }
  if (copied) fs::remove(source, ec);
  return {};
}

int RemoveMovingLeftovers(const fs::path& directory) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(kMovingPrefix, 0) != 0) continue;
    // A copy another running program is still making stays.
    const long pid = std::strtol(file.c_str() + kMovingPrefix.size(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
      continue;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace mirelune
