/*
 * Raises the soft limit on open files towards the hard limit and reports the limit in force, with
 * UINT64_MAX for one that is infinite or cannot be read.
 */
#include "core/common/OpenFileLimit.h"

#include <sys/resource.h>

#include "core/common/Trace.h"

namespace mirelune {
namespace {

// Linux refuses a soft limit above fs.nr_open, whose default is this.
constexpr rlim_t kUnlimitedTarget = 1048576;

uint64_t AsLimit(rlim_t value) {
  return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value);
}

}  // namespace

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return OpenFileLimit();
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kUnlimitedTarget : limit.rlim_max;
  // A soft limit already at or above the target is returned as it is, so the call never lowers it.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return AsLimit(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    Trace("cannot raise the open-file limit from %llu to %llu",
          static_cast<unsigned long long>(before), static_cast<unsigned long long>(target));
  }
  // Read back from the system, so a refused raise reports the old limit.
  return OpenFileLimit();
}

uint64_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return UINT64_MAX;
  return AsLimit(limit.rlim_cur);
}

}  // namespace mirelune
