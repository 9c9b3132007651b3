// Peer exchange for one torrent. PexSession is one connection's part: when the peer last sent us
// a list (one a minute is taken, the rest ignored) and which peers we told it of, so that every
// minute only the changes go out. TorrentPexPeers queues the peers learned this way for the
// torrent's connection cycle beside the tracker's and the DHT's, behind the network boundary and
// the caps. A private torrent has neither. Runs on the window thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/bittorrent/wire/PexMessage.h"

namespace mirelune {

class PexSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{60};

  // The sub-id the peer's extension handshake gave ut_pex (0: it takes none).
  void SetPeerPexId(uint8_t id) { peerPexId_ = id; }
  uint8_t PeerPexId() const { return peerPexId_; }

  // True when a list that came from the peer now is to be used: the first one, then one a
  // minute after the last one taken.
  bool TakeIncoming(Clock::time_point now);
  // The framed message that tells the peer of the changes in `current` (the listening addresses
  // of the torrent's connected peers) since the last one, or empty when the peer takes no
  // ut_pex, a minute has not passed since the last, or nothing changed. The peer itself
  // (`self`) is never in it; at most PexWire::kMaxPeers added and dropped go at once, the rest
  // the next time.
  std::string Due(Clock::time_point now, const std::set<PexPeer>& current, const PexPeer& self);

 private:
  uint8_t peerPexId_ = 0;
  std::optional<Clock::time_point> lastTaken_;
  std::optional<Clock::time_point> lastSent_;
  std::set<PexPeer> told_;
};

class TorrentPexPeers {
 public:
  static constexpr size_t kMaxPeers = 200;         // distinct peers taken by PEX per torrent
  static constexpr size_t kMaxQueuedTotal = 1000;  // waiting to be connected, all torrents

  TorrentPexPeers() = default;
  ~TorrentPexPeers() { Clear(); }
  TorrentPexPeers(const TorrentPexPeers&) = delete;
  TorrentPexPeers& operator=(const TorrentPexPeers&) = delete;

  // Queues the added peers not seen before that the network boundary allows, within the caps;
  // dropped peers still waiting leave the queue. Returns how many were queued.
  size_t Add(const PexMessage& message);
  // The next peer to connect to, in the order learned.
  std::optional<TrackerPeer> Next();
  // Forgets everything (the torrent stopped or starts again).
  void Clear();
  size_t Queued() const { return queue_.size(); }
  // Distinct peers learned since the last Clear.
  size_t Learned() const { return known_.size(); }
  static size_t QueuedTotal() { return queuedTotal_; }

 private:
  std::deque<PexPeer> queue_;
  std::set<PexPeer> known_;
  static size_t queuedTotal_;
};

}  // namespace mirelune
