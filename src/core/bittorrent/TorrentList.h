// The P2P controller's torrents: the CBTControl objects in creation order and the operations the
// Transfers list asks for (start, resume, stop, remove, hosts), the download directory they
// share, and the per-second tick of the active ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/bittorrent/LocalPeerInfo.h"
#include "core/bittorrent/dht/DhtNode.h"
#include "core/settings/Settings.h"

namespace mirelune {

class CBTControl;
class EventLoop;
class MessageTarget;

class TorrentList {
 public:
  static constexpr const char* kTemporaryDirectoryName = "TempDirctory";

  struct Started {
    int result = 1;  // 0 accepted, 1 refused
    std::string name;
    uint32_t sizeKb = 0;  // total length / 1000
  };

  // proxyChoice and downloadPath are asked whenever a torrent is made or started, so they always
  // give the controller's current settings. basePort + the torrent's index is announced.
  TorrentList(EventLoop& loop, std::filesystem::path baseDirectory,
              std::function<ProxyCode()> proxyChoice, std::function<std::string()> downloadPath,
              uint16_t basePort = LocalPeerInfo::kBasePort);
  ~TorrentList();
  TorrentList(const TorrentList&) = delete;
  TorrentList& operator=(const TorrentList&) = delete;

  // Copies the torrent file into the temporary directory, opens it and creates its store files.
  // The new torrent stays inactive until ResumeTorrent.
  Started StartTorrent(const std::filesystem::path& torrentFile);
  // Starts the torrent of this name, loading it from its copy in the temporary directory when
  // it is not in the list (after a restart). Reports go to window under jobNumber. False when
  // there is no such torrent.
  bool ResumeTorrent(int jobNumber, const std::string& name, MessageTarget* window);
  bool StopTorrent(const std::string& name);
  // Deletes the torrent's files and drops it from the list.
  bool RemoveTorrent(const std::string& name);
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

  CBTControl* Find(const std::string& name) const;
  CBTControl* FindByJob(int jobNumber) const;
  const std::vector<std::unique_ptr<CBTControl>>& Torrents() const { return torrents_; }
  std::filesystem::path TemporaryDirectory() const;
  // The display name of a torrent file: its base name without the ".torrent" extension.
  static std::string DisplayNameOf(const std::filesystem::path& torrentFile);

 private:
  // Makes a CBTControl for the copy in the temporary directory and opens it; the object joins
  // the list in any case (its index is taken), the result says whether it opened.
  CBTControl* Load(const std::filesystem::path& copy, const std::string& displayName, bool* ok);
  void Drop(CBTControl* torrent);

  EventLoop& loop_;
  std::filesystem::path baseDirectory_;
  std::function<ProxyCode()> proxyChoice_;
  std::function<std::string()> downloadPath_;
  uint16_t basePort_;
  // Before the torrents: they cancel their lookups when they go.
  std::unique_ptr<dht::DhtNode> dht_;
  std::vector<std::unique_ptr<CBTControl>> torrents_;
  // Removed while the list was being ticked: destroyed after the tick.
  std::vector<std::unique_ptr<CBTControl>> removed_;
  bool ticking_ = false;
};

}  // namespace mirelune
