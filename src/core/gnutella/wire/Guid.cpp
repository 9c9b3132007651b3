/*
 * Fills identifiers with random bytes; clearing them first makes a fill that writes nothing show
 * as failure.
 */
#include "core/gnutella/wire/Guid.h"

#include "core/common/Random.h"

namespace mirelune {

bool NewGuid(Guid* out) {
  out->fill(0);
  RandomBytes(out->data(), out->size());
  return !IsZeroGuid(*out);
}

bool IsZeroGuid(const Guid& guid) {
  for (uint8_t b : guid) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace mirelune
