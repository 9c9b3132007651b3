#include "core/bittorrent/CBTControl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>

#include "core/app/MessageTarget.h"
#include "core/bittorrent/StoreNames.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/bittorrent/peer/SeedSource.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerScrape.h"
#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {
namespace {

// 16 MiB (16 times 2 to the 20th); the saved file selection is read under the same limit.
constexpr size_t kMaxTorrentFile = 16u << 20;
constexpr int kSeedRecordTicks = 30;  // how often a seed's uploaded bytes are written down

// Wall clock rather than steady clock, because the completion time goes into the seed record and
// must still mean the same after a restart.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CBTControl::CBTControl(EventLoop& loop, int torrentIndex, uint16_t basePort)
    : loop_(loop), index_(torrentIndex), peerInfo_(torrentIndex, basePort) {
  dhtPeers_.SetPeersHook(PeersHook());
}

CBTControl::~CBTControl() {
  checkAbandon_->store(true);  // a check under way is of no use any more
  FinishWriting();
  if (seeding_) SaveSeedRecord();
  DestroyConnections();
  for (auto& t : retiredTrackers_) t->RequestStop();
  for (auto& t : eventTrackers_) t->RequestStop();
  if (tracker_) tracker_->RequestStop();
}

// Gives the event announces still under way to the caller, who then owns them, so that a "stopped"
// message can outlive the torrent it speaks for. Finished ones are dropped beforehand.
std::vector<std::unique_ptr<TrackerClient>> CBTControl::TakeEventAnnounces() {
  ReapTrackers();
  return std::move(eventTrackers_);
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
  if (!meta_.Parse(*bytes))
    Trace("torrent %s is incomplete or malformed: %s", path.c_str(), meta_.Error().c_str());
  if (!meta_.Usable()) {
    Trace("torrent %s cannot be downloaded", path.c_str());
    return -1;
  }
  // A name given before (the list's display name) stays: the seed record carries it.
  if (meta_.FileCount() <= 1 && name_.empty()) name_ = meta_.Name();
  tiers_ = std::make_shared<TrackerTiers>(meta_.AnnounceTiers());
  ownBits_.assign((static_cast<size_t>(meta_.PieceCount()) + 7) / 8, 0);
  piecesHad_ = 0;
  // The store is named by the info hash: torrents whose content has the same name coexist.
  const StorePaths paths = StorePathsOf(meta_, workingDirectory_);
  if (storeInUse && storeInUse(paths.data)) {
    Trace("the store of %s is in use by another torrent", path.c_str());
    return -1;
  }
  AdoptNamedStore(meta_, workingDirectory_, paths);
  store_.Configure(paths.data, paths.index, meta_.PieceCount(), meta_.PieceLength(),
                   meta_.LastPieceLength());
  selection_.Reset(meta_);
  picker_.Reset(meta_.PieceCount(), meta_.PieceLength(), meta_.TotalLength());
  selectionPath_ = paths.selection;
  if (std::optional<std::string> chosen = ReadFile(selectionPath_, kMaxTorrentFile))
    selection_.Parse(*chosen);
  std::shared_ptr<SeedRecord> record;
  if (!torrentPath_.empty()) {
    if (std::optional<SeedRecord> r = SeedRecord::Load(SeedRecord::PathFor(torrentPath_)))
      record = std::make_shared<SeedRecord>(std::move(*r));
  }
  // A seed whose files are gone is refused here, before any piece is read, unless the store may
  // hold every piece itself (it is then written out again).
  if (record && !CompleteWith(store_.Listed()) && !SeedFilesThere(*record)) {
    Trace("the finished files of %s are gone; it is dropped", torrentPath_.c_str());
    filesGone_ = true;
    RemoveKept();
    return -1;
  }
  // Hashing a store or finished files of some GiB takes seconds: on the disk worker, which has
  // the store to itself until the result is back (nothing reads or stores pieces meanwhile).
  checking_ = true;
  if (disk_ != nullptr) Report();
  diskJob_ = DiskWorker::Run(disk_, [this, record, abandon = checkAbandon_]() -> DiskWorker::Done {
    auto check = std::make_shared<OpenCheck>();
    CheckPieces(record.get(), *abandon, *check);
    return [this, record, abandon, check] {
      diskJob_ = 0;
      checking_ = false;
      if (!abandon->load()) Checked(record.get(), *check);
    };
  });
  Trace("%s", meta_.Summary().c_str());
  return 0;
}

bool CBTControl::CompleteWith(const std::vector<int32_t>& pieces) const {
  if (meta_.PieceCount() <= 0) return false;
  std::vector<bool> have(static_cast<size_t>(meta_.PieceCount()));
  for (int32_t p : pieces) have[static_cast<size_t>(p)] = true;
  for (int32_t i = 0; i < meta_.PieceCount(); ++i) {
    if (selection_.PieceWanted(i) && !have[static_cast<size_t>(i)]) return false;
  }
  return true;
}

bool CBTControl::SeedFilesThere(const SeedRecord& record) const {
  std::error_code ec;
  const bool anyFile = std::any_of(record.files.begin(), record.files.end(),
                                   [&](const auto& f) { return std::filesystem::exists(f, ec); });
  SeedSource check;
  return anyFile && check.Open(meta_, record.files);
}

bool CBTControl::CreateStoreFiles() {
  if (!checking_) return store_.CreateFiles();
  createAfterCheck_ = true;
  return true;
}

void CBTControl::CheckPieces(const SeedRecord* record, const std::atomic<bool>& abandon,
                             OpenCheck& out) {
  out.downloaded = store_.Load(
      [this](int32_t index, std::string_view piece) {
        Sha1Digest digest = Sha1Of(piece);
        std::string_view expected = meta_.PieceHash(index);
        return expected.size() == digest.size() &&
               std::memcmp(expected.data(), digest.data(), digest.size()) == 0;
      },
      &abandon);
  out.order = store_.Order();
  if (record == nullptr || abandon.load() || CompleteWith(out.order)) return;
  const std::filesystem::path path = SeedRecord::PathFor(torrentPath_);
  std::error_code ec;
  SeedSource check;
  if (!SeedFilesThere(*record) || !check.Open(meta_, record->files)) {
    // Only when the store looked complete and was not: what it holds is fetched on from.
    Trace("the finished files of %s are gone; the store goes on", torrentPath_.c_str());
    std::filesystem::remove(path, ec);
    return;
  }
  // Every piece is checked against its hash: the files may have changed while we were away.
  std::vector<int32_t> good;
  std::string piece;
  for (int32_t i = 0; i < meta_.PieceCount(); ++i) {
    if (abandon.load()) return;
    piece.resize(static_cast<size_t>(meta_.PieceLengthOf(i)));
    if (check.Read(i, 0, piece.data(), static_cast<uint32_t>(piece.size()))) good.push_back(i);
  }
  if (static_cast<int32_t>(good.size()) == meta_.PieceCount()) {
    out.restored = Restored::kSeed;
    return;
  }
  // Some pieces fail: the good ones go back into the store, the rest is downloaded again and
  // the files are assembled anew.
  Trace("%s: %zu of %d pieces of the finished files check out; the rest is fetched again",
        torrentPath_.c_str(), good.size(), meta_.PieceCount());
  out.restored = Restored::kPartly;
  store_.CreateFiles();
  for (int32_t i : good) {
    if (abandon.load()) return;
    piece.resize(static_cast<size_t>(meta_.PieceLengthOf(i)));
    if (!check.Read(i, 0, piece.data(), static_cast<uint32_t>(piece.size())) ||
        !store_.Store(i, piece))
      continue;
    out.stored.push_back(i);
  }
  std::filesystem::remove(path, ec);
}

void CBTControl::Checked(const SeedRecord* record, const OpenCheck& check) {
  downloaded_ = check.downloaded;
  for (int32_t index : check.order) MarkStored(index);
  if (record != nullptr && check.restored != Restored::kNone) {
    uploaded_ = record->uploaded;
    savedUploaded_ = uploaded_;
  }
  if (check.restored == Restored::kSeed) {
    for (int32_t i = 0; i < meta_.PieceCount(); ++i) MarkStored(i);
    downloaded_ = meta_.TotalLength();
    outputs_ = record->files;
    for (size_t f = 0; f < outputs_.size(); ++f) selection_.SetWritten(f, outputs_[f]);
    assembled_ = true;
    completedAt_ = record->completedAt;
    Trace("%s seeds again from its finished files", torrentPath_.c_str());
    // The finished files hold every piece: what a kill left of the store is not needed.
    DeleteStore();
    stopped_ = true;
    BeginSeeding();
  } else {
    for (int32_t i : check.stored) {
      MarkStored(i);
      downloaded_ += static_cast<uint64_t>(meta_.PieceLengthOf(i));
    }
    if (Complete()) {
      stopped_ = true;
      Assemble([this](bool) { BeginSeeding(); });
    } else if (createAfterCheck_) {
      store_.CreateFiles();
    }
  }
  createAfterCheck_ = false;
  if (startAfterCheck_) {
    startAfterCheck_ = false;
    if (active_) StartAnnounce();
  }
  if (disk_ != nullptr && !writing_) Report();
}

// The highest bit of a byte is its lowest piece, as in the protocol's bitfield message: piece 10
// is byte 1, mask 0x80 >> 2 = 0x20. The test before setting keeps piecesHad_ right when a piece is
// marked twice.
void CBTControl::MarkStored(int32_t index) {
  uint8_t bit = static_cast<uint8_t>(0x80 >> (index % 8));
  uint8_t& byte = ownBits_[static_cast<size_t>(index) / 8];
  if ((byte & bit) == 0) {
    byte |= bit;
    ++piecesHad_;
  }
}

bool CBTControl::HasPiece(int32_t index) const {
  return (ownBits_[static_cast<size_t>(index) / 8] & (0x80 >> (index % 8))) != 0;
}

// With files skipped, only the wanted pieces have to be here. Otherwise either the full piece
// count or the full byte total is enough. A torrent without pieces is never complete.
bool CBTControl::Complete() const {
  if (!opened_ || meta_.PieceCount() <= 0) return false;
  if (!selection_.AllWanted()) return PiecesToFetch() == 0;
  return piecesHad_ == meta_.PieceCount() || downloaded_ == meta_.TotalLength();
}

int32_t CBTControl::PiecesToFetch() const {
  if (selection_.AllWanted()) return meta_.PieceCount() - piecesHad_;
  int32_t count = 0;
  for (int32_t i = 0; i < meta_.PieceCount(); ++i) {
    if (selection_.PieceWanted(i) && !HasPiece(i)) ++count;
  }
  return count;
}

// The sum is unsigned, so the case without skipped files is held at 0 instead of wrapping round.
// With files skipped, each missing wanted piece is added with its own length, since the last one
// may be shorter.
uint64_t CBTControl::BytesLeft() const {
  if (selection_.AllWanted())
    return meta_.TotalLength() > downloaded_ ? meta_.TotalLength() - downloaded_ : 0;
  uint64_t left = 0;
  for (int32_t i = 0; i < meta_.PieceCount(); ++i) {
    if (selection_.PieceWanted(i) && !HasPiece(i))
      left += static_cast<uint64_t>(meta_.PieceLengthOf(i));
  }
  return left;
}

void CBTControl::StartAnnounce() {
  Trace("download gettracker information ");
  // The pieces are being checked: the start goes on with the result.
  if (checking_) {
    startAfterCheck_ = true;
    stopped_ = true;
    return;
  }
  // Pieces a full disk refused go first; without room the torrent waits (the tick tries again).
  if (!StoreWaitingPieces()) {
    stopped_ = true;
    return;
  }
  // Finished files that could not be written are tried again. While the disk worker writes
  // them the start waits for the result.
  if (Complete() && opened_ && !assembled_ && !writing_) FinishDownload();
  if (writing_) {
    startAfterWriting_ = true;
    stopped_ = true;
    return;
  }
  if (Complete() && opened_ && !assembled_) return;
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
  pexPeers_.Clear();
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
  tracker_->SetPeersHook(PeersHook());
  nextExtraPeer_ = 0;
  if (!extraPeers_.empty()) PeersArrived();
  AnnounceRequest request;
  request.announceUrl = meta_.AnnounceUrl();
  request.infoHash = meta_.InfoHash();
  request.peerId = peerInfo_.PeerId();
  request.port = AnnouncedPort();
  request.uploaded = uploaded_;
  request.downloaded = downloaded_;
  request.left = BytesLeft();
  request.started = closeAll;
  if (closeAll) announcedStart_ = true;
  scrapeWanted_ = true;
  return tiers_ ? tracker_->Announce(request, tiers_) : tracker_->Announce(request);
}

// Each event goes out through a client of its own, so the regular announce in tracker_ and its
// peers stay untouched. The client is kept only while it is busy. Before the torrent has been read
// there are no tiers, and nothing is sent.
void CBTControl::SendEvent(AnnounceEvent event) {
  if (!tiers_) return;
  auto client = std::make_unique<TrackerClient>(ProxyConfig::FromProxyCode(proxy_));
  AnnounceRequest request;
  request.infoHash = meta_.InfoHash();
  request.peerId = peerInfo_.PeerId();
  // The port of the other announces: trackers tell peers apart by address and port.
  request.port = AnnouncedPort();
  request.uploaded = uploaded_;
  request.downloaded = downloaded_;
  request.left = BytesLeft();
  request.event = event;
  if (client->Announce(request, tiers_)) eventTrackers_.push_back(std::move(client));
  scrapeWanted_ = true;
}

void CBTControl::ReapTrackers() {
  auto done = [](const std::unique_ptr<TrackerClient>& t) { return !t->Busy(); };
  std::erase_if(retiredTrackers_, done);
  std::erase_if(eventTrackers_, done);
}

// Collects the figures of a finished scrape, then starts the next one if an announce has asked for
// it. A scrape without figures leaves the earlier ones standing, and there is at most one at a
// time.
void CBTControl::ScrapeStep() {
  if (scrape_ && !scrape_->Busy()) {
    if (auto counts = scrape_->Counts()) scraped_ = counts;
    scrape_.reset();
  }
  // After the announces, so that the figures count them.
  if (!scrapeWanted_ || scrape_ || !tiers_ || (tracker_ && tracker_->Busy()) ||
      !eventTrackers_.empty())
    return;
  // Cleared before the search for a UDP tracker, so that a torrent without one does not go through
  // its tiers again at every tick.
  scrapeWanted_ = false;
  bool udp = false;
  for (const auto& tier : tiers_->Tiers()) {
    for (const std::string& url : tier) udp = udp || url.starts_with("udp://");
  }
  if (!udp) return;
  try {
    scrape_ = std::make_unique<TrackerScrape>(tiers_, meta_.InfoHash(),
                                              ProxyConfig::FromProxyCode(proxy_));
    scrape_->Start();
  } catch (const std::exception& e) {
    Trace("scrape not started: %s", e.what());
    scrape_.reset();
  }
}

void CBTControl::Tick() {
  if (checking_) {
    Report();
    return;
  }
  if (!unstored_.empty() && ++roomRetryTicks_ >= kRoomRetryTicks) {
    roomRetryTicks_ = 0;
    if (StoreWaitingPieces()) StartAnnounce();
  }
  ReapTrackers();
  ScrapeStep();
  if (seeding_ && SeedLimitReached()) StopSeeding("seed limit reached");
  if (seeding_ && ++seedRecordTicks_ >= kSeedRecordTicks) {
    seedRecordTicks_ = 0;
    if (uploaded_ != savedUploaded_) SaveSeedRecord();
  }
  if (!stopped_) {
    dhtPeers_.Tick();
    ConnectPeers();
    CleanUpConnections();
    Rechoke();
    ExchangePeers();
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

// The sources are asked in a fixed order: the tracker's peers, the extra ones, the DHT and last
// peer exchange. A later source gets its turn only when those before it have nothing to give.
std::optional<TrackerPeer> CBTControl::NextPeer() {
  std::optional<TrackerPeer> peer;
  if (tracker_) peer = tracker_->GetNextPeer();
  if (!peer && nextExtraPeer_ < extraPeers_.size()) peer = extraPeers_[nextExtraPeer_++];
  if (!peer) peer = dhtPeers_.Next();
  if (!peer) peer = pexPeers_.Next();
  return peer;
}

void CBTControl::ConnectPeers() {
  if (!active_ || stopped_) return;
  size_t open = 0;
  size_t halfOpen = 0;
  for (const auto& c : connections_) {
    if (c->Closed() || c->Incoming()) continue;
    ++open;
    if (!c->HandshakeReceived()) ++halfOpen;
  }
  while (open < kMaxOutgoing && halfOpen < kMaxHalfOpen) {
    std::optional<TrackerPeer> peer = NextPeer();
    if (!peer) return;
    // Trackers list our own announce too: that connection would only meet itself.
    if (listenPort_ != 0 && peer->port == listenPort_ && peer->address == listenAddress_) continue;
    if (Banned(peer->address, peer->port)) continue;
    // A peer that an open connection already serves is not connected twice (re-announces bring
    // the same peers again).
    const bool met = std::any_of(connections_.begin(), connections_.end(), [&](const auto& c) {
      return !c->Closed() && c->Address() == peer->address && c->Port() == peer->port;
    });
    if (met) continue;
    auto connection = std::make_unique<PeerConnection>(loop_, *this, peer->address, peer->port,
                                                       peerInfo_.PeerId());
    connection->SetEncryption(encryption_);
    if (!connection->Open(proxy_)) {
      Trace("cannot connect to %s:%d", peer->address.c_str(), peer->port);
      continue;
    }
    connections_.push_back(std::move(connection));
    ++open;
    ++halfOpen;
  }
}

std::function<void()> CBTControl::PeersHook() {
  return [this, weak = std::weak_ptr<Alive>(alive_), loop = &loop_] {
    const std::shared_ptr<Alive> alive = weak.lock();
    if (!alive || alive->connectPosted.exchange(true)) return;
    loop->Post([this, weak] {
      const std::shared_ptr<Alive> still = weak.lock();
      if (!still) return;
      still->connectPosted = false;
      ConnectPeers();
    });
  };
}

void CBTControl::PeersArrived() { PeersHook()(); }

void CBTControl::PeersExchanged(const PexMessage& message) {
  if (meta_.IsPrivate()) return;
  size_t queued = pexPeers_.Add(message);
  if (queued == 0) return;
  Trace("%zu peers learned by peer exchange for %s", queued, name_.c_str());
  PeersArrived();
}

// Works in two passes: first the set of peers with a finished handshake and a known listening
// address is gathered, then every connection gets the same set and time to work out its own
// message.
void CBTControl::ExchangePeers() {
  if (meta_.IsPrivate()) return;
  std::set<PexPeer> current;
  for (const auto& c : connections_) {
    if (c->Closed() || !c->HandshakeReceived()) continue;
    if (std::optional<PexPeer> p = c->ListenAddress()) current.insert(*p);
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& c : connections_) c->ExchangePeers(now, current);
}

// The only place where the tick removes closed connections. Their received bytes move to
// receivedByGone_ first, so that PieceBytesReceived does not fall. After an erase the index stays,
// because the next connection has moved into its place.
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

uint64_t CBTControl::BytesInProgress() const { return picker_.BytesInProgress(); }

std::string CBTControl::ProgressText() const {
  // The list finishes a job on "over": only once its files are written.
  if (Complete() && assembled_) return "over";
  uint64_t total = (downloaded_ + BytesInProgress()) / 1000;
  int count = meta_.PieceCount();
  long long percent = count > 0 ? static_cast<long long>(piecesHad_) * 100 / count : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " kBytes (%lld%%)", total, percent);
  // The figure stays last: the list reads the percentage before the last '%'.
  if (writing_) return std::string(kWritingFiles) + " - " + text;
  if (checking_) return std::string(kChecking) + " - " + text;
  return error_.empty() ? std::string(text) : error_ + " - " + text;
}

void CBTControl::Report() {
  if (window_ == nullptr) return;
  window_->Send(MakeDownloadStatus(jobNumber_, ProgressText()));
  window_->Send(MakeDownloadHosts(jobNumber_, static_cast<int64_t>(connections_.size())));
}

// Keeps two clocks. idleTicks_ runs while the byte total stands still, and any change of it, also
// downwards, sets it back. fewPeersTicks_ runs while there are kFewPeers connections or fewer.
// Either one brings an early announce, but only the idle clock can stop the torrent, when neither
// a tracker nor the DHT can be asked.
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
    // This clock is not set back here. It runs on past the compared value, so few peers cause one
    // early announce until something resets the count.
    Trace("iCount timeout %d ", kFewPeersTicks);
    GetTrackerInfo(false);
    announceCounter_ = 0;
    idleTicks_ = 0;
  }
}

