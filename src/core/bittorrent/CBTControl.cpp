#include "core/bittorrent/CBTControl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/app/MessageTarget.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {
namespace {

constexpr size_t kMaxTorrentFile = 16u << 20;

}  // namespace

CBTControl::CBTControl(EventLoop& loop, int torrentIndex, uint16_t basePort)
    : loop_(loop), index_(torrentIndex), peerInfo_(torrentIndex, basePort) {}

CBTControl::~CBTControl() {
  DestroyConnections();
  for (auto& t : retiredTrackers_) t->RequestStop();
  if (tracker_) tracker_->RequestStop();
}

void CBTControl::SetWorkingDirectory(const std::filesystem::path& directory) {
  workingDirectory_ = directory;
  peerInfo_.SetWorkingDirectory(directory.string());
}

int CBTControl::OpenTorrent(const std::filesystem::path& path,
                            const std::function<bool(const std::filesystem::path&)>& storeInUse) {
  std::optional<std::string> bytes = ReadFile(path, kMaxTorrentFile);
  if (!bytes || bytes->empty() || opened_) return -1;
  opened_ = true;
  if (!meta_.Parse(*bytes)) Trace("torrent %s is incomplete or malformed", path.c_str());
  if (!meta_.Usable()) {
    Trace("torrent %s cannot be downloaded", path.c_str());
    return -1;
  }
  if (meta_.FileCount() <= 1) name_ = meta_.Name();
  tiers_ = std::make_shared<TrackerTiers>(meta_.AnnounceTiers());
  ownBits_.assign((static_cast<size_t>(meta_.PieceCount()) + 7) / 8, 0);
  piecesHad_ = 0;
  // Both store files are named after the torrent, shortened where the name leaves no room.
  std::filesystem::path dataPath =
      workingDirectory_ / SafeFileName::WithExtension(meta_.Name(), ".BT");
  if (storeInUse && storeInUse(dataPath)) {
    Trace("the store of %s is in use by another torrent", path.c_str());
    return -1;
  }
  store_.Configure(dataPath, workingDirectory_ / SafeFileName::WithExtension(meta_.Name(), ".nfo"),
                   meta_.PieceCount(), meta_.PieceLength(), meta_.LastPieceLength());
  downloaded_ = store_.Load([this](int32_t index, std::string_view piece) {
    Sha1Digest digest = Sha1Of(piece);
    std::string_view expected = meta_.PieceHash(index);
    return expected.size() == digest.size() &&
           std::memcmp(expected.data(), digest.data(), digest.size()) == 0;
  });
  for (int32_t index : store_.Order()) MarkStored(index);
  if (Complete()) {
    Assemble();
    stopped_ = true;
    BeginSeeding();
  }
  Trace("%s", meta_.Summary().c_str());
  return 0;
}

void CBTControl::MarkStored(int32_t index) {
  uint8_t bit = static_cast<uint8_t>(0x80 >> (index % 8));
  uint8_t& byte = ownBits_[static_cast<size_t>(index) / 8];
  if ((byte & bit) == 0) {
    byte |= bit;
    ++piecesHad_;
  }
}

bool CBTControl::Complete() const {
  if (!opened_ || meta_.PieceCount() <= 0) return false;
  return piecesHad_ == meta_.PieceCount() || downloaded_ == meta_.TotalLength();
}

void CBTControl::StartAnnounce() {
  Trace("download gettracker information ");
  if (Complete() && opened_) {
    // A finished torrent runs again only as a seed whose limits are not reached.
    stopped_ = !seeding_ || SeedLimitReached();
    if (stopped_) {
      if (seeding_) StopSeeding("seed limit reached");
      return;
    }
    announceCounter_ = 0;
    if (!GetTrackerInfo(true)) StopSeeding("announce failed");
    return;
  }
  stopped_ = !opened_ || Complete();
  if (stopped_) return;
  announceCounter_ = 0;
  idleTicks_ = 0;
  fewPeersTicks_ = 0;
  dhtPeers_.Start(meta_, peerInfo_.Port());
  // With the DHT asked as well, a tracker that cannot be asked does not stop the torrent.
  if (!GetTrackerInfo(true) && !dhtPeers_.Running()) stopped_ = true;
}

