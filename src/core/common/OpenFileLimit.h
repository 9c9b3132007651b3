// The process's limit of open descriptors: raised to what the system allows at start, and read
// by whoever sizes a table of descriptors (sockets) so that files, pipes and libraries keep room.
#pragma once

#include <cstdint>

namespace mirelune {

// Raises the soft RLIMIT_NOFILE to the hard one (to 1,048,576 when the hard one is unlimited).
// Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();
// The soft limit now; an unlimited one reads as UINT64_MAX.
uint64_t OpenFileLimit();

}  // namespace mirelune
