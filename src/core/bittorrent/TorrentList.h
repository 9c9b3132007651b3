// The session's torrents: the CBTControl objects in creation order and the operations the
// Transfers list asks for (start, resume, stop, remove, hosts), the download directory they
// share, the listening socket they share, and the per-second tick of the active ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/bittorrent/TorrentKey.h"
#include "core/bittorrent/dht/DhtNode.h"
#include "core/bittorrent/peer/LocalPeerInfo.h"
#include "core/bittorrent/peer/SeedLimits.h"
#include "core/bittorrent/wire/MseHandshake.h"
#include "core/settings/Settings.h"

namespace mirelune {

class CBTControl;
class DiskWorker;
class EventLoop;
class MessageTarget;
class TorrentListener;
class TrackerClient;
struct PeerHandshake;
class MetadataFetcher;

class TorrentList {
 public:
  static constexpr const char* kTemporaryDirectoryName = "TempDirctory";
  static constexpr uint16_t kDefaultListenPort = 6881;
  static constexpr size_t kMaxIncoming = 200;
  // How long the list, when it goes, waits for the trackers to take the "stopped" announces.
  static constexpr std::chrono::milliseconds kFarewellWait{2000};

  struct Started {
    int result = 1;  // 0 accepted, 1 refused
    std::string name;
    uint32_t sizeKb = 0;  // total length / 1000
    std::string infoHash;  // 40 hex digits when accepted
    std::string error;     // why it was refused
  };

  // proxyChoice and downloadPath are asked whenever a torrent is made or started, so they always
  // give the controller's current settings. basePort + the torrent's index is announced.
  TorrentList(EventLoop& loop, std::filesystem::path baseDirectory,
              std::function<ProxyCode()> proxyChoice, std::function<std::string()> downloadPath,
              uint16_t basePort = LocalPeerInfo::kBasePort);
  // Every torrent stops; their "stopped" announces get up to kFarewellWait in total.
  ~TorrentList();
  TorrentList(const TorrentList&) = delete;
  TorrentList& operator=(const TorrentList&) = delete;

  // Where the torrents made from now on write their finished files (null: on the loop's thread).
  // Must outlive the list.
  void SetDiskWorker(DiskWorker* disk) { disk_ = disk; }

  // Copies the torrent file into the temporary directory (named by its info hash), opens it and
  // creates its store files. The new torrent stays inactive until ResumeTorrent. Its label is
  // displayName, or the file's name without ".torrent". A torrent of the same info hash that is
  // open already refuses it; one that only has the same name does not.
  Started StartTorrent(const std::filesystem::path& torrentFile, std::string displayName = {});
  struct MagnetStarted {
    bool ok = false;
    std::string name;   // the display name, or the info hash in hex
    std::string error;  // when refused
  };
  // Starts fetching the metadata of a magnet link as job jobNumber; once it checks out, the
  // torrent file is written to the temporary directory and started from there like any other,
  // under the same job number and name.
  MagnetStarted StartMagnet(std::string_view uri, int jobNumber, MessageTarget* window);
  // The magnet links still in their metadata phase (or failed in it).
  std::vector<const MetadataFetcher*> Magnets() const;

  // Starts the torrent of this key, loading it from its copy in the temporary directory when it
  // is not in the list (after a restart; a copy named after the torrent is picked up). Reports
  // go to window under key.job. False when there is no such torrent.
  bool ResumeTorrent(const TorrentKey& key, MessageTarget* window);
  // By the label alone (a console word, a caller that holds no job): the torrent of that name.
  bool ResumeTorrent(int jobNumber, const std::string& name, MessageTarget* window) {
    return ResumeTorrent(TorrentKey{jobNumber, {}, name}, window);
  }
  struct RestoredSeed {
    std::string name;
    // "seeding", "downloading" (pieces failed their check), "checking its finished files" (off
    // the window thread: it seeds once they check out) or why dropped
    std::string state;
  };
  // At start: every finished torrent that was seeding when the program last ran starts again,
  // its finished files checked against the piece hashes first.
  std::vector<RestoredSeed> RestoreSeeds();
  // A magnet still in its metadata phase is dropped; a torrent stops. False when there is none.
  bool StopTorrent(const TorrentKey& key);
  bool StopTorrent(const std::string& name) { return StopTorrent(TorrentKey{-1, {}, name}); }
  // Deletes the torrent's files and drops it from the list; its "stopped" announce goes on
  // without it.
  bool RemoveTorrent(const TorrentKey& key);
  bool RemoveTorrent(const std::string& name) { return RemoveTorrent(TorrentKey{-1, {}, name}); }
  // "stopped" (and "completed") announces of removed torrents still under way.
  size_t FarewellsPending() const;
  // The peers of the torrent with this job number; nullopt when no torrent has it.
  std::optional<std::vector<HostRecord>> GetTransferHosts(int jobNumber) const;
  // The download-path setters: every torrent gets the directory.
  void SetDownloadDirectory(const std::string& path);
  // Starts the DHT node the torrents that are not private ask for peers; false (with why) when
  // its port cannot be bound. The node saves its table when the list goes.
  bool StartDht(const dht::Options& options, std::string* error = nullptr);
  dht::DhtNode* Dht() const { return dht_.get(); }
  // Once per second: every active torrent's tick.
  void Tick();