// The connections are closed but not destroyed, because PieceVerified comes here from inside a
// connection's handler. "stopped" is sent only when a start was announced, and clearing
// announcedStart_ keeps a second call from sending it again.
void CBTControl::StopAll() {
  active_ = false;
  if (seeding_) SaveSeedRecord();
  dhtPeers_.Stop();
  pexPeers_.Clear();
  if (announcedStart_) {
    announcedStart_ = false;
    SendEvent(AnnounceEvent::kStopped);
  }
  for (auto& c : connections_) c->Close();
}

// Destroys the objects at once, so it must not run inside a handler of one of them; handlers use
// Close instead.
void CBTControl::DestroyConnections() {
  for (auto& c : connections_) receivedByGone_ += c->PieceBytesReceived();
  connections_.clear();
}

void CBTControl::DeleteFiles() {
  checkAbandon_->store(true);  // the store goes: a check under way stops
  FinishWriting();
  active_ = false;
  dhtPeers_.Stop();
  pexPeers_.Clear();
  if (announcedStart_) {
    announcedStart_ = false;
    SendEvent(AnnounceEvent::kStopped);
  }
  DestroyConnections();
  store_.DeleteFiles();
  seed_.Close();
  seeding_ = false;
  RemoveKept();
}

// Removes everything a later start could resume from. Errors are ignored through `ec`, since a
// file that is not there needs no removal.
void CBTControl::RemoveKept() {
  std::error_code ec;
  if (!selectionPath_.empty()) std::filesystem::remove(selectionPath_, ec);
  if (torrentPath_.empty()) return;
  std::filesystem::remove(torrentPath_, ec);
  std::filesystem::remove(SeedRecord::PathFor(torrentPath_), ec);
}

