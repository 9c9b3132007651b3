// The metadata phase of a torrent started from a magnet link: announces to the link's trackers,
// asks the DHT (when there is one), connects to the link's peers and to those the trackers and
// the DHT gave, and fetches the info dictionary over the
// extension protocol (ut_metadata) and nothing else on those connections. Once the pieces hash
// to the info hash it writes a torrent file, which the caller then opens like any other.
// Runs on the window thread; Tick once per tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bittorrent/dht/TorrentDhtPeers.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/settings/Settings.h"

namespace mirelune {

class EventLoop;
class MetadataPeer;
class TrackerClient;
class TrackerTiers;

class MetadataFetcher {
 public:
  static constexpr size_t kMaxConnections = 8;
  static constexpr size_t kMaxCandidates = 200;  // peer addresses kept from the trackers
  static constexpr int kReannounceTicks = 60;
  static constexpr int kRetryTicks = 30;

  // name: the torrent's display name (also the torrent file's name); files go to directory.
  MetadataFetcher(EventLoop& loop, MagnetLink link, std::string name,
                  std::filesystem::path directory, std::string peerId, uint16_t port,
                  ProxyCode proxy = {});
  ~MetadataFetcher();
  MetadataFetcher(const MetadataFetcher&) = delete;
  MetadataFetcher& operator=(const MetadataFetcher&) = delete;

  // The DHT node asked for peers of the info hash from the next tick on (null: none).
  void SetDht(dht::DhtNode* node);
  void Tick();
  // Connections closed, no more announces.
  void Stop();

  const MagnetLink& Link() const { return link_; }
  const std::string& Name() const { return name_; }
  int JobNumber() const { return jobNumber_; }
  void SetJobNumber(int job) { jobNumber_ = job; }
  // The torrent file once the metadata checked out (empty before).
  const std::filesystem::path& TorrentPath() const { return torrentPath_; }
  bool Done() const { return !torrentPath_.empty(); }
  // A reason when the fetch cannot go on (no peer left to ask, the file could not be written).
  const std::string& Failure() const { return failure_; }
  // The fetch ends with this reason.
  void Fail(std::string why) {
    failure_ = std::move(why);
    Stop();
  }
  // "fetching metadata" with the pieces so far, or the failure.
  std::string StatusText() const;
  size_t ConnectionCount() const;
  // Every peer address heard of (the link's and the trackers'), for the download that follows.
  std::vector<TrackerPeer> KnownPeers() const;

  // What the connections call.
  const Sha1Digest& InfoHash() const { return link_.infoHash; }
  const std::string& PeerId() const { return peerId_; }
  // A peer told the metadata size: false when it is refused (0, above 16 MiB, or another size
  // than the first peer's).
  bool OfferSize(int64_t size) { return !Done() && assembler_.SetSize(size); }
  // The next pieces for a peer to ask for: all missing ones not asked of another peer yet, and
  // with `again`, when every missing one is out, all missing ones again.
  std::vector<uint32_t> PiecesToAsk(bool again);
  // A data message from peer; false when it does not fit (the peer is then closed).
  bool TakePiece(MetadataPeer* peer, uint32_t piece, int64_t totalSize, std::string_view data);
  void PieceRejected(uint32_t piece) { asked_.erase(piece); }

 private:
  void ConnectNext();
  void Announce();
  void Finish();
  void MarkBad(const std::string& address, uint16_t port);
  void AddCandidate(const TrackerPeer& peer);

  EventLoop& loop_;
  MagnetLink link_;
  std::string name_;
  std::filesystem::path directory_;
  std::string peerId_;
  uint16_t port_;
  ProxyCode proxy_;
  int jobNumber_ = 0;
  MetadataAssembler assembler_;
  std::set<uint32_t> asked_;
  // Who sent which piece of the current set: all of them are dropped when the set fails.
  std::vector<std::pair<std::string, uint16_t>> contributors_;
  std::vector<TrackerPeer> candidates_;
  size_t nextCandidate_ = 0;
  std::set<std::pair<std::string, uint16_t>> bad_;
  std::shared_ptr<TrackerTiers> tiers_;
  std::unique_ptr<TrackerClient> tracker_;
  std::vector<std::unique_ptr<TrackerClient>> retiredTrackers_;
  int announceTicks_ = 0;
  int idleTicks_ = 0;
  TorrentDhtPeers dhtPeers_;
  bool stopped_ = false;
  std::filesystem::path torrentPath_;
  std::string failure_;
  std::string lastProblem_;
  std::vector<std::unique_ptr<MetadataPeer>> peers_;  // last: they refer to the above
};

}  // namespace mirelune
