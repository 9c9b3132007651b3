/*
 * Keeps one socket table per event loop and hands out slots in it. The process-wide registry holds
 * weak pointers, so a table lives as long as its users hold it, and its destructor shuts the gate
 * against posts from other threads.
 */
#include "core/net/SocketTable.h"

#include <algorithm>
#include <utility>

#include "core/common/OpenFileLimit.h"

namespace mirelune {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<EventLoop*, std::weak_ptr<SocketTable>>> tables;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: sockets may outlive statics
  return *registry;
}

}  // namespace

std::shared_ptr<SocketTable> SocketTable::Acquire(EventLoop& loop) {
  Registry& r = TheRegistry();
  // Held from search to insertion, so two threads asking for the same loop get the same table.
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.tables, [](const auto& e) { return e.second.expired(); });
  for (auto& [owner, weak] : r.tables) {
    if (owner != &loop) continue;
    if (auto table = weak.lock()) return table;
  }
  auto table = std::make_shared<SocketTable>(loop);
  r.tables.emplace(r.tables.begin(), &loop, table);
  return table;
}

int SocketTable::SocketCap() {
  const uint64_t limit = OpenFileLimit();
  const uint64_t headroom = std::max<uint64_t>(64, limit / 8);
  // A limit of 1024 gives 1024 - 128 = 896; a limit of 100 is too small for the headroom of 64 and
  // gives 50.
  const uint64_t cap = limit > 2 * headroom ? limit - headroom : limit / 2;
  return static_cast<int>(std::min<uint64_t>(cap, kMaxSlots));
}

SocketTable::SocketTable(EventLoop& loop) : loop_(loop), gate_(std::make_shared<LoopGate>(&loop)) {}

SocketTable::~SocketTable() { gate_->Shut(); }

int SocketTable::Register(CAsyncSocket* socket, uint32_t* serial) {
  int size = Size();
  // An empty table has -10 on the right, so the first call grows it to 512 slots; the next growth
  // comes at 502 sockets.
  if (count_ >= size - 10 && size < kMaxSlots) {
    slots_.resize(static_cast<size_t>(std::min(size + kGrowStep, kMaxSlots)));
    size = Size();
  }
  for (int i = 0; i < size; ++i) {
    int slot = (nextSearch_ + i) % size;
    Slot& s = slots_[static_cast<size_t>(slot)];
    if (s.socket != nullptr) continue;
    s.socket = socket;
    s.serial = nextSerial_++;
    if (nextSerial_ == 0) nextSerial_ = 1;  // 0 never names a live slot
    *serial = s.serial;
    // Searching on from the last slot puts off the reuse of slots just freed.
    nextSearch_ = (slot + 1) % size;
    ++count_;
    return slot;
  }
  return -1;
}

void SocketTable::Unregister(int slot) {
  if (slot < 0 || slot >= Size()) return;
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (s.socket == nullptr) return;
  s.socket = nullptr;
  s.serial = 0;
  --count_;
}

}  // namespace mirelune
