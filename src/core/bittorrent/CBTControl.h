// Runs one torrent download: opens the torrent, announces to its tracker, connects one peer per
// tick, keeps verified pieces in the PieceStore, reports progress to the Transfers list and
// writes the finished files, then seeds from them until its seed limits are reached. Everything
// runs on the window thread but the check of the stored pieces at open and the writing of the
// finished files, which go to the disk worker when one is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/bittorrent/FileSelection.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/bittorrent/dht/TorrentDhtPeers.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/Choker.h"
#include "core/bittorrent/peer/LocalPeerInfo.h"
#include "core/bittorrent/peer/PeerExchange.h"
#include "core/bittorrent/peer/PeerHost.h"
#include "core/bittorrent/peer/PiecePicker.h"
#include "core/bittorrent/peer/SeedLimits.h"
#include "core/bittorrent/peer/SeedSource.h"
#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/bittorrent/tracker/UdpTracker.h"
#include "core/bittorrent/wire/MseHandshake.h"
#include "core/settings/Settings.h"

namespace mirelune {

class DiskWorker;
class EventLoop;
class MessageTarget;
class PeerConnection;
class TrackerClient;
class TrackerScrape;
class TrackerTiers;
struct SeedRecord;
enum class AnnounceEvent;

class CBTControl : public PeerHost {
 public:
  static constexpr int kIdleTicks = 120;
  static constexpr int kFewPeersTicks = 60;
  static constexpr int kFewPeers = 2;
  static constexpr size_t kMaxIncoming = 50;
  // Outgoing connections open at once, and those among them still waiting for the peer's
  // handshake: new peers are connected as they come, up to these.
  static constexpr size_t kMaxOutgoing = 50;
  static constexpr size_t kMaxHalfOpen = 8;
  // Ticks between two tries to store the pieces a full disk refused.
  static constexpr int kRoomRetryTicks = 15;
  // What the row shows while the finished files are written.
  static constexpr const char* kWritingFiles = "Writing files";
  // What the row shows while the stored pieces (or a seed's finished files) are checked.
  static constexpr const char* kChecking = "Checking pieces";

  CBTControl(EventLoop& loop, int torrentIndex, uint16_t basePort = LocalPeerInfo::kBasePort);
  ~CBTControl() override;
  CBTControl(const CBTControl&) = delete;
  CBTControl& operator=(const CBTControl&) = delete;

  // Plain settings, made before OpenTorrent (the directories again before each start).
  void SetProxy(const ProxyCode& proxy) { proxy_ = proxy; }
  void SetTorrentPath(std::filesystem::path path) { torrentPath_ = std::move(path); }
  const std::filesystem::path& TorrentPath() const { return torrentPath_; }
  void SetWorkingDirectory(const std::filesystem::path& directory);
  void SetDownloadDirectory(std::filesystem::path directory) {
    downloadDirectory_ = std::move(directory);
  }
  void SetName(std::string name) { name_ = std::move(name); }
  // Where reports go (may be null) and under which job number (negative: the torrent is no
  // job, as a seed brought back at start).
  void SetWindow(MessageTarget* window, int jobNumber) {
    window_ = window;
    jobNumber_ = jobNumber < 0 ? 0 : jobNumber;
    hasJob_ = jobNumber >= 0;
  }
  void SetActive(bool active) { active_ = active; }
  // The port of the listening socket, announced in place of the per-torrent one (0: none).
  void SetListenPort(uint16_t port) { listenPort_ = port; }
  // The listening socket's address: a peer at that address and port is ourselves.
  void SetListenAddress(std::string address) { listenAddress_ = std::move(address); }
  void SetSeedLimits(const SeedLimits& limits) { seedLimits_ = limits; }
  // The DHT node asked for peers of a torrent that is not private (null: none).
  void SetDht(dht::DhtNode* node) { dhtPeers_.Attach(node); }
  const TorrentDhtPeers& DhtPeers() const { return dhtPeers_; }
  const TorrentPexPeers& PexPeers() const { return pexPeers_; }
  // Where the finished files are written, off the loop's thread (null: at once, on it). Set
  // before OpenTorrent; must outlive this torrent.
  void SetDiskWorker(DiskWorker* disk) { disk_ = disk; }
  // Multi-file torrents are written into a folder named after the torrent (before the assembly).
  void SetTorrentFolder(bool folder) { torrentFolder_ = folder; }
  void SetEncryption(PeerEncryption mode) { encryption_ = mode; }

  // The torrent's files (one for a single-file torrent) with their selection and progress.
  std::vector<TorrentFileInfo> Files() const;
  // Wants or skips a file of a multi-file torrent, at any time; kept across restarts. A file
  // turned back on after the end has its pieces fetched again. False for a single-file torrent
  // or an index out of range. Indexes count the files Files() shows (padding left out).
  bool SetFileWanted(size_t file, bool wanted);
  // Wanted pieces not had yet, and their bytes (what an announce reports as left).
  int32_t PiecesToFetch() const override;
  uint64_t BytesLeft() const;

