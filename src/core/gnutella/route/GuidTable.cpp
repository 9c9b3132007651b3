/*
 * GUIDs are hashed to a bucket and appended to the current generation, while lookups search both
 * generations. Filling up swaps the two, so an entry outlives the first swap after it was added
 * and goes at the second.
 */
#include "core/gnutella/route/GuidTable.h"

namespace mirelune {

// Folds the 16 bytes into one 32-bit number, lowest byte first. If only byte 1 is set, to 6, v is
// 1536 and the bucket 236.
size_t GuidTable::BucketOf(const Guid& g) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(g[k] ^ g[k + 4] ^ g[k + 8] ^ g[k + 12]) << (8 * k);
  return v % kBuckets;
}

void GuidTable::Add(const Guid& guid, uint64_t origin) {
  const size_t bucket = BucketOf(guid);
  std::lock_guard<std::mutex> lock(lock_);
  // Tested before the insertion, so a bucket can reach 12 entries and a generation 5200.
  if (generations_[current_][bucket].size() > kMaxBucketEntries || count_ > kMaxEntries) {
    const int old = 1 - current_;
    for (auto& b : generations_[old]) b.clear();
    const auto now = std::chrono::steady_clock::now();
    lastLifetime_ = now - started_;
    started_ = now;
    count_ = 0;
    current_ = old;
    ++retirements_;
  }
  generations_[current_][bucket].push_back({guid, origin});
  ++count_;
}

std::optional<GuidTable::Entry> GuidTable::Find(const Guid& guid) const {
  const size_t bucket = BucketOf(guid);
  std::lock_guard<std::mutex> lock(lock_);
  for (const int g : {current_, 1 - current_}) {
    const std::vector<Entry>& entries = generations_[g][bucket];
    // Add keeps duplicates, so walking backwards makes the latest origin win.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->guid == guid) return *it;
    }
  }
  return std::nullopt;
}

uint64_t GuidTable::Retirements() const {
  std::lock_guard<std::mutex> lock(lock_);
  return retirements_;
}

std::chrono::steady_clock::duration GuidTable::LastLifetime() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lastLifetime_;
}

}  // namespace mirelune
