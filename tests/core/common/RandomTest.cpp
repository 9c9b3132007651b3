// The kernel random source fills whole buffers and does not repeat itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/common/Random.h"

namespace mirelune {
namespace {

TEST(Random, FillsWholeBuffersWithFreshBytes) {
  std::array<uint8_t, 32> a{}, b{};
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);

  // Large requests may be served in parts; the tail must be filled as well.
  std::vector<uint8_t> big(4 << 20, 0);
  RandomBytes(big.data(), big.size());
  EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](uint8_t v) { return v != 0; }));

  RandomBytes(nullptr, 0);
  std::vector<uint32_t> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(RandomU32());
  std::sort(draws.begin(), draws.end());
  EXPECT_NE(draws.front(), draws.back());
}

}  // namespace
}  // namespace mirelune
