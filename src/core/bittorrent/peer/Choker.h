// Which peers of a torrent we upload to. Every rechoke period the four interested peers with
// the best rate are unchoked (the rate they send to us while we download, the rate we send to
// them while we seed), plus one optimistic unchoke among the other interested peers, moved on
// every optimistic period; a peer connected for less than one optimistic period is three times
// as likely to get it, so a newcomer soon has something to trade. Everyone else is choked.
// Pure: the caller hands in the peers and the time and applies the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace mirelune {

struct ChokePeer {
  uint64_t id = 0;
  bool interested = false;
  double downloadRate = 0;  // bytes per second from the peer
  double uploadRate = 0;    // bytes per second to the peer
  std::chrono::steady_clock::time_point connectedAt{};
};

struct ChokePeriods {
  std::chrono::steady_clock::duration rechoke = std::chrono::seconds(10);
  std::chrono::steady_clock::duration optimistic = std::chrono::seconds(30);
};

class Choker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kRegularSlots = 4;
  static constexpr int kNewPeerWeight = 3;

  using Periods = ChokePeriods;

  explicit Choker(Periods periods = {}, uint32_t seed = std::random_device{}());

  // A round is due: the first call, or a rechoke period after the last round.
  bool Due(Clock::time_point now) const;
  // The peers to unchoke now (ids); every other peer is to be choked.
  std::set<uint64_t> Decide(Clock::time_point now, const std::vector<ChokePeer>& peers,
                            bool seeding);
  // The peer holding the optimistic unchoke; 0 when none.
  uint64_t Optimistic() const { return optimistic_; }

 private:
  uint64_t PickOptimistic(Clock::time_point now, const std::vector<const ChokePeer*>& pool);

  Periods periods_;
  std::mt19937 random_;
  bool decided_ = false;
  Clock::time_point lastRound_{};
  Clock::time_point lastOptimistic_{};
  uint64_t optimistic_ = 0;
};

}  // namespace mirelune
