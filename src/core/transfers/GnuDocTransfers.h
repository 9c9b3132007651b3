// The Transfers list's view of the real engine: the Gnutella controller's downloads by job number
// and the session's torrents by key. Window thread only, as both are.
#pragma once

#include <memory>

#include "core/transfers/TransferController.h"

namespace mirelune {

class CGnuDoc;
class TorrentList;

class GnuDocTransfers : public TransferController {
 public:
  // Both outlive it; without `torrents` (null) every torrent call is refused.
  GnuDocTransfers(CGnuDoc& doc, TorrentList* torrents);
  ~GnuDocTransfers() override;

  void SubscribeJobs(EventLoop& loop, JobEvents events) override;

  bool PrepareDownload(const std::string& name, const std::string& hash, uint32_t sizeKb,
                       int job) override;
  bool StartDownload(MessageTarget* window, const std::string& name, const std::string& hash,
                     uint32_t sizeKb, int job) override;
  std::optional<std::string> FinishedFileOf(int job) override;
  std::string PartialPathOf(int job) override;
  bool PauseDownload(int job) override;
  bool CancelDownload(int job) override;
  bool DeleteDownloadFiles(const std::string& name, const std::string& hash,
                           uint32_t sizeKb) override;
  bool ReSearchDownload(int job) override;
  int ConnectedNodeCount() override;
  OpenedTorrent OpenTorrent(const std::string& torrentFile) override;
  bool ResumeTorrent(const TorrentKey& key, MessageTarget* window) override;
  bool StopTorrent(const TorrentKey& key) override;
  bool RemoveTorrent(const TorrentKey& key) override;
  bool FinishTorrent(const TorrentKey& key) override;
  OpenedMagnet OpenMagnet(const std::string& uri) override;
  bool StartMagnet(int job, const std::string& name, const std::string& uri,
                   MessageTarget* window) override;
  std::optional<TorrentFigures> TorrentFiguresOf(int job) override;
  std::optional<TransferBytes> BytesOf(int job) override;
  std::vector<TorrentFileInfo> TorrentFilesOf(int job) override;
  bool SetTorrentFileWanted(int job, size_t file, bool wanted) override;
  std::string FinishedTorrentPath(int job) override;
  bool SetOpenedTorrentFileWanted(const TorrentKey& key, size_t file, bool wanted) override;
  void UseJobNumbers(std::function<int()> next) override;
  std::vector<HostRecord> GetTransferHosts(int job) override;
  ProxyConfig WebProxy() override;
  DiskWorker* Disk() override;

 private:
  class Relay;
  // Where a job started now reports: the relay to the subscription, else the given window.
  MessageTarget* ReportsTo(MessageTarget* window);

  CGnuDoc& doc_;
  TorrentList* const torrents_;
  std::unique_ptr<Relay> relay_;
  bool subscribed_ = false;
};

}  // namespace mirelune
