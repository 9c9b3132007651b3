// The six send queues of a node connection (0 first, 5 last), oldest descriptor first, with their
// byte totals and the trimming that bounds what a slow peer can hold. Not locked: the owner holds
// its queue lock around every call.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>

namespace mirelune {

class DescriptorQueues {
 public:
  static constexpr int kQueueCount = 6;
  static constexpr size_t kTrimAbove = 50;  // a queue other than 0 holding more is trimmed...
  static constexpr size_t kTrimTo = 25;     // ...from its front down to this many

  // Appends a copy; false (nothing queued) unless 1 <= size <= 65536 and 0 <= queue <= 5.
  bool Push(int queue, std::string descriptor);
  // The oldest descriptor of the first queue that holds one, or nullptr; *queue names it.
  const std::string* Front(int* queue) const;
  void PopFront(int queue);
  void Clear();

  bool Empty() const;
  size_t Count(int queue) const { return queues_[static_cast<size_t>(queue)].size(); }
  size_t Bytes(int queue) const { return bytes_[static_cast<size_t>(queue)]; }

 private:
  std::array<std::deque<std::string>, kQueueCount> queues_;
  std::array<size_t, kQueueCount> bytes_{};
};

}  // namespace mirelune
