#include "core/bittorrent/peer/Choker.h"

#include <algorithm>

namespace mirelune {

Choker::Choker(Periods periods, uint32_t seed) : periods_(periods), random_(seed) {}

bool Choker::Due(Clock::time_point now) const {
  return !decided_ || now - lastRound_ >= periods_.rechoke;
}

std::set<uint64_t> Choker::Decide(Clock::time_point now, const std::vector<ChokePeer>& peers,
                                  bool seeding) {
  decided_ = true;
  lastRound_ = now;
  std::vector<const ChokePeer*> interested;
  for (const ChokePeer& p : peers)
    if (p.interested) interested.push_back(&p);
  auto rate = [seeding](const ChokePeer* p) { return seeding ? p->uploadRate : p->downloadRate; };
  // The best rates first; on a tie the older connection (it has shown more), then the id, so
  // the answer does not depend on the order handed in.
  std::sort(interested.begin(), interested.end(), [&](const ChokePeer* a, const ChokePeer* b) {
    if (rate(a) != rate(b)) return rate(a) > rate(b);
    if (a->connectedAt != b->connectedAt) return a->connectedAt < b->connectedAt;
    return a->id < b->id;
  });
  std::set<uint64_t> unchoke;
  std::vector<const ChokePeer*> rest;
  for (const ChokePeer* p : interested) {
    if (unchoke.size() < kRegularSlots) {
      unchoke.insert(p->id);
    } else {
      rest.push_back(p);
    }
  }
  // The optimistic unchoke stays with its peer for a whole period while that peer is still
  // among the rest (not gone, still interested, not promoted to a regular slot).
  const bool held = std::any_of(rest.begin(), rest.end(),
                                [&](const ChokePeer* p) { return p->id == optimistic_; });
  if (!held || now - lastOptimistic_ >= periods_.optimistic)
    optimistic_ = PickOptimistic(now, rest);
  if (optimistic_ != 0) unchoke.insert(optimistic_);
  return unchoke;
}

uint64_t Choker::PickOptimistic(Clock::time_point now, const std::vector<const ChokePeer*>& pool) {
  lastOptimistic_ = now;
  if (pool.empty()) return 0;
  std::vector<int> weights;
  weights.reserve(pool.size());
  for (const ChokePeer* p : pool)
    weights.push_back(now - p->connectedAt < periods_.optimistic ? kNewPeerWeight : 1);
  std::discrete_distribution<size_t> draw(weights.begin(), weights.end());
  return pool[draw(random_)]->id;
}

}  // namespace mirelune
