// Which peers are unchoked: the four best interested peers by the rate that counts (from them
// while downloading, to them while seeding), one optimistic unchoke held for its period and
// given three times as often to new peers, and the rounds following the periods.
#include <gtest/gtest.h>

#include <map>

#include "core/bittorrent/peer/Choker.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

ChokePeer Peer(uint64_t id, bool interested, double down, double up,
               Clock::time_point connected = kStart - 1h) {
  return ChokePeer{id, interested, down, up, connected};
}

TEST(ChokerTest, BestFourInterestedByTheRateThatCounts) {
  // Six interested peers and one that is not; downloads rank by rate from them, seeding by
  // rate to them.
  const std::vector<ChokePeer> peers = {
      Peer(1, true, 600, 10),     Peer(2, true, 500, 20),  Peer(3, true, 400, 30),
      Peer(4, true, 300, 400),    Peer(5, true, 200, 500), Peer(6, true, 100, 600),
      Peer(7, false, 9999, 9999),
  };
  struct Case {
    bool seeding;
    std::set<uint64_t> regular;
  };
  const Case cases[] = {{false, {1, 2, 3, 4}}, {true, {3, 4, 5, 6}}};
  for (const Case& c : cases) {
    Choker choker({}, 1);
    std::set<uint64_t> unchoked = choker.Decide(kStart, peers, c.seeding);
    ASSERT_EQ(5u, unchoked.size()) << c.seeding;
    const uint64_t optimistic = choker.Optimistic();
    EXPECT_FALSE(c.regular.count(optimistic)) << "the optimistic slot goes to one of the rest";
    EXPECT_NE(7u, optimistic) << "never to a peer that is not interested";
    unchoked.erase(optimistic);
    EXPECT_EQ(c.regular, unchoked) << c.seeding;
  }
}

TEST(ChokerTest, FewInterestedPeersAreAllUnchokedWithoutAnOptimisticSlot) {
  Choker choker({}, 1);
  const std::vector<ChokePeer> peers = {Peer(1, true, 0, 0), Peer(2, false, 0, 0),
                                        Peer(3, true, 5, 0)};
  EXPECT_EQ((std::set<uint64_t>{1, 3}), choker.Decide(kStart, peers, false));
  EXPECT_EQ(0u, choker.Optimistic());
  EXPECT_TRUE(choker.Decide(kStart, {}, false).empty());
}

TEST(ChokerTest, RoundsAndTheOptimisticSlotFollowTheirPeriods) {
  Choker choker({10s, 30s}, 7);
  std::vector<ChokePeer> peers;
  for (uint64_t id = 1; id <= 12; ++id) peers.push_back(Peer(id, true, 1000.0 - id, 0));
  EXPECT_TRUE(choker.Due(kStart));
  choker.Decide(kStart, peers, false);
  const uint64_t first = choker.Optimistic();
  ASSERT_NE(0u, first);
  EXPECT_FALSE(choker.Due(kStart + 9s));
  EXPECT_TRUE(choker.Due(kStart + 10s));
  // Held through the rounds of one optimistic period.
  for (auto at : {10s, 20s}) {
    EXPECT_TRUE(choker.Decide(kStart + at, peers, false).count(first));
    EXPECT_EQ(first, choker.Optimistic());
  }
  // A holder that loses interest gives the slot up at the next round.
  for (ChokePeer& p : peers)
    if (p.id == first) p.interested = false;
  EXPECT_FALSE(choker.Decide(kStart + 25s, peers, false).count(first));
  EXPECT_NE(0u, choker.Optimistic());
  for (ChokePeer& p : peers) p.interested = true;
  // Over many periods the slot moves around the eight peers outside the best four.
  std::set<uint64_t> holders;
  for (int period = 1; period <= 60; ++period) {
    choker.Decide(kStart + 25s + period * 30s, peers, false);
    holders.insert(choker.Optimistic());
  }
  EXPECT_GE(holders.size(), 6u);
  for (uint64_t id : holders) EXPECT_GT(id, 4u);
}

TEST(ChokerTest, NewPeersGetTheOptimisticSlotThreeTimesAsOften) {
  // Four fast peers fill the regular slots; of the rest, one connected ten seconds ago and one
  // an hour ago.
  std::map<uint64_t, int> wins;
  Choker choker({10s, 30s}, 42);
  for (int period = 0; period < 4000; ++period) {
    const Clock::time_point now = kStart + period * 30s;
    const std::vector<ChokePeer> peers = {
        Peer(1, true, 900, 0, now - 1h), Peer(2, true, 900, 0, now - 1h),
        Peer(3, true, 900, 0, now - 1h), Peer(4, true, 900, 0, now - 1h),
        Peer(5, true, 0, 0, now - 10s),  Peer(6, true, 0, 0, now - 1h),
    };
    choker.Decide(now, peers, false);
    ++wins[choker.Optimistic()];
  }
  ASSERT_EQ(4000, wins[5] + wins[6]);
  const double ratio = static_cast<double>(wins[5]) / wins[6];
  EXPECT_GT(ratio, 2.5);
  EXPECT_LT(ratio, 3.5);
}

}  // namespace
}  // namespace mirelune