  // Reads and parses the torrent file, then checks the stored pieces (or the finished files a
  // seed record names) against their hashes on the disk worker, at once without one; a complete
  // torrent is assembled after the check. 0, or -1 when the file is missing, empty or not a
  // usable torrent, when storeInUse says another torrent keeps its pieces in the same data file,
  // or when the finished files of a seed record are gone.
  int OpenTorrent(const std::filesystem::path& path,
                  const std::function<bool(const std::filesystem::path&)>& storeInUse = {});
  // Closes every connection and announces with the event "started"; a failed announce stops.
  void StartAnnounce();
  // Once per tick while active.
  void Tick();
  // Inactive, every connection closed.
  void StopAll();
  // Inactive, connections gone, the data, index and torrent files deleted.
  void DeleteFiles();

  // A connection the listener accepted for this torrent; false (the handle left to the caller)
  // when the torrent is not running or holds kMaxIncoming incoming connections already.
  bool AcceptIncoming(int handle, const std::string& address, uint16_t port,
                      const std::string& peerId, bool extensions, bool fast = false,
                      EncryptedStream* stream = nullptr);

  std::vector<HostRecord> GetPeerRecords() const;
  // "over" when complete and written, otherwise "<kB> kBytes (<percent>%)", after the error
  // when there is one.
  std::string ProgressText() const;
  bool Complete() const;

  int Index() const { return index_; }
  const std::string& Name() const { return name_; }
  uint64_t TotalLength() const { return meta_.TotalLength(); }
  uint64_t Downloaded() const { return downloaded_; }
  uint64_t Uploaded() const { return uploaded_; }
  int JobNumber() const { return jobNumber_; }
  bool HasJob() const { return hasJob_; }
  bool Opened() const { return opened_; }
  bool Active() const { return active_; }
  bool Stopped() const { return stopped_; }
  bool Assembled() const { return assembled_; }
  // The finished files are being written (the store belongs to the disk worker meanwhile).
  bool Writing() const { return writing_; }
  // The pieces are checked after the open (the store belongs to the disk worker meanwhile): the
  // torrent has no pieces yet, and a start waits for the result.
  bool Checking() const { return checking_; }
  bool Seeding() const { return seeding_; }
  // What the torrent's UDP trackers last said of it (scraped after the announces), if any did.
  const std::optional<udp_tracker::ScrapeCounts>& Scraped() const { return scraped_; }
  // The "completed" and "stopped" announces still under way, handed to whoever outlives this
  // torrent, so that they are neither cut short nor waited for here.
  std::vector<std::unique_ptr<TrackerClient>> TakeEventAnnounces();
  // What keeps the torrent from going on, for its row: "Disk full: ..." while verified pieces
  // wait for room in the working directory (tried again every kRoomRetryTicks and at each
  // start), or why the finished files could not be written. Empty when nothing is wrong.
  const std::string& Error() const { return error_; }
  // The finished files could not be written: the job fails (every piece stays in the store and
  // the next open or start writes them again).
  bool AssemblyFailed() const { return assemblyFailed_; }
  // Verified pieces that wait for room on the disk.
  size_t PiecesWaitingForRoom() const { return unstored_.size(); }
  // Why OpenTorrent refused a torrent it found as a seed: its finished files are gone.
  bool FilesGone() const { return filesGone_; }
  // Uploaded bytes over the total length.
  double Ratio() const;
  size_t IncomingCount() const;
  size_t OutgoingCount() const;
  uint16_t AnnouncedPort() const { return listenPort_ != 0 ? listenPort_ : peerInfo_.Port(); }
  size_t ConnectionCount() const { return connections_.size(); }
  const LocalPeerInfo& PeerInfo() const { return peerInfo_; }
  const std::filesystem::path& DataPath() const { return store_.DataPath(); }
  const std::filesystem::path& IndexPath() const { return store_.IndexPath(); }
  const std::filesystem::path& DownloadDirectory() const { return downloadDirectory_; }
  // The files the assembly wrote.
  const std::vector<std::filesystem::path>& OutputFiles() const { return outputs_; }
  // What a finished job opens: a single-file torrent's file, the folder a multi-file torrent was
  // written into, or its first written file when it went straight into the download directory.
  // Empty while nothing is written.
  std::filesystem::path FinishedPath() const;
  // Pieces verified since this object opened the torrent, and piece bytes received since then
  // (by connections already destroyed and still open).
  int32_t PiecesVerifiedHere() const { return verifiedHere_; }
  uint64_t PieceBytesReceived() const;
  // Creates the data and index files when missing (after the check when one runs).
  bool CreateStoreFiles();
  // Peers known without a tracker (a magnet link's, those met while fetching its metadata):
  // connected like the tracker's, again after each announce.
  void AddPeers(std::vector<TrackerPeer> peers) {
    extraPeers_ = std::move(peers);
    PeersArrived();
  }

