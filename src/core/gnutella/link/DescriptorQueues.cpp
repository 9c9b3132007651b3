/*
 * Files descriptors at the back of one of six queues and hands them out lowest queue number first,
 * with bytes_ adjusted at each push and pop. Front's pointer refers into the deque, so it must not
 * be used after the matching PopFront or Clear.
 */
#include "core/gnutella/link/DescriptorQueues.h"

#include "core/gnutella/wire/Descriptor.h"

namespace mirelune {

bool DescriptorQueues::Push(int queue, std::string descriptor) {
  if (queue < 0 || queue >= kQueueCount || descriptor.empty() ||
      descriptor.size() > kMaxQueuedDescriptor)
    return false;
  const size_t q = static_cast<size_t>(queue);
  // A queue at 51 entries loses its 26 oldest and holds 26 after this push; queue 0 is exempt.
  if (queue != 0 && queues_[q].size() > kTrimAbove) {
    while (queues_[q].size() > kTrimTo) PopFront(queue);
  }
  bytes_[q] += descriptor.size();
  queues_[q].push_back(std::move(descriptor));
  return true;
}

const std::string* DescriptorQueues::Front(int* queue) const {
  for (int q = 0; q < kQueueCount; ++q) {
    if (!queues_[static_cast<size_t>(q)].empty()) {
      *queue = q;
      return &queues_[static_cast<size_t>(q)].front();
    }
  }
  return nullptr;
}

void DescriptorQueues::PopFront(int queue) {
  auto& q = queues_[static_cast<size_t>(queue)];
  if (q.empty()) return;
  bytes_[static_cast<size_t>(queue)] -= q.front().size();
  q.pop_front();
}

void DescriptorQueues::Clear() {
  for (auto& q : queues_) q.clear();
  bytes_.fill(0);
}

bool DescriptorQueues::Empty() const {
  for (const auto& q : queues_) {
    if (!q.empty()) return false;
  }
  return true;
}

}  // namespace mirelune