bool CBTControl::GetTrackerInfo(bool closeAll) {
  Trace("GetTrackerInfo");
  if (closeAll) DestroyConnections();
  if (tracker_) {
    tracker_->RequestStop();
    if (tracker_->Busy()) retiredTrackers_.push_back(std::move(tracker_));
    tracker_.reset();
  }
  tracker_ = std::make_unique<TrackerClient>(ProxyConfig::FromProxyCode(proxy_));
  nextExtraPeer_ = 0;
  AnnounceRequest request;
  request.announceUrl = meta_.AnnounceUrl();
  request.infoHash = meta_.InfoHash();
  request.peerId = peerInfo_.PeerId();
  request.port = AnnouncedPort();
  request.uploaded = uploaded_;
  request.downloaded = downloaded_;
  request.left = meta_.TotalLength() > downloaded_ ? meta_.TotalLength() - downloaded_ : 0;
  request.started = closeAll;
  if (closeAll) announcedStart_ = true;
  return tiers_ ? tracker_->Announce(request, tiers_) : tracker_->Announce(request);
}

void CBTControl::SendEvent(AnnounceEvent event) {
  if (!tiers_) return;
  auto client = std::make_unique<TrackerClient>(ProxyConfig::FromProxyCode(proxy_));
  AnnounceRequest request;
  request.infoHash = meta_.InfoHash();
  request.peerId = peerInfo_.PeerId();
  // The port the other announces named: the tracker keys its entry by address and port.
  request.port = AnnouncedPort();
  request.uploaded = uploaded_;
  request.downloaded = downloaded_;
  request.left = meta_.TotalLength() > downloaded_ ? meta_.TotalLength() - downloaded_ : 0;
  request.event = event;
  if (client->Announce(request, tiers_)) retiredTrackers_.push_back(std::move(client));
}

void CBTControl::ReapTrackers() {
  std::erase_if(retiredTrackers_,
                [](const std::unique_ptr<TrackerClient>& t) { return !t->Busy(); });
}

void CBTControl::Tick() {
  ReapTrackers();
  if (seeding_ && SeedLimitReached()) StopSeeding("seed limit reached");
  if (!stopped_) {
    dhtPeers_.Tick();
    ConnectNextPeer();
    CleanUpConnections();
    int interval = tracker_ ? tracker_->Interval() : TrackerClient::kDefaultInterval;
    if (announceCounter_ < interval) {
      ++announceCounter_;
    } else {
      Trace("interval timeout %d ", announceCounter_);
      GetTrackerInfo(false);
      announceCounter_ = 0;
    }
  }
  Report();
  if (!stopped_ && !seeding_) StallCheck();
}

std::optional<TrackerPeer> CBTControl::NextPeer() {
  std::optional<TrackerPeer> peer;
  if (tracker_) peer = tracker_->GetNextPeer();
  if (!peer && nextExtraPeer_ < extraPeers_.size()) peer = extraPeers_[nextExtraPeer_++];
  if (!peer) peer = dhtPeers_.Next();
  return peer;
}

void CBTControl::ConnectNextPeer() {
  std::optional<TrackerPeer> peer = NextPeer();
  // Trackers list our own announce too: that connection would only meet itself, and the tick's
  // one connection goes to the next peer instead.
  if (peer && listenPort_ != 0 && peer->port == listenPort_ && peer->address == listenAddress_)
    peer = NextPeer();
  if (!peer) return;
  // A peer that an open connection already serves is not connected twice (re-announces bring
  // the same peers again).
  for (const auto& c : connections_) {
    if (!c->Closed() && c->Address() == peer->address && c->Port() == peer->port) return;
  }
  auto connection =
      std::make_unique<PeerConnection>(loop_, *this, peer->address, peer->port, peerInfo_.PeerId());
  if (!connection->Open(proxy_)) {
    Trace("cannot connect to %s:%d", peer->address.c_str(), peer->port);
    return;
  }
  connections_.push_back(std::move(connection));
}

