// Routing pieces without a network: the TTL rule, the two-generation GUID table and the query
// routing table messages a leaf sends.
#include <gtest/gtest.h>

#include "core/common/Random.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/route/GuidTable.h"
#include "core/gnutella/route/QueryRoutingHash.h"
#include "core/gnutella/route/RouteTableMessages.h"
#include "core/gnutella/route/TtlRule.h"

namespace mirelune {
namespace {

TEST(RoutingTest, TtlRule) {
  const struct {
    uint8_t ttl, hops;
    TtlHops out;
  } cases[] = {
      {0, 3, {3, 4}},                                         // TTL 0 is below 1: 6 - 3
      {200, 2, {4, 3}},                                       // negative as a signed byte
      {7, 0, {6, 1}},   {1, 0, {0, 1}},      {8, 1, {5, 2}},  // above 7
      {255, 6, {0, 7}}, {0, 200, {62, 201}},                  // 8-bit arithmetic
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyTtlRule(c.ttl, c.hops), c.out) << int(c.ttl) << "/" << int(c.hops);
    std::string d(23, '\0');
    d[17] = static_cast<char>(c.ttl);
    d[18] = static_cast<char>(c.hops);
    ApplyTtlRule(d);
    EXPECT_EQ(static_cast<uint8_t>(d[17]), c.out.ttl);
    EXPECT_EQ(static_cast<uint8_t>(d[18]), c.out.hops);
  }
}

// GUIDs whose four 4-byte groups XOR to zero all fall into bucket 0.
Guid InBucketZero(uint32_t n) {
  Guid g{};
  for (int k = 0; k < 4; ++k) g[k] = g[k + 4] = static_cast<uint8_t>(n >> (8 * k));
  return g;
}

Guid Spread(uint32_t n) {
  Guid g{};
  for (int k = 0; k < 4; ++k) g[k] = static_cast<uint8_t>(n >> (8 * k));
  g[15] = 1;
  return g;
}

TEST(RoutingTest, GuidTableRetiresWhenABucketHoldsTwelve) {
  EXPECT_EQ(GuidTable::BucketOf(InBucketZero(77)), 0u);
  GuidTable t;
  for (uint32_t i = 1; i <= 12; ++i) t.Add(InBucketZero(i), i);
  EXPECT_EQ(t.Retirements(), 0u);  // twelve fit
  ASSERT_TRUE(t.Find(InBucketZero(3)));
  EXPECT_EQ(t.Find(InBucketZero(3))->origin, 3u);
  t.Add(InBucketZero(13), 13);  // the bucket already holds 12 (more than 11)
  EXPECT_EQ(t.Retirements(), 1u);
  // The retired generation is still searched; the newest entry wins.
  EXPECT_TRUE(t.Find(InBucketZero(1)));
  t.Add(InBucketZero(5), 500);
  EXPECT_EQ(t.Find(InBucketZero(5))->origin, 500u);
  // Filling the new generation's bucket retires again: the first twelve are forgotten.
  for (uint32_t i = 100; i < 110; ++i) t.Add(InBucketZero(i), i);  // twelve again
  EXPECT_EQ(t.Retirements(), 1u);
  t.Add(InBucketZero(110), 110);
  EXPECT_EQ(t.Retirements(), 2u);
  EXPECT_FALSE(t.Find(InBucketZero(1)));
  EXPECT_TRUE(t.Find(InBucketZero(13)));
  EXPECT_FALSE(t.Find(Spread(999)));
}

TEST(RoutingTest, GuidTableRetiresAtThe5201stEntry) {
  GuidTable t;
  // Spread over the buckets (4 per bucket at most) so only the total counts.
  for (uint32_t i = 0; i < 5200; ++i) t.Add(Spread(i), 1);
  EXPECT_EQ(t.Retirements(), 0u);
  t.Add(Spread(5200), 2);
  EXPECT_EQ(t.Retirements(), 1u);
  EXPECT_TRUE(t.Find(Spread(0)));
  EXPECT_TRUE(t.Find(Spread(5200)));
}

TEST(RoutingTest, RouteTableMessagesCarryTheWholeTable) {
  std::vector<uint8_t> table(kQueryRoutingSlots, 0);
  // Enough scattered slots that the compressed patch needs several pieces.
  for (int i = 0; i < 20000; ++i) table[RandomU32() % table.size()] = 0xFF;
  table[QueryRoutingHash("song")] = 0xFF;
  const std::vector<std::string> messages = BuildRouteTableMessages(table);
  ASSERT_GE(messages.size(), 3u);

  const std::string& reset = messages[0];
  ASSERT_EQ(reset.size(), kDescriptorHeaderSize + 6);
  EXPECT_EQ(static_cast<uint8_t>(reset[16]), kFunctionRouteTable);
  EXPECT_EQ(reset[17], 1);  // TTL
  EXPECT_EQ(reset.substr(23), std::string("\0\0\0\1\0\2", 6));

  std::string data;
  const size_t pieces = messages.size() - 1;
  for (size_t i = 1; i < messages.size(); ++i) {
    const std::string& m = messages[i];
    ASSERT_LE(m.size(), kMaxQueuedDescriptor);
    ASSERT_GT(m.size(), kDescriptorHeaderSize + 5);
    EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(m.data()) + 19), m.size() - 23);
    EXPECT_EQ(m[23], 1);                             // PATCH
    EXPECT_EQ(static_cast<uint8_t>(m[24]), i);       // sequence number
    EXPECT_EQ(static_cast<uint8_t>(m[25]), pieces);  // sequence size
    EXPECT_EQ(m[26], 1);                             // deflate
    EXPECT_EQ(m[27], 8);                             // entry bits
    EXPECT_LE(m.size() - 28, kPatchPieceBytes);
    data += m.substr(28);
  }
  const std::optional<std::string> entries = InflatePatch(data, 1 << 20);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), kQueryRoutingSlots);
  for (size_t i = 0; i < table.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>((*entries)[i]), table[i] ? 0xFF : 0) << i;

  EXPECT_TRUE(BuildRouteTableMessages(std::vector<uint8_t>(10, 0)).empty());
}

}  // namespace
}  // namespace mirelune
