// The DHT's bookkeeping without sockets: the routing table (160 buckets of 8 by distance from
// our id), the rotating token secret, the peers announced to us and the per-address query
// limits. Times are passed in, so tests control the clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bittorrent/dht/Krpc.h"

namespace mirelune::dht {

using Clock = std::chrono::steady_clock;

// Byte-wise XOR distance, compared as a big number.
NodeId Distance(const NodeId& a, const NodeId& b);
// True when a is closer to target than b.
bool Closer(const NodeId& target, const NodeId& a, const NodeId& b);
// Leading bits a and b share (0..160).
int SharedPrefix(const NodeId& a, const NodeId& b);

class RoutingTable {
 public:
  static constexpr size_t kBucketSize = 8;
  static constexpr auto kGoodFor = std::chrono::minutes(15);
  static constexpr int kBadAfterFailures = 2;

  struct Entry {
    Contact contact;
    Clock::time_point lastReply{};  // never replied: epoch
    Clock::time_point lastSeen{};
    int failures = 0;
  };
  enum class State { kGood, kQuestionable, kBad };

  explicit RoutingTable(const NodeId& self) : self_(self) {}
  const NodeId& Self() const { return self_; }

  // A node heard from: replied is true for an answer to our query. A full bucket takes the new
  // node only in place of a bad one. Our own id is never stored.
  void Heard(const Contact& contact, bool replied, Clock::time_point now);
  // A query to this node went unanswered.
  void Failed(const NodeId& id);
  State StateOf(const Entry& e, Clock::time_point now) const;
  // The n stored nodes closest to target (bad ones left out).
  std::vector<Contact> Closest(const NodeId& target, size_t n, Clock::time_point now) const;
  // Nodes that have not replied within the good period: to be pinged.
  std::vector<Contact> Questionable(Clock::time_point now) const;
  std::vector<Contact> All() const;
  size_t Size() const;

 private:
  std::array<std::vector<Entry>, 160> buckets_;
  NodeId self_;
};

// Tokens for get_peers/announce_peer: SHA-1 of the asker's address and a secret that changes
// every five minutes; a token made with the previous secret is still accepted.
class TokenKeeper {
 public:
  static constexpr auto kRotation = std::chrono::minutes(5);
  explicit TokenKeeper(Clock::time_point now);
  std::string Make(uint32_t address, Clock::time_point now);
  bool Check(std::string_view token, uint32_t address, Clock::time_point now);

 private:
  void Rotate(Clock::time_point now);
  static std::string TokenFor(uint32_t address, const std::array<uint8_t, 16>& secret);
  std::array<uint8_t, 16> current_{};
  std::array<uint8_t, 16> previous_{};
  Clock::time_point rotated_;
};

// Peers announced to us, per info hash: at most kPerHash each (the oldest goes), kMaxHashes
// hashes, every entry forgotten after 30 minutes.
class PeerStore {
 public:
  static constexpr size_t kPerHash = 100;
  static constexpr size_t kMaxHashes = 1000;
  static constexpr auto kLifetime = std::chrono::minutes(30);
  void Add(const NodeId& infoHash, PeerAddress peer, Clock::time_point now);
  std::vector<PeerAddress> Get(const NodeId& infoHash, size_t max, Clock::time_point now);
  void Expire(Clock::time_point now);

 private:
  std::map<NodeId, std::vector<std::pair<PeerAddress, Clock::time_point>>> peers_;
};

// At most `perSecond` events per key in each one-second window; the rest are refused.
class RateLimiter {
 public:
  explicit RateLimiter(int perSecond) : perSecond_(perSecond) {}
  bool Allow(uint32_t key, Clock::time_point now);

 private:
  int perSecond_;
  Clock::time_point windowStart_{};
  std::map<uint32_t, int> counts_;
};

}  // namespace mirelune::dht
