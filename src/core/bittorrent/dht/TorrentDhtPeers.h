// A torrent's use of the DHT: a get_peers lookup (which also announces our port) when the
// torrent starts and every 15 minutes while it runs, and the peers found, queued for the
// torrent's connection cycle beside the tracker's. A private torrent never asks the DHT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "core/bittorrent/dht/Krpc.h"
#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/common/Sha1.h"

namespace mirelune {

class TorrentMetainfo;
namespace dht {
class DhtNode;
}

class TorrentDhtPeers {
 public:
  static constexpr int kIntervalTicks = 15 * 60;
  static constexpr size_t kMaxPeers = 200;  // distinct peers taken from the DHT per torrent

  TorrentDhtPeers() = default;
  ~TorrentDhtPeers() { Stop(); }
  TorrentDhtPeers(const TorrentDhtPeers&) = delete;
  TorrentDhtPeers& operator=(const TorrentDhtPeers&) = delete;

  // The node outlives this object (the torrent list owns both); null: no DHT.
  void Attach(dht::DhtNode* node) { node_ = node; }
  // Starts a lookup now, unless the torrent is private or there is no DHT.
  void Start(const TorrentMetainfo& meta, uint16_t announcePort);
  // The same for an info hash alone (a magnet link before its metadata, where the private flag
  // is not known yet); announcePort 0 announces nothing.
  void Start(const Sha1Digest& infoHash, uint16_t announcePort);
  // Once per tick while the torrent runs: a new lookup every kIntervalTicks.
  void Tick();
  // A new lookup at once (a running one is replaced), when started.
  void LookUpNow() {
    if (running_) Lookup();
  }
  // Called when a lookup queued new peers (on the loop's thread).
  void SetPeersHook(std::function<void()> hook) { peersHook_ = std::move(hook); }
  // Cancels the lookup; the queue is dropped.
  void Stop();
  // The next peer to connect to, in the order found.
  std::optional<TrackerPeer> Next();
  size_t Queued() const { return queue_.size(); }
  bool Running() const { return running_; }

 private:
  void Lookup();

  dht::DhtNode* node_ = nullptr;
  bool running_ = false;
  int lookup_ = 0;
  int ticks_ = 0;
  dht::NodeId infoHash_{};
  uint16_t port_ = 0;
  std::deque<TrackerPeer> queue_;
  std::set<dht::PeerAddress> known_;
  std::function<void()> peersHook_;
};

}  // namespace mirelune
