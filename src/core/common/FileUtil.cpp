// Whole-file reads and atomic replacement of files.
#include "core/common/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace mirelune {

bool WriteFully(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (path.empty() || !path.has_filename()) return false;
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // Hidden, unique name in the same directory, so the rename never crosses file systems. The base
  // name is shortened so the temp name stays within the 255-byte limit of a name.
  const std::string base = path.filename().string().substr(0, 200);
  std::string tmp = (dir / ("." + base + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = WriteFully(fd, data) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncDirectory(dir);
  return true;
}

std::optional<std::string> ReadFile(const std::filesystem::path& path, size_t maxBytes) {
  // O_NONBLOCK so that a FIFO in the path's place cannot hang the open; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;

  std::optional<std::string> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string out;
    if (static_cast<uint64_t>(st.st_size) <= maxBytes) out.reserve(static_cast<size_t>(st.st_size));
    // Read to the end rather than trusting the size: the file may grow while we read.
    char buf[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (out.size() + static_cast<size_t>(n) > maxBytes) {
        ok = false;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (ok) result = std::move(out);
  }
  ::close(fd);
  return result;
}

}  // namespace mirelune