void CBTControl::CleanUpConnections() {
  for (size_t i = 0; i < connections_.size();) {
    if (connections_[i]->Closed()) {
      receivedByGone_ += connections_[i]->PieceBytesReceived();
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    connections_[i]->Tick();
    ++i;
  }
}

uint64_t CBTControl::BytesInProgress() const {
  uint64_t bytes = 0;
  for (const auto& c : connections_) {
    if (!c->Closed() && c->CurrentPiece() >= 0 && c->DataLength() < c->CurrentPieceLength())
      bytes += static_cast<uint64_t>(c->DataLength());
  }
  return bytes;
}

std::string CBTControl::ProgressText() const {
  if (Complete()) return "over";
  uint64_t total = downloaded_ / 1000;
  for (const auto& c : connections_) {
    if (!c->Closed() && c->CurrentPiece() >= 0 && c->DataLength() < c->CurrentPieceLength())
      total += static_cast<uint64_t>(c->DataLength()) / 1000;
  }
  int count = meta_.PieceCount();
  long long percent = count > 0 ? static_cast<long long>(piecesHad_) * 100 / count : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " kBytes (%lld%%)", total, percent);
  return text;
}

void CBTControl::Report() {
  if (window_ == nullptr) return;
  window_->Send(MakeDownloadStatus(jobNumber_, ProgressText()));
  window_->Send(MakeDownloadHosts(jobNumber_, static_cast<int64_t>(connections_.size())));
}

void CBTControl::StallCheck() {
  uint64_t current = downloaded_ + BytesInProgress();
  if (current == lastProgressTotal_) {
    ++idleTicks_;
  } else {
    lastProgressTotal_ = current;
    idleTicks_ = 0;
  }
  if (connections_.size() > kFewPeers) {
    fewPeersTicks_ = 0;
  } else {
    ++fewPeersTicks_;
  }
  if (idleTicks_ == kIdleTicks) {
    Trace("iCount timeout %d ", kIdleTicks);
    if (!GetTrackerInfo(false) && !dhtPeers_.Running()) stopped_ = true;
    announceCounter_ = 0;
    idleTicks_ = 0;
  } else if (fewPeersTicks_ == kFewPeersTicks) {
    Trace("iCount timeout %d ", kFewPeersTicks);
    GetTrackerInfo(false);
    announceCounter_ = 0;
    idleTicks_ = 0;
  }
}

void CBTControl::StopAll() {
  active_ = false;
  dhtPeers_.Stop();
  if (announcedStart_) {
    announcedStart_ = false;
    SendEvent(AnnounceEvent::kStopped);
  }
  for (auto& c : connections_) c->Close();
}

void CBTControl::DestroyConnections() {
  for (auto& c : connections_) receivedByGone_ += c->PieceBytesReceived();
  connections_.clear();
}

void CBTControl::DeleteFiles() {
  active_ = false;
  dhtPeers_.Stop();
  if (announcedStart_) {
    announcedStart_ = false;
    SendEvent(AnnounceEvent::kStopped);
  }
  DestroyConnections();
  store_.DeleteFiles();
  std::error_code ec;
  if (!torrentPath_.empty()) std::filesystem::remove(torrentPath_, ec);
}

uint64_t CBTControl::PieceBytesReceived() const {
  uint64_t bytes = receivedByGone_;
  for (const auto& c : connections_) bytes += c->PieceBytesReceived();
  return bytes;
}

std::vector<HostRecord> CBTControl::GetPeerRecords() const {
  std::vector<HostRecord> records;
  for (const auto& c : connections_) {
    if (c->Closed()) continue;
    HostRecord r;
    r.address = c->Address().substr(0, HostRecord::kMaxAddress);
    r.speed = c->BytesLastTick();
    r.status = HostRecord::kDownloading;
    records.push_back(std::move(r));
  }
  return records;
}

bool CBTControl::IsPieceTaken(int32_t index) const {
  for (const auto& c : connections_) {
    if (!c->Closed() && c->CurrentPiece() == index) return true;
  }
  if (store_.Has(index)) {
    Trace("Have this piece");
    return true;
  }
  return false;
}

void CBTControl::PieceVerified(const char* data, int32_t length, int32_t index) {
  if (store_.Has(index)) {
    Trace("xxx Have this piece");
    return;
  }
  if (!store_.Store(index, std::string_view(data, static_cast<size_t>(length)))) {
    // Without room on disk nothing can go on; the torrent waits for a resume.
    Trace("cannot store piece %d in %s", index, store_.DataPath().c_str());
    stopped_ = true;
    StopAll();
    return;
  }
  MarkStored(index);
  ++verifiedHere_;
  downloaded_ += static_cast<uint64_t>(length);
  Trace("byte %02x index %d", ownBits_[static_cast<size_t>(index) / 8], index);
  if (Complete()) {
    stopped_ = true;
    if (!completedSent_ && announcedStart_) {
      completedSent_ = true;
      SendEvent(AnnounceEvent::kCompleted);
    }
    Assemble();
    BeginSeeding();
    if (seeding_) {
      stopped_ = false;
      for (auto& c : connections_) {
        if (!c->Closed()) c->SendHave(index);
      }
      return;
    }
    // Nothing is left to fetch and nothing is seeded: no one to talk to.
    for (auto& c : connections_) c->Close();
    return;
  }
  for (auto& c : connections_) {
    if (!c->Closed()) c->SendHave(index);
  }
}