void CBTControl::ReleaseKept() {
  if (selection_.AllWritten()) {
    RemoveKept();
    return;
  }
  // Files are still skipped: the torrent copy, the store and the selection stay for a later
  // change of the selection; only the seed record goes.
  std::error_code ec;
  if (!torrentPath_.empty()) std::filesystem::remove(SeedRecord::PathFor(torrentPath_), ec);
}

void CBTControl::SaveSeedRecord() {
  // Only a seed of finished files comes back from a record; one with files skipped resumes
  // from its store.
  if (torrentPath_.empty() || !assembled_ || !selection_.AllWritten()) return;
  SeedRecord record;
  record.name = name_;
  record.completedAt = completedAt_;
  record.uploaded = uploaded_;
  record.files = outputs_;
  // savedUploaded_ follows only a successful write, so after a failed one the difference remains
  // and Tick tries again.
  if (record.Save(SeedRecord::PathFor(torrentPath_)))
    savedUploaded_ = uploaded_;
  else
    Trace("cannot write the seed record of %s", name_.c_str());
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

bool CBTControl::PieceWanted(int32_t index) const {
  if (index < 0 || index >= meta_.PieceCount()) return false;
  // Only skipped files' bytes: never fetched.
  return selection_.PieceWanted(index) && !HasPiece(index) && !store_.Has(index);
}

void CBTControl::BlockArrived(uint64_t from, const BlockRequest& request) {
  for (auto& c : connections_) {
    if (!c->Closed() && c->Token() != from) c->CancelBlock(request);
  }
}

void CBTControl::PieceFailed(int32_t index, const std::vector<uint64_t>& contributors,
                             uint64_t from) {
  Trace("piece %d of %s failed its check (%zu peers sent blocks of it)", index, name_.c_str(),
        contributors.size());
  for (auto& c : connections_) {
    if (c->Closed() || c->Token() == from) continue;
    if (std::find(contributors.begin(), contributors.end(), c->Token()) != contributors.end())
      c->HashFailed(contributors.size() == 1);
  }
}

void CBTControl::BanPeer(const std::string& peer) {
  Trace("%s sent bad data for %s: banned", peer.c_str(), name_.c_str());
  banned_.insert(peer);
}

void CBTControl::PieceVerified(const char* data, int32_t length, int32_t index) {
  if (store_.Has(index)) {
    Trace("xxx Have this piece");
    return;
  }
  if (!unstored_.empty() ||
      !store_.Store(index, std::string_view(data, static_cast<size_t>(length)))) {
    WaitForRoom(index, std::string(data, static_cast<size_t>(length)));
    return;
  }
  MarkStored(index);
  ++verifiedHere_;
  downloaded_ += static_cast<uint64_t>(length);
  Trace("byte %02x index %d", ownBits_[static_cast<size_t>(index) / 8], index);
  if (Complete()) {
    FinishDownload();
    // While the disk worker writes the files the peers hear of the piece as well.
    if (!seeding_ && !writing_) return;
  }
  for (auto& c : connections_) {
    if (!c->Closed()) c->SendHave(index);
  }
}

void CBTControl::WaitForRoom(int32_t index, std::string bytes) {
  const bool first = unstored_.empty();
  if (std::none_of(unstored_.begin(), unstored_.end(),
                   [&](const auto& p) { return p.first == index; }))
    unstored_.emplace_back(index, std::move(bytes));
  const std::string why =
      store_.Error().empty() ? "cannot store piece " + std::to_string(index) : store_.Error();
  error_ = (store_.DiskFull() ? "Disk full: " : "Disk error: ") + why + "; tried again every " +
           std::to_string(kRoomRetryTicks) + " s";
  if (!first) return;
  Trace("%s: %s", name_.c_str(), error_.c_str());
  roomRetryTicks_ = 0;
  // Nothing more can be kept until there is room: the peers go (this runs inside one of their
  // handlers, so they are only closed), the torrent stays active for the retries.
  stopped_ = true;
  for (auto& c : connections_) c->Close();
}

bool CBTControl::StoreWaitingPieces() {
  while (!unstored_.empty()) {
    auto& [index, bytes] = unstored_.front();
    if (!store_.Has(index)) {
      if (!store_.Store(index, bytes)) {
        WaitForRoom(index, {});
        return false;
      }
      MarkStored(index);
      ++verifiedHere_;
      downloaded_ += bytes.size();
    }
    unstored_.erase(unstored_.begin());
  }
  if (!assemblyFailed_) error_.clear();
  return true;
}

void CBTControl::FinishDownload() {
  stopped_ = true;
  if (!completedSent_ && announcedStart_) {
    completedSent_ = true;
    SendEvent(AnnounceEvent::kCompleted);
  }
  Assemble([this](bool written) {
    if (!written) {
      for (auto& c : connections_) c->Close();
      return;
    }
    BeginSeeding();
    if (seeding_) {
      stopped_ = false;
      return;
    }
    // Nothing is left to fetch and nothing is seeded: no one to talk to.
    for (auto& c : connections_) c->Close();
  });
}

void CBTControl::Assemble(std::function<void(bool written)> then) {
  FinishWriting();
  bool nothingWritten = true;
  for (size_t f = 0; f < selection_.FileCount(); ++f)
    nothingWritten = nothingWritten && selection_.Written(f).empty();
  // Every file at once: the store goes with the assembly. Otherwise the wanted files not
  // written yet; the skipped files' bytes stay in the store.
  const bool whole = selection_.AllWanted() && nothingWritten;
  std::vector<bool> write(selection_.FileCount());
  for (size_t f = 0; f < write.size(); ++f)
    write[f] = selection_.Wanted(f) && selection_.Written(f).empty();
  std::vector<std::filesystem::path> layout;
  if (!whole) layout = FileSelection::Layout(meta_, torrentFolder_);
  // The folder the files written before went into; none yet: the disk worker picks a free one.
  std::string folderName;
  const bool inFolder = !whole && torrentFolder_ && meta_.FileCount() > 0;
  for (size_t f = 0; inFolder && f < selection_.FileCount() && f < layout.size(); ++f) {
    if (selection_.Written(f).empty()) continue;
    std::filesystem::path folder = selection_.Written(f);
    const auto depth = std::distance(layout[f].begin(), layout[f].end());
    for (std::ptrdiff_t level = 1; level < depth; ++level) folder = folder.parent_path();
    folderName = folder.filename().string();
    break;
  }
  writing_ = true;
  // A new try: the job is not failed while it runs (its result says again if it fails).
  if (assemblyFailed_) {
    assemblyFailed_ = false;
    error_.clear();
  }
  if (disk_ != nullptr) Report();
  // The worker has the store to itself until the result is back: nothing on the loop reads or
  // stores pieces while writing_ is set (ReadPiece refuses, no piece is missing).
  diskJob_ = DiskWorker::Run(
      disk_,
      [this, whole, write = std::move(write), layout = std::move(layout), inFolder, folderName,
       directory = downloadDirectory_, folder = torrentFolder_,
       then = std::move(then)]() mutable -> DiskWorker::Done {
        std::vector<std::filesystem::path> paths;
        if (inFolder) {
          if (folderName.empty()) folderName = store_.FolderName(meta_, directory, layout);
          layout = PieceStore::InFolder(layout, folderName);
        }
        const bool ok = whole ? store_.WriteFinished(meta_, directory, &paths, folder)
                              : store_.AssembleFiles(meta_, directory, layout, write, &paths);
        return [this, whole, ok, paths = std::move(paths), then]() mutable {
          writing_ = false;
          diskJob_ = 0;
          const bool written = FilesWritten(whole, ok, std::move(paths));
          if (then) then(written);
          if (startAfterWriting_) {
            startAfterWriting_ = false;
            if (active_ && written) StartAnnounce();
          }
          if (disk_ != nullptr) Report();
        };
      });
}

void CBTControl::FinishWriting() {
  // A result may queue the next job (the store's deletion after the files): that one too.
  while (diskJob_ != 0 && disk_ != nullptr) {
    const uint64_t id = diskJob_;
    disk_->Settle(id);
    if (diskJob_ == id) {
      diskJob_ = 0;  // its result is not coming
      writing_ = false;
      checking_ = false;
    }
  }
}

void CBTControl::DeleteStore() {
  if (disk_ == nullptr) {
    store_.DeleteFiles();
    return;
  }
  // Unlinking a data file of some GiB frees its extents for a while: on the disk worker too,
  // after the seed record.
  diskJob_ = disk_->Submit([this]() -> DiskWorker::Done {
    store_.DeleteFiles();
    return [this] { diskJob_ = 0; };
  });
}

bool CBTControl::FilesWritten(bool whole, bool ok, std::vector<std::filesystem::path> paths) {
  std::error_code ec;
  auto failed = [this] {
    assemblyFailed_ = true;
    error_ = "Cannot write the finished files: " +
             (store_.Error().empty() ? std::string("pieces missing") : store_.Error()) +
             " (every verified piece is kept)";
    Trace("%s: %s", name_.c_str(), error_.c_str());
    return false;
  };
  if (whole) {
    outputs_ = std::move(paths);
    if (!ok) return failed();
    for (size_t f = 0; f < outputs_.size(); ++f) selection_.SetWritten(f, outputs_[f]);
    Written();
    DeleteStore();
  } else {
    for (size_t f = 0; f < paths.size(); ++f) {
      if (!paths[f].empty()) selection_.SetWritten(f, paths[f]);
    }
    outputs_.clear();
    for (size_t f = 0; f < selection_.FileCount(); ++f) outputs_.push_back(selection_.Written(f));
    if (!ok) {
      SaveSelection();
      return failed();
    }
    if (!selection_.AllWritten()) {
      SaveSelection();
      Written();
      return true;  // the torrent file stays for a later change of the selection
    }
    Written();
    DeleteStore();
  }
  // Every file is written: the selection is done with. The torrent copy stays while the torrent
  // seeds (RemoveKept).
  if (!selectionPath_.empty()) std::filesystem::remove(selectionPath_, ec);
  return true;
}

std::filesystem::path CBTControl::FinishedPath() const {
  if (!opened_) return {};
  const std::vector<std::filesystem::path> layout = FileSelection::Layout(meta_, torrentFolder_);
  for (size_t f = 0; f < outputs_.size() && f < layout.size(); ++f) {
    if (outputs_[f].empty()) continue;
    if (meta_.FileCount() == 0 || !torrentFolder_) return outputs_[f];
    // The folder is as many levels above the file as its place in the layout is deep.
    std::filesystem::path folder = outputs_[f];
    const auto depth = std::distance(layout[f].begin(), layout[f].end());
    for (std::ptrdiff_t level = 1; level < depth; ++level) folder = folder.parent_path();
    return folder;
  }
  return {};
}

void CBTControl::Written() {
  assembled_ = true;
  completedAt_ = Now();
  assemblyFailed_ = false;
  error_.clear();
  // Where the finished files are, before the store goes: a kill between the two finds one.
  SaveSeedRecord();
}

// An empty text means there is nothing to remember, and an old file has to go, or the next start
// would load a selection that no longer holds.
void CBTControl::SaveSelection() {
  if (selectionPath_.empty()) return;
  const std::string text = selection_.Serialize();
  std::error_code ec;
  if (text.empty()) {
    std::filesystem::remove(selectionPath_, ec);
  } else if (!WriteFileAtomic(selectionPath_, text)) {
    Trace("cannot save the file selection in %s", selectionPath_.c_str());
  }
}

std::vector<TorrentFileInfo> CBTControl::Files() const {
  std::vector<TorrentFileInfo> files;
  if (!opened_) return files;
  const std::vector<std::filesystem::path> layout = FileSelection::Layout(meta_, torrentFolder_);
  auto has = [this](int32_t p) { return HasPiece(p); };
  for (size_t f = 0; f < layout.size() && f < selection_.FileCount(); ++f) {
    if (selection_.IsPad(f)) continue;
    TorrentFileInfo info;
    // Where it went, once written (a name taken already gives another one).
    std::filesystem::path shown = selection_.Written(f).lexically_relative(downloadDirectory_);
    if (shown.empty() || *shown.begin() == "..") shown = layout[f];
    info.path = shown.generic_string();
    info.length = meta_.FileCount() == 0 ? meta_.TotalLength()
                                         : static_cast<uint64_t>(meta_.Files()[f].length);
    info.wanted = selection_.Wanted(f);
    info.done = selection_.BytesDone(f, has);
    files.push_back(std::move(info));
  }
  return files;
}

bool CBTControl::SetFileWanted(size_t file, bool wanted) {
  if (!opened_ || meta_.FileCount() == 0) return false;
  // A change may fetch pieces again or write other files: the files being written come first.
  FinishWriting();
  // The shown index past the padding before it.
  for (size_t f = 0; f <= file && f < selection_.FileCount(); ++f) {
    if (selection_.IsPad(f)) ++file;
  }
  if (!selection_.SetWanted(file, wanted)) return false;
  SaveSelection();
  if (!Complete()) {
    if (assembled_ || seeding_) Reopen();
    return true;
  }
  if (!assembled_) {
    // The last missing file was turned off: what is wanted is all here.
    FinishDownload();
    return true;
  }
  // A file turned on whose pieces are all here already is written at once.
  if (selection_.Wanted(file) && selection_.Written(file).empty()) {
    Assemble([this](bool) {
      if (seeding_ && selection_.AllWritten() && !seed_.IsOpen()) BeginSeeding();
    });
  }
  return true;
}

// Turns a finished torrent back into a download. Clearing assembled_ lets the next completion
// assemble again; files written before stay noted in the selection and are not written twice.
void CBTControl::Reopen() {
  Trace("%s has wanted files to fetch again", name_.c_str());
  seeding_ = false;
  seed_.Close();
  assembled_ = false;
  if (!active_) return;  // the next start announces
  // A stopped torrent or one without peers needs a full start with a new announce, which ends this
  // call.
  if (stopped_ || connections_.empty()) {
    StartAnnounce();
    return;
  }
  // The open connections pick the new pieces at their next tick.
  idleTicks_ = 0;
  fewPeersTicks_ = 0;
}

bool CBTControl::ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) {
  if (diskJob_ != 0 || writing_) return false;  // the disk worker has the store
  if (seed_.IsOpen()) return seed_.Read(index, begin, buffer, length);
  return store_.Read(index, begin, buffer, length);
}

