// The one entry point of the Gnutella side: owns the Gnutella configuration, the shared-file index,
// the host cache, the node manager and the disk worker, keeps the proxy choice and the network
// model, and drives everything periodic from its one-second Tick. Lives on the window thread.
// The torrents are the session's; they take the proxy choice, download path and disk worker here.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/hosts/HostChecks.h"
#include "core/settings/Settings.h"

namespace mirelune {

class DiskWorker;
class EventLoop;
class GnuSearch;
class GnutellaDownloads;
class GnutellaRouter;
class HostCache;
class NodeManager;
class SearchCriteria;
class SearchHandle;
class SharedFileIndex;
struct SearchHit;
class UploadList;

class CGnuDoc : public HostChecks {
 public:
  // `baseDirectory` ends with a path separator; every file of the P2P side lives there. Without a
  // loop nothing is opened on the network until AttachLoop.
  explicit CGnuDoc(std::string baseDirectory, EventLoop* loop = nullptr);
  // Saves "P2pConfig.ini" and the host files, then stops everything.
  ~CGnuDoc() override;
  CGnuDoc(const CGnuDoc&) = delete;
  CGnuDoc& operator=(const CGnuDoc&) = delete;

  // Gives a controller made without a loop the window thread's loop; the node manager then opens
  // its listening socket. Ignored when it has one.
  void AttachLoop(EventLoop& loop);

  // Once a second: host cache, node housekeeping, nodes, downloads, uploads, share.
  void Tick();

  void SetTransferLimits(int maximumDownloads, int maximumUploads);
  // Where finished files go. The session's torrents ask for it whenever one is made or started;
  // those already open hear of a change from the caller (TorrentList::SetDownloadDirectory).
  void SetTorrentDownloadPath(const std::string& path);
  void SetDownloadPath(const std::string& path);
  void SetAnnouncedAddress(const std::string& address, const std::string& port);
  // SOCKS choices (codes 1 and 2) stay SOCKS: the socket layer speaks SOCKS5 to them.
  void SetProxyChoice(int code, const std::string& host, int port, const std::string& user,
                      const std::string& password);
  // The three calls that change the shared directories write "P2pConfig.ini" at once.
  void AddSharedDirectory(const std::string& path);
  // The options page's rows (first column each); MaxReplies becomes 10, SendOnlyAvail on.
  void ReplaceSharedDirectories(const std::vector<std::string>& rows);
  // Drops the shared directory whose path is the path of `rowText` (an options-page row, with or
  // without ", Recursive"); no rescan is started. False when no such directory was shared.
  bool RemoveSharedDirectoriesIn(const std::string& rowText);
  // Writes "P2pConfig.ini" with the shared directories of now; false when it cannot be written.
  bool SaveConfig();

  // A new search with a query of its own (a fresh GUID), even when another search has the same
  // text. Its accepted results go to `sink` (window thread). Extension strings (such as
  // "urn:sha1:...") go out after the text. The router hands it the hits of its GUIDs until the
  // handle is closed; its results stay for the downloads until the controller goes.
  std::unique_ptr<SearchHandle> StartSearch(const std::string& text, const SearchCriteria& criteria,
                                            std::function<void(const SearchHit&)> sink = {},
                                            const std::vector<std::string>& extensions = {});
  // Sends the query again under a fresh GUID and starts a stopped search again; a closed one is
  // left alone.
  void RepeatSearch(SearchHandle& search);

  int ConnectedNodeCount() const;
  // True while fewer than 20 connections are being set up (nodes connecting, uploads pushing).
  bool CanOpenConnection() const;
  // The thread that writes finished files and moves them into the library (the torrents' too);
  // null before AttachLoop (that work then runs at once on the caller's thread).
  DiskWorker* Disk() { return disk_.get(); }
  // The Gnutella downloads (made from search results, resumed from their state files).
  GnutellaDownloads& Downloads() { return *downloads_; }

