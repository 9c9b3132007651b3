// Descriptor GUIDs this servent has seen, with the connection each came from: two generations
// of 1300 buckets; the old generation is emptied and becomes current when the current one holds
// more than 5199 entries or the GUID's bucket more than 11. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

class GuidTable {
 public:
  static constexpr size_t kBuckets = 1300;
  static constexpr size_t kMaxBucketEntries = 11;
  static constexpr size_t kMaxEntries = 5199;

  struct Entry {
    Guid guid{};
    uint64_t origin = 0;  // CGnuNode::Serial() of the connection, 0 for none
  };

  static size_t BucketOf(const Guid& guid);

  void Add(const Guid& guid, uint64_t origin);
  // The newest entry with this GUID, current generation first.
  std::optional<Entry> Find(const Guid& guid) const;

  // Generations retired so far, and how long the last retired one lived.
  uint64_t Retirements() const;
  std::chrono::steady_clock::duration LastLifetime() const;

 private:
  using Generation = std::array<std::vector<Entry>, kBuckets>;
  mutable std::mutex lock_;
  std::array<Generation, 2> generations_;
  int current_ = 0;
  size_t count_ = 0;
  uint64_t retirements_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lastLifetime_{};
};

}  // namespace mirelune
