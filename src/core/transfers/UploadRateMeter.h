// How fast the uploads of the shared files send, from snapshots of their positions. Each upload
// is known by its host and file name; one that is new, or that started over, counts from where
// it is when first seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/gtransfer/UploadList.h"

namespace mirelune {

class UploadRateMeter {
 public:
  static constexpr size_t kSamples = 10;

  // Takes a snapshot; the rate in bytes per second over the last kSamples snapshots.
  double Sample(const std::vector<UploadInfo>& uploads, std::chrono::steady_clock::time_point now);
  double Rate() const { return rate_; }

 private:
  std::map<std::pair<std::string, std::string>, uint64_t> positions_;
  uint64_t sent_ = 0;  // every byte the snapshots showed going out
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> samples_;
  double rate_ = 0;
};

}  // namespace mirelune
