// Descriptor identifiers: sixteen bytes from the kernel's CSPRNG, where all zeros means failure.
#pragma once

#include <array>
#include <cstdint>

namespace mirelune {

using Guid = std::array<uint8_t, 16>;

// Clears `out` and fills it with fresh random bytes. False when the result is sixteen zero bytes:
// the descriptor that needed it is then not sent.
bool NewGuid(Guid* out);
bool IsZeroGuid(const Guid& guid);

}  // namespace mirelune
