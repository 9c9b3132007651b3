// Kernel CSPRNG via getrandom(2).
#include "core/common/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirelune {

// Blocks only while the kernel's pool is not yet initialised, as the flags are 0. A request for no
// bytes returns without a system call.
void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "mirelune: getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
    // getrandom may hand over fewer bytes than asked when a signal arrives during a large request,
    // so the loop asks again for the rest.
    p += got;
    n -= static_cast<size_t>(got);
  }
}

uint32_t RandomU32() {
  uint32_t v = 0;
  RandomBytes(&v, sizeof v);
  return v;
}

}  // namespace mirelune