  // PeerHost
  const TorrentMetainfo& Meta() const override { return meta_; }
  const std::vector<uint8_t>& OwnBitfield() const override { return ownBits_; }
  int32_t PiecesHad() const override { return piecesHad_; }
  bool PieceWanted(int32_t index) const override;
  PiecePicker& Picker() override { return picker_; }
  const PiecePicker& Picker() const { return picker_; }
  void PieceVerified(const char* data, int32_t length, int32_t index) override;
  bool ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) override;
  void BlockArrived(uint64_t from, const BlockRequest& request) override;
  void PieceFailed(int32_t index, const std::vector<uint64_t>& contributors,
                   uint64_t from) override;
  void BanPeer(const std::string& peer) override;
  bool Banned(const std::string& address, uint16_t port) const {
    return banned_.count(address + ":" + std::to_string(port)) > 0;
  }
  std::chrono::milliseconds SnubTime() const override { return snubTime_; }
  // Tests shorten the wait before a silent peer counts as snubbed.
  void SetSnubTime(std::chrono::milliseconds time) { snubTime_ = time; }
  // The open connections, for tests and the peer view.
  const std::vector<std::unique_ptr<PeerConnection>>& Connections() const { return connections_; }
  void AddUploaded(uint64_t bytes) override { uploaded_ += bytes; }
  void PeersExchanged(const PexMessage& message) override;
  uint16_t ExtensionListenPort() const override { return listenPort_; }
  // Peers unchoked at once while fewer are, without waiting for the choker's next round.
  static constexpr size_t kSeedUploadSlots = Choker::kRegularSlots + 1;
  bool SeedSlotFree() const override;
  bool ChokesPeers() const override { return true; }
  // How often the choker runs and the optimistic unchoke moves (shorter in tests).
  void SetChokePeriods(const ChokePeriods& periods) { choker_ = Choker(periods); }
  bool PeersWaitingForSlot() const override;

 private:
  bool GetTrackerInfo(bool closeAll);
  // Connects to the peers known and not met yet, within kMaxOutgoing and kMaxHalfOpen.
  void ConnectPeers();
  // Any thread: new peers came (a tracker reply, the DHT, peer exchange); they are connected on
  // the loop's next turn rather than at the tick.
  void PeersArrived();
  std::function<void()> PeersHook();
  // Peer exchange: every connection that takes it hears of the others once a minute.
  void ExchangePeers();
  std::optional<TrackerPeer> NextPeer();
  void CleanUpConnections();
  void Report();
  void StallCheck();
  // Bytes of pieces in progress on open connections.
  uint64_t BytesInProgress() const;
  void MarkStored(int32_t index);
  bool HasPiece(int32_t index) const;
  // Writes the finished files on the disk worker, then calls then(written) on the loop's thread:
  // false (with error_) when they cannot be written. Without a worker all of it runs at once.
  void Assemble(std::function<void(bool written)> then);
  // Waits for the store's disk job (the files being written, the store being deleted) and takes
  // its result (nothing when there is none).
  void FinishWriting();
  // The store's files go, on the disk worker when there is one.
  void DeleteStore();
  // The assembly's result: the files written (whole: every file, the store to go).
  bool FilesWritten(bool whole, bool ok, std::vector<std::filesystem::path> paths);
  // The wanted files are written: done, with the seed record saved.
  void Written();
  // Stores the verified pieces a full disk refused; true when none is left waiting (or false
  // with error_ saying why).
  bool StoreWaitingPieces();
  // A piece that cannot be stored: it waits in memory, the connections go, the error shows.
  void WaitForRoom(int32_t index, std::string bytes);
  void DestroyConnections();
  void ReapTrackers();
  // Starts a scrape once the announces are done, and takes its figures when it is over.
  void ScrapeStep();
  // A one-off announce with event ("completed" or "stopped") that nobody waits for.
  void SendEvent(AnnounceEvent event);
  // After the assembly: seeds from the finished files, or stops when the limits say so.
  // A round of the choker when one is due: whom we upload to.
  void Rechoke();
  void BeginSeeding();
  void StopSeeding(const char* why);
  bool SeedLimitReached() const;
  // Complete: the "completed" event, the assembly and the seeding (or the end of the work).
  void FinishDownload();
  // A file turned back on after the end: downloading again.
  void Reopen();
  void SaveSelection();
  // The record that brings a seed back after a restart (see SeedRecord).
  enum class Restored { kNone, kSeed, kPartly, kGone };
  // What the check at open found.
  struct OpenCheck {
    uint64_t downloaded = 0;
    std::vector<int32_t> order;  // the pieces the store kept
    Restored restored = Restored::kNone;
    std::vector<int32_t> stored;  // pieces of the finished files put back into the store
  };
  // The finished files of a seed record are there at all (no piece read).
  bool SeedFilesThere(const SeedRecord& record) const;
  // On the disk worker: the store's pieces, then, when they are not complete, the pieces of the
  // record's files (their good pieces go into the store when some fail).
  void CheckPieces(const SeedRecord* record, const std::atomic<bool>& abandon, OpenCheck& out);
  // On the loop's thread: what the check found counts.
  void Checked(const SeedRecord* record, const OpenCheck& check);
  // The pieces given cover every wanted piece.
  bool CompleteWith(const std::vector<int32_t>& pieces) const;
  void SaveSeedRecord();
  // The torrent copy and seed record go once nothing is to be seeded any more.
  void RemoveKept();
  // At the seed limit: RemoveKept, unless files are skipped (they may be wanted later).
  void ReleaseKept();

