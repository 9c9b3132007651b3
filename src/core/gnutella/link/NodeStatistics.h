// The traffic figures of one node connection: bytes per second over a 60-second window, the log
// of the last 1000 descriptors received with whether each was useful, the quality derived from
// it, and counters per descriptor function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirelune {

class NodeStatistics {
 public:
  static constexpr int kWindowSeconds = 60;
  static constexpr int kLogSize = 1000;

  void AddReceived(uint64_t bytes) { receivedNow_ += bytes; }
  void AddSent(uint64_t bytes) { sentNow_ += bytes; }
  // Once a second: this second's bytes move into the window, the elapsed seconds grow up to 60
  // and the quality is recomputed.
  void Tick();

  uint64_t ReceivedInWindow() const { return receivedWindow_; }
  uint64_t SentInWindow() const { return sentWindow_; }
  int Elapsed() const { return elapsed_; }
  // Bytes per second over the window; 0 while no second has passed.
  double ReceiveRate() const { return elapsed_ == 0 ? 0 : double(receivedWindow_) / elapsed_; }
  double SendRate() const { return elapsed_ == 0 ? 0 : double(sentWindow_) / elapsed_; }

  // A received descriptor of function f; kind is 1..5 for the logged kinds, 0 for others.
  void CountDescriptor(uint8_t function, int kind, bool useful);
  // useful x 100 / received over the log; 0 when nothing was received.
  int Quality() const { return quality_; }
  uint64_t Received(uint8_t function) const { return perFunction_[function]; }
  uint64_t ReceivedTotal() const { return receivedTotal_; }
  int LoggedOfKind(int kind) const { return logCount_[static_cast<size_t>(kind)]; }
  int UsefulOfKind(int kind) const { return logUseful_[static_cast<size_t>(kind)]; }

 private:
  uint64_t receivedNow_ = 0;
  uint64_t sentNow_ = 0;
  std::array<uint64_t, kWindowSeconds> receivedRing_{};
  std::array<uint64_t, kWindowSeconds> sentRing_{};
  uint64_t receivedWindow_ = 0;
  uint64_t sentWindow_ = 0;
  int ringPos_ = 0;
  int elapsed_ = 0;

  struct LogEntry {
    uint8_t kind = 0;
    bool useful = false;
  };
  std::array<LogEntry, kLogSize> log_{};
  int logPos_ = 0;
  int logFill_ = 0;
  std::array<int, 6> logCount_{};
  std::array<int, 6> logUseful_{};
  int quality_ = 0;

  std::array<uint64_t, 256> perFunction_{};
  uint64_t receivedTotal_ = 0;
};

}  // namespace mirelune