void CBTControl::Rechoke() {
  const auto now = std::chrono::steady_clock::now();
  if (!choker_.Due(now)) return;
  std::vector<ChokePeer> peers;
  for (const auto& c : connections_) {
    if (c->Closed() || !c->HandshakeReceived()) continue;
    peers.push_back(
        {c->Token(), c->PeerInterested(), c->Rate(), c->UploadRate(), c->ConnectedAt()});
  }
  const std::set<uint64_t> unchoke = choker_.Decide(now, peers, PiecesToFetch() <= 0);
  for (auto& c : connections_) {
    if (c->Closed() || !c->HandshakeReceived()) continue;
    c->SetChoking(unchoke.count(c->Token()) == 0);
  }
}

bool CBTControl::SeedSlotFree() const {
  if (stopped_) return false;
  const auto unchoked = std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return !c->Closed() && !c->AmChoking();
  });
  return static_cast<size_t>(unchoked) < kSeedUploadSlots;
}

bool CBTControl::PeersWaitingForSlot() const {
  return std::any_of(connections_.begin(), connections_.end(),
                     [](const auto& c) { return c->WaitingForUnchoke(); });
}

void CBTControl::BeginSeeding() {
  seeding_ = false;
  if (!assembled_) return;
  // With files skipped the store keeps every piece we have and serves them.
  if (seedLimits_.StopAtOnce() || (selection_.AllWritten() && !seed_.Open(meta_, outputs_))) {
    if (!seedLimits_.StopAtOnce())
      Trace("the finished files of %s cannot be seeded", name_.c_str());
    ReleaseKept();
    return;
  }
  seeding_ = true;
  // The seed time counts from the completion, also across restarts.
  const int64_t seconds = std::max<int64_t>(0, Now() - completedAt_);
  seedSince_ = std::chrono::steady_clock::now() - std::chrono::seconds(seconds);
  if (SeedLimitReached()) {
    // A seed that comes back past its limit: nothing to do, nothing to keep. (Connections are
    // left alone: this may run inside one of their handlers.)
    Trace("stop seeding %s: seed limit reached", name_.c_str());
    seeding_ = false;
    seed_.Close();
    ReleaseKept();
    return;
  }
  SaveSeedRecord();
  Trace("seeding %s", name_.c_str());
}

