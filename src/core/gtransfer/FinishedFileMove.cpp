#include "core/gtransfer/FinishedFileMove.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/gtransfer/DownloadNames.h"

namespace mirelune {
namespace fs = std::filesystem;

fs::path MoveWithoutReplacing(const fs::path& from, const fs::path& directory, std::string name) {
  // Whatever the name came from (a URL, a header, a hit, a torrent), here it is a base name: no
  // separator, never "." or "..", so the file lands in `directory` itself and nowhere else.
  name = SafeFileName::Sanitize(name);
  std::error_code ec;
  fs::create_directories(directory, ec);
  for (int attempt = 0; attempt < 10000; ++attempt, name = IncrementedName(name)) {
    const fs::path to = directory / name;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EXDEV) return {};
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buffer[65536];
    while (ok) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = ::write(out, buffer, static_cast<size_t>(n)) == n;
    }
    if (in >= 0) ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok) {
      fs::remove(to, ec);
      return {};
    }
    fs::remove(from, ec);
    return to;
  }
  return {};
}

}  // namespace mirelune
