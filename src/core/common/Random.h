// Random bytes from the kernel's CSPRNG (getrandom) for ids, keys and nonces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelune {

// Fills `out` completely. Retries on interruption; aborts the process if the kernel refuses,
// since no caller could continue safely without randomness.
void RandomBytes(void* out, size_t n);
uint32_t RandomU32();

}  // namespace mirelune
