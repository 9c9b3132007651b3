/*
 * Keeps the DHT's state in memory and judges it against times the callers pass in. Contacts land
 * in the bucket numbered by the id bits they share with ours; Heard and Failed update an entry,
 * and StateOf turns its times and failure count into the state that decides replacement, lookups
 * and pings. Tokens are recomputed from the address and a secret instead of being stored. Outdated
 * peers and query counts are dropped during later calls.
 */
#include "core/bittorrent/dht/DhtTable.h"

#include <algorithm>
#include <cstring>

#include "core/common/Random.h"
#include "core/common/Sha1.h"

namespace mirelune::dht {

NodeId Distance(const NodeId& a, const NodeId& b) {
  NodeId d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  return d;
}

bool Closer(const NodeId& target, const NodeId& a, const NodeId& b) {
  return Distance(target, a) < Distance(target, b);
}

int SharedPrefix(const NodeId& a, const NodeId& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t x = static_cast<uint8_t>(a[i] ^ b[i]);
    // The byte is promoted to a 32-bit int, so 24 of its leading zeros are not part of the byte.
    // Ids that first differ at byte 2 with x = 0x10 give 16 + 27 - 24 = 19 shared bits. Zero has
    // to be ruled out first because __builtin_clz(0) is undefined.
    if (x != 0) return static_cast<int>(i * 8) + __builtin_clz(x) - 24;
  }
  return 160;
}

void RoutingTable::Heard(const Contact& contact, bool replied, Clock::time_point now) {
  const int prefix = SharedPrefix(self_, contact.id);
  // Prefix 160 means our own id, and it would also index past the last bucket.
  if (prefix >= 160 || contact.port == 0) return;
  auto& bucket = buckets_[static_cast<size_t>(prefix)];
  for (Entry& e : bucket) {
    if (e.contact.id == contact.id) {
      // Replaces the whole contact, so a node that moved to another address or port is reached at
      // the new one. Only a reply clears the failures: a bad node that queries us but does not
      // answer stays bad.
      e.contact = contact;
      e.lastSeen = now;
      if (replied) {
        e.lastReply = now;
        e.failures = 0;
      }
      return;
    }
  }
  Entry fresh{contact, replied ? now : Clock::time_point{}, now, 0};
  if (bucket.size() < kBucketSize) {
    bucket.push_back(fresh);
    return;
  }
  for (Entry& e : bucket) {
    if (StateOf(e, now) == State::kBad) {
      e = fresh;
      return;
    }
  }
}

void RoutingTable::Failed(const NodeId& id) {
  // Our own id shares 160 bits, so the index is capped at 159; no entry there matches it.
  auto& bucket = buckets_[static_cast<size_t>(std::min(SharedPrefix(self_, id), 159))];
  for (Entry& e : bucket) {
    if (e.contact.id == id) ++e.failures;
  }
}

RoutingTable::State RoutingTable::StateOf(const Entry& e, Clock::time_point now) const {
  if (e.failures >= kBadAfterFailures) return State::kBad;
  // A steady clock may have started recently, so without the epoch test a node that never replied
  // could pass as good.
  if (e.lastReply != Clock::time_point{} && now - e.lastReply < kGoodFor) return State::kGood;
  return State::kQuestionable;
}

std::vector<Contact> RoutingTable::Closest(const NodeId& target, size_t n,
                                           Clock::time_point now) const {
  std::vector<Contact> all;
  for (const auto& bucket : buckets_) {
    for (const Entry& e : bucket) {
      if (StateOf(e, now) != State::kBad) all.push_back(e.contact);
    }
  }
  const size_t keep = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                    [&](const Contact& a, const Contact& b) { return Closer(target, a.id, b.id); });
  all.resize(keep);
  return all;
}

std::vector<Contact> RoutingTable::Questionable(Clock::time_point now) const {
  std::vector<Contact> out;
  for (const auto& bucket : buckets_) {
    for (const Entry& e : bucket) {
      if (StateOf(e, now) == State::kQuestionable) out.push_back(e.contact);
    }
  }
  return out;
}

std::vector<Contact> RoutingTable::All() const {
  std::vector<Contact> out;
  for (const auto& bucket : buckets_) {
    for (const Entry& e : bucket) out.push_back(e.contact);
  }
  return out;
}

size_t RoutingTable::Size() const {
  size_t n = 0;
  for (const auto& bucket : buckets_) n += bucket.size();
  return n;
}

TokenKeeper::TokenKeeper(Clock::time_point now) : rotated_(now) {
  RandomBytes(current_.data(), current_.size());
  RandomBytes(previous_.data(), previous_.size());
}

void TokenKeeper::Rotate(Clock::time_point now) {
  while (now - rotated_ >= kRotation) {
    previous_ = current_;
    RandomBytes(current_.data(), current_.size());
    // Steps by the period to hold the schedule: a call 7 minutes after the last rotation leaves
    // the next one due in 3 minutes.
    rotated_ += kRotation;
    if (now - rotated_ >= kRotation) rotated_ = now;  // a long sleep: both secrets renewed
  }
}

std::string TokenKeeper::TokenFor(uint32_t address, const std::array<uint8_t, 16>& secret) {
  std::string input(reinterpret_cast<const char*>(&address), 4);
  input.append(reinterpret_cast<const char*>(secret.data()), secret.size());
  const Sha1Digest digest = Sha1Of(input);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string TokenKeeper::Make(uint32_t address, Clock::time_point now) {
  Rotate(now);
  return TokenFor(address, current_);
}

bool TokenKeeper::Check(std::string_view token, uint32_t address, Clock::time_point now) {
  Rotate(now);
  return token == TokenFor(address, current_) || token == TokenFor(address, previous_);
}

void PeerStore::Add(const NodeId& infoHash, PeerAddress peer, Clock::time_point now) {
  auto it = peers_.find(infoHash);
  if (it == peers_.end()) {
    // Expiry runs here only when a new hash meets the cap; if that frees nothing the announce is
    // dropped, while known hashes still take peers.
    if (peers_.size() >= kMaxHashes) Expire(now);
    if (peers_.size() >= kMaxHashes) return;
    it = peers_.emplace(infoHash, std::vector<std::pair<PeerAddress, Clock::time_point>>{}).first;
  }
  auto& list = it->second;
  for (auto& [p, seen] : list) {
    if (p == peer) {
      seen = now;
      return;
    }
  }
  if (list.size() >= kPerHash) list.erase(list.begin());
  list.emplace_back(peer, now);
}

std::vector<PeerAddress> PeerStore::Get(const NodeId& infoHash, size_t max,
                                        Clock::time_point now) {
  std::vector<PeerAddress> out;
  auto it = peers_.find(infoHash);
  if (it == peers_.end()) return out;
  for (auto i = it->second.rbegin(); i != it->second.rend() && out.size() < max; ++i) {
    if (now - i->second < kLifetime) out.push_back(i->first);
  }
  return out;
}

void PeerStore::Expire(Clock::time_point now) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    std::erase_if(it->second, [&](const auto& e) { return now - e.second >= kLifetime; });
    it = it->second.empty() ? peers_.erase(it) : std::next(it);
  }
}

bool RateLimiter::Allow(uint32_t key, Clock::time_point now) {
  // One window serves all keys; clearing the counts when it ends also keeps the map from growing
  // with every address ever seen.
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    counts_.clear();
  }
  int& count = counts_[key];
  if (count >= perSecond_) return false;
  ++count;
  return true;
}

}  // namespace mirelune::dht
