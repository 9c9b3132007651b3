/*
 * Tells a peer which peers joined or left the torrent, and queues the peers that others name. Due
 * compares the current set with what this peer was told before and updates that memory as it
 * builds the message. Add filters a received list into a queue, which Next empties from the front
 * as text addresses. The queues of all torrents share one total, so every push and removal has to
 * adjust it.
 */
#include "core/bittorrent/peer/PeerExchange.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/net/NetBoundary.h"

namespace mirelune {

size_t TorrentPexPeers::queuedTotal_ = 0;

bool PexSession::TakeIncoming(Clock::time_point now) {
  if (lastTaken_ && now - *lastTaken_ < kInterval) return false;
  lastTaken_ = now;
  return true;
}

std::string PexSession::Due(Clock::time_point now, const std::set<PexPeer>& current,
                            const PexPeer& self) {
  if (peerPexId_ == 0 || (lastSent_ && now - *lastSent_ < kInterval)) return {};
  std::vector<PexPeer> added;
  std::vector<PexPeer> dropped;
  for (const PexPeer& p : current) {
    if (added.size() == PexWire::kMaxPeers) break;
    if (!(p == self) && told_.count(p) == 0) added.push_back(p);
  }
  for (const PexPeer& p : told_) {
    if (dropped.size() == PexWire::kMaxPeers) break;
    if (current.count(p) == 0) dropped.push_back(p);
  }
  if (added.empty() && dropped.empty()) return {};
  // Reached only when something goes out: a call that finds no change starts no new minute, so the
  // next change need not wait.
  lastSent_ = now;
  for (const PexPeer& p : added) told_.insert(p);
  for (const PexPeer& p : dropped) told_.erase(p);
  return PexWire::Build(peerPexId_, added, dropped);
}

size_t TorrentPexPeers::Add(const PexMessage& message) {
  // Drops go first, which frees room in the shared total for the added peers. A dropped peer stays
  // in known_, so it is not queued again before Clear.
  for (const PexPeer& p : message.dropped) {
    auto it = std::find(queue_.begin(), queue_.end(), p);
    if (it == queue_.end()) continue;
    queue_.erase(it);
    --queuedTotal_;
  }
  size_t queued = 0;
  for (const PexPeer& p : message.added) {
    if (known_.size() >= kMaxPeers || queuedTotal_ >= kMaxQueuedTotal) break;
    // Peers from other peers pass the same network boundary as everything else we connect to.
    if (p.port == 0 || !CheckAddress(p.address).allowed || !known_.insert(p).second) continue;
    queue_.push_back(p);
    ++queuedTotal_;
    ++queued;
  }
  return queued;
}

std::optional<TrackerPeer> TorrentPexPeers::Next() {
  if (queue_.empty()) return std::nullopt;
  PexPeer p = queue_.front();
  queue_.pop_front();
  --queuedTotal_;
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = p.address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return TrackerPeer{text, p.port};
}

void TorrentPexPeers::Clear() {
  // Must come before the queue is cleared, or its size would be 0 and the total would stay too
  // high for the other torrents.
  queuedTotal_ -= queue_.size();
  queue_.clear();
  known_.clear();
}

}  // namespace mirelune
