// The per-loop socket table: growth in steps of 512 up to its bound, refusal beyond it, and
// serials that keep a reused slot from answering for its former socket.
#include <gtest/gtest.h>

#include <set>

#include "core/net/EventLoop.h"
#include "core/net/SocketTable.h"

namespace mirelune {
namespace {

TEST(SocketTableTest, GrowsToItsBoundThenRefuses) {
  EventLoop loop;
  SocketTable table(loop);
  int dummy = 0;
  auto* socket = reinterpret_cast<CAsyncSocket*>(&dummy);
  uint32_t serial = 0;
  std::set<int> slots;
  for (int i = 0; i < SocketTable::kMaxSlots; ++i) {
    int slot = table.Register(socket, &serial);
    ASSERT_GE(slot, 0) << i;
    slots.insert(slot);
    if (i == 501) {
      EXPECT_EQ(512, table.Size());
    } else if (i == 502) {
      EXPECT_EQ(1024, table.Size());  // grown once only 10 slots were left
    }
  }
  EXPECT_EQ(static_cast<size_t>(SocketTable::kMaxSlots), slots.size());
  EXPECT_EQ(SocketTable::kMaxSlots, table.Size());
  EXPECT_EQ(-1, table.Register(socket, &serial));
}

TEST(SocketTableTest, ReusedSlotGetsANewSerial) {
  EventLoop loop;
  SocketTable table(loop);
  int a = 0, b = 0;
  auto* first = reinterpret_cast<CAsyncSocket*>(&a);
  auto* second = reinterpret_cast<CAsyncSocket*>(&b);
  uint32_t firstSerial = 0, secondSerial = 0;
  int slot = table.Register(first, &firstSerial);
  table.Unregister(slot);
  EXPECT_EQ(nullptr, table.Find(slot, firstSerial));
  // The search goes on from the next position, so the slot comes back only after a lap.
  int again = -1;
  for (int i = 0; i < table.Size() && again != slot; ++i) {
    uint32_t s = 0;
    again = table.Register(second, &s);
    if (again == slot) {
      secondSerial = s;
    } else {
      table.Unregister(again);
    }
  }
  ASSERT_EQ(slot, again);
  EXPECT_NE(firstSerial, secondSerial);
  EXPECT_EQ(nullptr, table.Find(slot, firstSerial));
  EXPECT_EQ(second, table.Find(slot, secondSerial));
}

}  // namespace
}  // namespace mirelune
