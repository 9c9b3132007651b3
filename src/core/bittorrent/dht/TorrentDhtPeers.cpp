/*
 * Keeps at most one DHT lookup going for a torrent and queues the peers it reports. Both starts
 * pass through Stop, so a run begins with an empty queue and known set; the start and Tick call
 * Lookup, whose callback fills the queue that Next drains. That callback holds this object, so
 * Stop must cancel the lookup before the object goes.
 */
#include "core/bittorrent/dht/TorrentDhtPeers.h"

#include <arpa/inet.h>

#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/dht/DhtNode.h"
#include "core/common/Trace.h"
#include "core/net/NetBoundary.h"

namespace mirelune {

void TorrentDhtPeers::Start(const TorrentMetainfo& meta, uint16_t announcePort) {
  // Comes before the private check, so a lookup begun from the hash alone ends once the metadata
  // proves private.
  Stop();
  if (node_ == nullptr || meta.IsPrivate()) return;
  Start(meta.InfoHash(), announcePort);
}

void TorrentDhtPeers::Start(const Sha1Digest& hash, uint16_t announcePort) {
  Stop();
  if (node_ == nullptr) return;
  std::copy(hash.begin(), hash.end(), infoHash_.begin());
  port_ = announcePort;
  running_ = true;
  Lookup();
}

void TorrentDhtPeers::Tick() {
  if (!running_) return;
  if (++ticks_ >= kIntervalTicks) Lookup();
}

void TorrentDhtPeers::Lookup() {
  ticks_ = 0;
  if (lookup_ != 0) node_->Cancel(lookup_);
  lookup_ = node_->GetPeers(infoHash_, port_, [this](const std::vector<dht::PeerAddress>& peers) {
    const size_t before = queue_.size();
    for (const dht::PeerAddress& p : peers) {
      // known_ outlasts a single lookup, so the cap and the duplicate check span the whole run.
      if (known_.size() >= kMaxPeers) break;
      // Peers from the DHT pass the same network boundary as everything else we connect to.
      if (!CheckAddress(p.address).allowed || !known_.insert(p).second) continue;
      char text[INET_ADDRSTRLEN] = {};
      in_addr a{};
      a.s_addr = p.address;
      inet_ntop(AF_INET, &a, text, sizeof text);
      queue_.push_back({text, p.port});
    }
    if (queue_.size() > before && peersHook_) peersHook_();
  });
}

void TorrentDhtPeers::Stop() {
  if (node_ != nullptr && lookup_ != 0) node_->Cancel(lookup_);
  lookup_ = 0;
  running_ = false;
  ticks_ = 0;
  queue_.clear();
  known_.clear();
}

std::optional<TrackerPeer> TorrentDhtPeers::Next() {
  if (queue_.empty()) return std::nullopt;
  TrackerPeer peer = queue_.front();
  queue_.pop_front();
  return peer;
}

}  // namespace mirelune