  EventLoop& loop_;
  // Held while this torrent lives; a posted connect runs only while it does. Destroyed after the
  // trackers (below), whose request threads may still post.
  struct Alive {
    std::atomic<bool> connectPosted{false};
  };
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  int index_;
  LocalPeerInfo peerInfo_;
  TorrentMetainfo meta_;
  PieceStore store_;
  std::shared_ptr<TrackerTiers> tiers_;  // made at open, from "announce-list" or "announce"
  std::unique_ptr<TrackerClient> tracker_;
  std::vector<std::unique_ptr<TrackerClient>> retiredTrackers_;  // requests still finishing
  PiecePicker picker_;
  std::set<std::string> banned_;  // "address:port" of peers that sent bad pieces
  std::chrono::milliseconds snubTime_{std::chrono::seconds(60)};
  std::vector<uint8_t> ownBits_;
  int32_t piecesHad_ = 0;
  uint64_t downloaded_ = 0;
  uint64_t uploaded_ = 0;
  std::string name_;
  std::filesystem::path torrentPath_;
  std::filesystem::path workingDirectory_;
  std::filesystem::path downloadDirectory_;
  MessageTarget* window_ = nullptr;
  int jobNumber_ = 0;
  bool hasJob_ = false;
  bool active_ = false;
  bool stopped_ = false;
  bool opened_ = false;
  bool assembled_ = false;
  bool announcedStart_ = false;  // "started" went out since the last "stopped"
  bool completedSent_ = false;
  bool seeding_ = false;
  uint16_t listenPort_ = 0;
  SeedLimits seedLimits_;
  SeedSource seed_;
  std::chrono::steady_clock::time_point seedSince_{};
  ProxyCode proxy_;
  int announceCounter_ = 0;
  uint64_t lastProgressTotal_ = 0;
  int idleTicks_ = 0;
  int fewPeersTicks_ = 0;
  int32_t verifiedHere_ = 0;
  uint64_t receivedByGone_ = 0;
  std::vector<std::filesystem::path> outputs_;
  std::vector<TrackerPeer> extraPeers_;
  size_t nextExtraPeer_ = 0;
  TorrentDhtPeers dhtPeers_;
  TorrentPexPeers pexPeers_;
  FileSelection selection_;
  std::filesystem::path selectionPath_;
  bool torrentFolder_ = true;
  PeerEncryption encryption_ = PeerEncryption::kPrefer;
  int64_t completedAt_ = 0;  // seconds since the epoch; 0 until the files were assembled
  uint64_t savedUploaded_ = 0;
  int seedRecordTicks_ = 0;
  bool filesGone_ = false;
  std::string error_;
  bool assemblyFailed_ = false;
  DiskWorker* disk_ = nullptr;
  uint64_t diskJob_ = 0;            // the store's job on the disk worker, while it is not back
  bool writing_ = false;            // the disk worker writes the finished files
  bool startAfterWriting_ = false;  // a start came while writing: it goes on with the result
  bool checking_ = false;           // the disk worker checks the pieces at open
  bool startAfterCheck_ = false;    // a start came while checking
  bool createAfterCheck_ = false;   // the store's files were asked for while checking
  std::shared_ptr<std::atomic<bool>> checkAbandon_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<int32_t, std::string>> unstored_;  // verified, waiting for room
  int roomRetryTicks_ = 0;
  std::vector<std::unique_ptr<TrackerClient>> eventTrackers_;  // "completed", "stopped"
  std::unique_ptr<TrackerScrape> scrape_;
  std::optional<udp_tracker::ScrapeCounts> scraped_;
  bool scrapeWanted_ = false;
  std::string listenAddress_;
  // Last: connections refer to everything above and go first.
  std::vector<std::unique_ptr<PeerConnection>> connections_;
  Choker choker_;
};

}  // namespace mirelune
