// The sockets of one event loop, each slot stamped with a serial so that notifications, lookups
// and posted events outliving their socket (or a reused slot) are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelune {

class EventLoop;
class CAsyncSocket;

// Lets threads that are not the loop's post to it only while the loop's sockets exist.
class LoopGate {
 public:
  explicit LoopGate(EventLoop* loop) : loop_(loop) {}
  // Runs post(loop) under the gate's lock when the gate is still open.
  template <class F>
  bool With(F&& post) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_ == nullptr) return false;
    post(*loop_);
    return true;
  }
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  EventLoop* loop_;
};

class SocketTable {
 public:
  static constexpr int kGrowStep = 512;
  static constexpr int kMaxSlots = 48126;

  // How many sockets one loop may hold: kMaxSlots, and below the process's open-file limit by
  // an eighth of it (at least 64) left for files, pipes and libraries. Read anew on each call.
  static int SocketCap();

  // The table of loop, made on first use. Thread-safe (one process-wide lock).
  static std::shared_ptr<SocketTable> Acquire(EventLoop& loop);

  explicit SocketTable(EventLoop& loop);
  ~SocketTable();
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;

  // Loop thread only. Returns the slot (and its serial), or -1 when the table is full.
  int Register(CAsyncSocket* socket, uint32_t* serial);
  void Unregister(int slot);
  // The socket in slot when it still carries serial, else nullptr.
  CAsyncSocket* Find(int slot, uint32_t serial) const {
    if (slot < 0 || slot >= static_cast<int>(slots_.size())) return nullptr;
    const Slot& s = slots_[static_cast<size_t>(slot)];
    return s.serial == serial ? s.socket : nullptr;
  }

  EventLoop& Loop() const { return loop_; }
  const std::shared_ptr<LoopGate>& Gate() const { return gate_; }
  int Count() const { return count_; }
  int Size() const { return static_cast<int>(slots_.size()); }

 private:
  struct Slot {
    CAsyncSocket* socket = nullptr;
    uint32_t serial = 0;
  };

  EventLoop& loop_;
  std::shared_ptr<LoopGate> gate_;
  std::vector<Slot> slots_;
  int nextSearch_ = 0;
  int count_ = 0;
  uint32_t nextSerial_ = 1;
};

}  // namespace mirelune
