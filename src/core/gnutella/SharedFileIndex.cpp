/*
 * Copies the directory list under its lock and computes the announced size.
 */
#include "core/gnutella/SharedFileIndex.h"

namespace mirelune {

std::vector<ShareDirectory> SharedFileIndex::DirectoriesCopy() {
  std::lock_guard<std::mutex> lock(shareLock_);
  return directories_;
}

uint32_t SharedFileIndex::ReportedKilobytes() const {
  // Doubling stops at 0x80000000, because one more shift would give 0.
  uint32_t size = 8;
  while (size < TotalKilobytes() && size < 0x80000000u) size <<= 1;
  return size;
}

}  // namespace mirelune