void CBTControl::StopSeeding(const char* why) {
  Trace("stop seeding %s: %s", name_.c_str(), why);
  // At the limit nothing is kept for another start; otherwise the next start seeds on.
  if (SeedLimitReached()) ReleaseKept();
  else if (seeding_) SaveSeedRecord();
  // Cleared only after the test above, which saves the record just for a torrent that was really
  // seeding.
  seeding_ = false;
  stopped_ = true;
  seed_.Close();
  // Called from the tick or a start, never from a connection's own handler: gone at once.
  DestroyConnections();
}

// Either limit ends the seeding. The time is a fraction of hours, so 5400 seconds compare as 1.5.
bool CBTControl::SeedLimitReached() const {
  if (seedLimits_.StopAtOnce()) return true;
  if (Ratio() >= seedLimits_.ratio) return true;
  const std::chrono::duration<double, std::ratio<3600>> seeded =
      std::chrono::steady_clock::now() - seedSince_;
  return seeded.count() >= seedLimits_.hours;
}

// Measured against the whole torrent, also when files are skipped: 3 GB sent of a 2 GB torrent is
// 1.5. A total of 0 gives 0 instead of a division by zero.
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
                                const std::string& peerId, bool extensions, bool fast,
                                EncryptedStream* stream) {
  if (!opened_ || !active_ || stopped_ || peerId == peerInfo_.PeerId() || Banned(address, port) ||
      IncomingCount() >= kMaxIncoming)
    return false;
  auto connection =
      std::make_unique<PeerConnection>(loop_, *this, address, port, peerInfo_.PeerId());
  if (!connection->Adopt(handle, extensions, fast, stream)) return false;
  connections_.push_back(std::move(connection));
  return true;
}

}  // namespace mirelune