  bool IsNotSelf(const std::string& host, int port) const override;
  bool IsHostAllowed(uint32_t address) const override;
  bool IsHostBlocked(uint32_t address) const override;

  const std::string& BaseDirectory() const { return baseDirectory_; }
  const std::string& DownloadDirectory() const { return downloadDirectory_; }
  const std::string& DownloadPath() const { return config_->downloadPath; }
  int MaximumDownloads() const { return config_->maxDownloads; }
  int MaximumUploads() const { return config_->maxUploads; }
  uint32_t ForcedAddress() const { return config_->forcedAddress; }  // network byte order
  int ForcedPort() const { return config_->forcedPort; }
  ProxyCode GetProxyCode() const { return proxy_; }
  int ProxyCodeValue() const { return proxy_.code; }
  const std::string& ProxyHost() const { return proxy_.host; }
  int ProxyPort() const { return proxy_.port; }
  const std::string& ProxyUser() const { return proxy_.user; }
  const std::string& ProxyPassword() const { return proxy_.password; }

  P2pConfig& Config() { return *config_; }
  const P2pConfig& Config() const { return *config_; }
  HostCache& Hosts() { return *hostCache_; }
  const HostCache& Hosts() const { return *hostCache_; }
  NodeManager& Nodes() { return *nodeManager_; }
  const NodeManager& Nodes() const { return *nodeManager_; }
  SharedFileIndex& Share() { return *share_; }
  UploadList& Uploads() { return *uploads_; }
  GnutellaRouter& Router() { return *router_; }

  // Set when something in the partial-download folder was created, renamed or removed.
  bool PartialFolderChanged() const { return partialFolderChanged_.load(); }
  void SetPartialFolderChanged(bool changed) { partialFolderChanged_ = changed; }

  const std::string& NetworkName() const { return networkName_; }
  bool Firewalled() const { return firewalled_; }
  void SetFirewalled(bool firewalled) { firewalled_ = firewalled; }
  bool HaveUploaded() const { return haveUploaded_; }
  void SetHaveUploaded() { haveUploaded_ = true; }
  uint32_t HighestUploadSpeed() const { return highestUploadSpeed_; }
  void RaiseHighestUploadSpeed(uint32_t kilobits) {
    highestUploadSpeed_ = std::max(highestUploadSpeed_, kilobits);
  }
  // Every upload slot is taken.
  bool UploadsBusy() const;
  uint32_t HighestReceiveRate() const { return highestReceiveRate_; }

  std::mutex& SearchLock() { return searchLock_; }
  // Under SearchLock().
  const std::vector<std::shared_ptr<GnuSearch>>& Searches() const { return searches_; }

 private:
  void SendSearchQuery(const std::shared_ptr<GnuSearch>& search,
                       const std::vector<std::string>& extensions);
  void DownloadStep();

  std::string downloadDirectory_;
  ProxyCode proxy_;
  std::unique_ptr<SharedFileIndex> share_;
  std::unique_ptr<P2pConfig> config_;
  std::unique_ptr<HostCache> hostCache_;
  std::unique_ptr<NodeManager> nodeManager_;
  std::unique_ptr<GnutellaRouter> router_;
  std::unique_ptr<GnutellaDownloads> downloads_;
  std::unique_ptr<UploadList> uploads_;
  std::unique_ptr<DiskWorker> disk_;  // before what queues jobs on it
  std::atomic<bool> partialFolderChanged_{false};
  const std::string baseDirectory_;
  bool handshake06_ = true;
  std::string networkName_;
  bool firewalled_ = true;
  bool haveUploaded_ = false;
  uint32_t highestUploadSpeed_ = 0;  // kilobits per second
  uint32_t highestReceiveRate_ = 0;  // bytes per second
  std::mutex searchLock_;
  std::vector<std::shared_ptr<GnuSearch>> searches_;
};

}  // namespace mirelune
