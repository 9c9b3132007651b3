// Trace output to stderr, enabled by MIRELUNE_TRACE=1.
#include "core/common/Trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace mirelune {

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("MIRELUNE_TRACE");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;

  char small[512];
  std::string line;
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass over the arguments needs a copy taken
  // before it.
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  // needed leaves out the closing NUL. 511 characters still fit the 512-byte buffer; 512 do not,
  // so the string grows to 513 for the NUL and is then cut back to 512.
  if (static_cast<size_t>(needed) < sizeof small) {
    line.assign(small, static_cast<size_t>(needed));
  } else {
    line.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  line.push_back('\n');

  // One lock for every trace writer so a line is never split by another thread's line.
  static std::mutex writeLock;
  std::lock_guard<std::mutex> hold(writeLock);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Any error but an interruption drops the rest of the line, so tracing cannot hold up its
    // caller with endless retries.
    if (n <= 0) return;
    // write may take only part of the line; the loop goes on from there.
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace mirelune
