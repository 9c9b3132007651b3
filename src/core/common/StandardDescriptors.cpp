#include "core/common/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/Trace.h"

namespace mirelune {

int GuardStandardDescriptors() {
  int reopened = 0;
  for (;;) {
    // Nothing to do in the usual case: the highest of the three is in use, and so (almost
    // always) are the others; a free one below it is found by the open below all the same.
    if (::fcntl(0, F_GETFD) >= 0 && ::fcntl(1, F_GETFD) >= 0 && ::fcntl(2, F_GETFD) >= 0) break;
    // open() takes the lowest free number, so this fills a free slot among 0-2 without ever
    // touching a descriptor someone else holds; a number above 2 means another thread filled
    // the slot first.
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) break;
    if (fd > 2) {
      ::close(fd);
      continue;
    }
    ++reopened;
    Trace("descriptor %d was free: /dev/null put on it", fd);
  }
  return reopened;
}

}  // namespace mirelune
