// Bytes per second of one transfer connection over its last 60 seconds: the bytes of the current
// second, a ring of the 60 seconds before, their sum and the seconds elapsed (up to 60).
#pragma once

#include <array>
#include <cstdint>

namespace mirelune {

class TransferSpeed {
 public:
  static constexpr int kWindowSeconds = 60;

  void Add(uint64_t bytes) { thisSecond_ += bytes; }
  // Once a second: elapsed grows (up to 60) and this second's bytes replace those of 60 seconds
  // ago. The current second's count stays until ResetSecond.
  void Advance() {
    if (elapsed_ < kWindowSeconds) ++elapsed_;
    sum_ -= ring_[slot_];
    ring_[slot_] = thisSecond_;
    sum_ += thisSecond_;
    slot_ = (slot_ + 1) % kWindowSeconds;
  }
  void ResetSecond() { thisSecond_ = 0; }

  uint64_t ThisSecond() const { return thisSecond_; }
  uint64_t Sum() const { return sum_; }
  int Elapsed() const { return elapsed_; }
  // Bytes per second; 0 while no second has passed.
  uint64_t PerSecond() const { return elapsed_ == 0 ? 0 : sum_ / static_cast<uint64_t>(elapsed_); }

 private:
  std::array<uint64_t, kWindowSeconds> ring_{};
  uint64_t sum_ = 0;
  uint64_t thisSecond_ = 0;
  int slot_ = 0;
  int elapsed_ = 0;
};

}  // namespace mirelune
