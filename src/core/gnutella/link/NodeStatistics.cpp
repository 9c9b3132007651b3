/*
 * Keeps byte rates and descriptor quality current through ring buffers with running sums, so
 * nothing is rescanned: CountDescriptor updates the log's counts, and the next Tick turns them
 * into the quality.
 */
#include "core/gnutella/link/NodeStatistics.h"

namespace mirelune {

void NodeStatistics::Tick() {
  const size_t at = static_cast<size_t>(ringPos_);
  // The slot holds the second from 60 ticks ago, or zero before the ring wraps.
  receivedWindow_ = receivedWindow_ - receivedRing_[at] + receivedNow_;
  sentWindow_ = sentWindow_ - sentRing_[at] + sentNow_;
  receivedRing_[at] = receivedNow_;
  sentRing_[at] = sentNow_;
  receivedNow_ = 0;
  sentNow_ = 0;
  ringPos_ = (ringPos_ + 1) % kWindowSeconds;
  if (elapsed_ < kWindowSeconds) ++elapsed_;

  int received = 0, useful = 0;
  for (int k = 1; k <= 5; ++k) {
    received += logCount_[static_cast<size_t>(k)];
    useful += logUseful_[static_cast<size_t>(k)];
  }
  // Integer division rounds down: 1 useful of 3 gives 33.
  quality_ = received == 0 ? 0 : useful * 100 / received;
}

void NodeStatistics::CountDescriptor(uint8_t function, int kind, bool useful) {
  ++perFunction_[function];
  ++receivedTotal_;
  if (kind < 1 || kind > 5) return;
  LogEntry& slot = log_[static_cast<size_t>(logPos_)];
  // Once the log is full, this slot is its oldest entry, so its counts leave before it is
  // overwritten.
  if (logFill_ == kLogSize) {
    --logCount_[slot.kind];
    if (slot.useful) --logUseful_[slot.kind];
  } else {
    ++logFill_;
  }
  slot.kind = static_cast<uint8_t>(kind);
  slot.useful = useful;
  ++logCount_[static_cast<size_t>(kind)];
  if (useful) ++logUseful_[static_cast<size_t>(kind)];
  logPos_ = (logPos_ + 1) % kLogSize;
}

}  // namespace mirelune