void CBTControl::Assemble() {
  outputs_.clear();
  if (!store_.Assemble(meta_, downloadDirectory_, &outputs_)) return;
  assembled_ = true;
  std::error_code ec;
  if (!torrentPath_.empty()) std::filesystem::remove(torrentPath_, ec);
}

bool CBTControl::ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) {
  if (seed_.IsOpen()) return seed_.Read(index, begin, buffer, length);
  return store_.Read(index, begin, buffer, length);
}

void CBTControl::BeginSeeding() {
  seeding_ = false;
  if (!assembled_ || seedLimits_.StopAtOnce()) return;
  if (!seed_.Open(meta_, outputs_)) {
    Trace("the finished files of %s cannot be seeded", name_.c_str());
    return;
  }
  seeding_ = true;
  seedSince_ = std::chrono::steady_clock::now();
  Trace("seeding %s", name_.c_str());
}

void CBTControl::StopSeeding(const char* why) {
  Trace("stop seeding %s: %s", name_.c_str(), why);
  seeding_ = false;
  stopped_ = true;
  seed_.Close();
  // Called from the tick or a start, never from a connection's own handler: gone at once.
  DestroyConnections();
}

bool CBTControl::SeedLimitReached() const {
  if (seedLimits_.StopAtOnce()) return true;
  if (Ratio() >= seedLimits_.ratio) return true;
  const std::chrono::duration<double, std::ratio<3600>> seeded =
      std::chrono::steady_clock::now() - seedSince_;
  return seeded.count() >= seedLimits_.hours;
}

double CBTControl::Ratio() const {
  const uint64_t total = meta_.TotalLength();
  return total == 0 ? 0.0 : static_cast<double>(uploaded_) / static_cast<double>(total);
}

size_t CBTControl::IncomingCount() const {
  return static_cast<size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [](const auto& c) { return !c->Closed() && c->Incoming(); }));
}

size_t CBTControl::OutgoingCount() const {
  return static_cast<size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [](const auto& c) { return !c->Closed() && !c->Incoming(); }));
}

bool CBTControl::AcceptIncoming(int handle, const std::string& address, uint16_t port,
                                const std::string& peerId, bool extensions) {
  if (!opened_ || !active_ || stopped_ || peerId == peerInfo_.PeerId() ||
      IncomingCount() >= kMaxIncoming)
    return false;
  auto connection =
      std::make_unique<PeerConnection>(loop_, *this, address, port, peerInfo_.PeerId());
  if (!connection->Adopt(handle, extensions)) return false;
  connections_.push_back(std::move(connection));
  return true;
}

int32_t CBTControl::EndGamePiece() const {
  const PeerConnection* slowest = nullptr;
  for (const auto& c : connections_) {
    if (c->Closed() || c->CurrentPiece() < 0 || store_.Has(c->CurrentPiece())) continue;
    if (c->BytesLastTick() > kEndGameSlowSpeed) continue;
    if (slowest == nullptr || c->BytesLastTick() <= slowest->BytesLastTick()) slowest = c.get();
  }
  return slowest ? slowest->CurrentPiece() : -1;
}

void CBTControl::BackupPartialPiece(PartialPiece piece) {
  std::erase_if(partials_, [&](const PartialPiece& p) {
    return p.index == piece.index || store_.Has(p.index);
  });
  if (partials_.size() >= kMaxPartialPieces) partials_.pop_front();
  partials_.push_back(std::move(piece));
}

std::optional<PartialPiece> CBTControl::TakePartialPiece(
    const std::function<bool(int32_t index)>& wanted) {
  for (auto it = partials_.begin(); it != partials_.end(); ++it) {
    if (!wanted(it->index)) continue;
    PartialPiece piece = std::move(*it);
    partials_.erase(it);
    return piece;
  }
  return std::nullopt;
}

}  // namespace mirelune