  // The port the listening socket asks for (0: any free one); it opens with the first torrent
  // started. A port in use falls back to any free one.
  void SetListenPort(uint16_t port) { listenPort_ = port; }
  // Opens the listening socket when it is not open; false when it cannot.
  bool Listen();
  // A new port to listen on: an open listening socket on another port is opened again on it (the
  // torrents announce the new one from their next announce); a closed one opens with the next
  // torrent started. False when it was open and cannot listen again.
  bool Relisten(uint16_t port);
  // The port listened on; 0 when not listening.
  uint16_t ListeningPort() const;
  // The listener's bound address; empty while it does not listen.
  std::string ListeningAddress() const;
  // Applies to every torrent now and later.
  void SetSeedLimits(const SeedLimits& limits);
  const SeedLimits& GetSeedLimits() const { return seedLimits_; }
  // Multi-file torrents opened from now on are written into a folder named after the torrent
  // (true) or straight into the download directory (false).
  void SetTorrentFolder(bool folder) { torrentFolder_ = folder; }
  // Encryption of every torrent's peer connections, incoming ones included.
  void SetEncryption(PeerEncryption mode);
  bool TorrentFolder() const { return torrentFolder_; }
  // The files of the torrent with this job number; empty when no torrent has it.
  std::vector<TorrentFileInfo> Files(int job) const;
  // Wants or skips one file of the torrent with this job number; false when there is no such
  // torrent or file, or the torrent has a single file.
  bool SetFileWanted(int job, size_t fileIndex, bool wanted);

  // Where new job numbers come from: the Transfers list's counter, so that a torrent started
  // here never takes a number another job holds. Unset (a list on its own): the next number
  // after the highest a torrent or magnet holds.
  void SetJobNumbers(std::function<int()> next) { jobNumbers_ = std::move(next); }
  int NewJobNumber() const;

  // The torrent a key means: the one of its job number, else of its info hash, else (a key with
  // neither) the first of its name. Null when there is none.
  CBTControl* Find(const TorrentKey& key) const;
  // The first open torrent of this label (two torrents may share one: see Named).
  CBTControl* Find(const std::string& name) const { return Find(TorrentKey{-1, {}, name}); }
  CBTControl* FindByJob(int jobNumber) const;
  // The open torrent of this info hash (40 hex digits, either case).
  CBTControl* FindByHash(std::string_view infoHash) const;
  std::vector<CBTControl*> Named(const std::string& name) const;
  const std::vector<std::unique_ptr<CBTControl>>& Torrents() const { return torrents_; }
  std::filesystem::path TemporaryDirectory() const;
  // The display name of a torrent file: its base name without the ".torrent" extension.
  static std::string DisplayNameOf(const std::filesystem::path& torrentFile);

 private:
  // Makes a CBTControl for the copy in the temporary directory and opens it; the object joins
  // the list in any case (its index is taken), the result says whether it opened.
  CBTControl* Load(const std::filesystem::path& copy, const std::string& displayName, bool* ok);
  void Drop(CBTControl* torrent);
  void ConfigureListener();
  bool RouteIncoming(const PeerHandshake& handshake, int handle, const std::string& address,
                     uint16_t port, EncryptedStream* stream);

  struct Magnet {
    std::unique_ptr<MetadataFetcher> fetcher;
    MessageTarget* window = nullptr;
    bool dropped = false;
  };
  // Magnets whose metadata came: their torrents are opened and started.
  void StartFetched();
  // Drops the magnet of this key still in its metadata phase; false when there is none.
  bool DropMagnet(const TorrentKey& key);
  // Loads the torrent of key from its copy in the temporary directory; null when there is none.
  CBTControl* LoadCopy(const TorrentKey& key);

  EventLoop& loop_;
  std::vector<Magnet> magnets_;
  std::filesystem::path baseDirectory_;
  std::function<ProxyCode()> proxyChoice_;
  std::function<std::string()> downloadPath_;
  uint16_t basePort_;
  DiskWorker* disk_ = nullptr;
  // Before the torrents: they cancel their lookups when they go.
  std::unique_ptr<dht::DhtNode> dht_;
  std::vector<std::unique_ptr<CBTControl>> torrents_;
  // Removed while the list was being ticked: destroyed after the tick.
  std::vector<std::unique_ptr<CBTControl>> removed_;
  // The event announces of torrents no longer here, reaped at the tick once done.
  std::vector<std::unique_ptr<TrackerClient>> farewells_;
  bool ticking_ = false;
  uint16_t listenPort_ = kDefaultListenPort;
  SeedLimits seedLimits_;
  bool torrentFolder_ = true;
  PeerEncryption encryption_ = PeerEncryption::kPrefer;
  std::function<int()> jobNumbers_;
  // Last: its connections are handed to the torrents above.
  std::unique_ptr<TorrentListener> listener_;
};

}  // namespace mirelune
