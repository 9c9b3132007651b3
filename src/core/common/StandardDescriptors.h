// Keeps descriptors 0, 1 and 2 taken. A library that closes one of them by mistake (or a start
// with one closed) would otherwise hand that number to the next socket or pipe, which then gets
// closed, read or written by code meant for standard input or output.
#pragma once

namespace mirelune {

// Opens /dev/null on each of descriptors 0 to 2 that is free. Cheap (one fcntl when nothing is
// free); safe to call from any thread at any time, it never replaces a descriptor in use.
// Returns how many it had to reopen.
int GuardStandardDescriptors();

}  // namespace mirelune
