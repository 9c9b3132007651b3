// What the Transfers list asks of the P2P side, and what the P2P side tells it of its jobs.
// Every call runs on the window thread. GnuDocTransfers is the real one; tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/bittorrent/TorrentFileInfo.h"
#include "core/bittorrent/TorrentKey.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class DiskWorker;
class EventLoop;
class MessageTarget;

// Something a running Gnutella or torrent job did, as the P2P side reports it.
struct TransferJobEvent {
  enum class Kind {
    kProgress,  // text: the job's progress as the row shows it
    kHosts,     // count: the hosts (or peers) the job is connected to
    kFinished,  // text: the finished file (or folder); "" when the list asks for it itself
    kFailed,    // text: why the job cannot go on
  };
  Kind kind = Kind::kProgress;
  int job = 0;
  std::string text;
  int64_t count = 0;
};

class TransferController {
 public:
  virtual ~TransferController() = default;

  // The Transfers list hears of its jobs here, on `loop`'s thread (the window thread); a job's
  // end comes on a later turn of the loop than the P2P call that ended it, never from inside
  // one. While it is set, the reports of the jobs started go to it rather than to the window
  // given at their start. An empty function lets go.
  using JobEvents = std::function<void(const TransferJobEvent&)>;
  virtual void SubscribeJobs(EventLoop& /*loop*/, JobEvents /*events*/) {}

  // Gnutella jobs. A download's file name, hash (may be empty) and size in kilobytes as the row
  // shows them.
  // Before its turn: records what the running search knows of the file (its hosts) in the
  // download's state file, so that the job can start after the search has gone. False when
  // nothing could be recorded.
  virtual bool PrepareDownload(const std::string& name, const std::string& hash, uint32_t sizeKb,
                               int job) = 0;
  // Starts the download (from its state file, else from a running search's results); reports
  // go to the subscription (else to window) under job. False when neither knows the file.
  virtual bool StartDownload(MessageTarget* window, const std::string& name,
                             const std::string& hash, uint32_t sizeKb, int job) = 0;
  // The finished file of this job's download once it is complete; nullopt while it runs;
  // "" when there is no such download.
  virtual std::optional<std::string> FinishedFileOf(int job) = 0;
  // The partial file of this job's download, or "".
  virtual std::string PartialPathOf(int job) = 0;
  // Stops the download and forgets it; its files stay for a later start.
  virtual bool PauseDownload(int job) = 0;
  // Stops the download, forgets it and deletes its partial, chunk and state files (never a
  // finished file).
  virtual bool CancelDownload(int job) = 0;
  // The partial and state files of a download of this file that is not running (a waiting or
  // failed job being cancelled). False when there were none.
  virtual bool DeleteDownloadFiles(const std::string& /*name*/, const std::string& /*hash*/,
                                   uint32_t /*sizeKb*/) {
    return false;
  }
  // The download sends its query again to every connected node.
  virtual bool ReSearchDownload(int job) = 0;
  virtual int ConnectedNodeCount() = 0;

  // Torrent jobs, by their job number and info hash (the name the row shows is only a label, and
  // finds only a job written before its hash was kept).
  struct OpenedTorrent {
    bool accepted = false;
    std::string name;
    uint32_t sizeKb = 0;
    std::string infoHash = {};  // 40 hex digits, or ""; may be left out of an initializer
    std::string error = {};     // why it was refused, when it says
  };
  virtual OpenedTorrent OpenTorrent(const std::string& torrentFile) = 0;
  virtual bool ResumeTorrent(const TorrentKey& key, MessageTarget* window) = 0;
  virtual bool StopTorrent(const TorrentKey& key) = 0;
  virtual bool RemoveTorrent(const TorrentKey& key) = 0;
  // A torrent job is complete: a torrent that seeds goes on until its seed limits; any other is
  // removed (its store files go, the finished files stay).
  virtual bool FinishTorrent(const TorrentKey& key) { return RemoveTorrent(key); }

  // Magnet links. Opening only checks the link (nothing is fetched before the job's turn):
  // accepted with the torrent's display name, or refused with why.
  struct OpenedMagnet {
    bool accepted = false;
    std::string name;
    std::string error;
    std::string infoHash = {};  // 40 hex digits, or ""; may be left out of an initializer
  };
  virtual OpenedMagnet OpenMagnet(const std::string& /*uri*/) {
    return {false, {}, "No BitTorrent side"};
  }
  // Starts the job of a magnet link: its torrent when the metadata came before (in this run or
  // an earlier one), otherwise the metadata fetch. Reports go to window under job.
  virtual bool StartMagnet(int /*job*/, const std::string& /*name*/, const std::string& /*uri*/,
                           MessageTarget* /*window*/) {
    return false;
  }
  // What a torrent job shows beyond its progress and host count.
  struct TorrentFigures {
    uint64_t uploaded = 0;
    double ratio = 0;
    size_t peersIn = 0;
    size_t peersOut = 0;
    uint32_t sizeKb = 0;  // 0 while unknown (a magnet link before its metadata)
    // "fetching metadata (got/total)", "seeding", "failed: why", or "" (the progress says all).
    std::string state;
    bool failed = false;  // the job cannot go on
    bool seeding = false;
    std::string infoHash;  // 40 hex digits once the metadata is known, else ""
  };
  // nullopt when the P2P side has no torrent (nor magnet link) of this job.
  virtual std::optional<TorrentFigures> TorrentFiguresOf(int /*job*/) { return std::nullopt; }
  // The files of a torrent job (empty: none known) and the choice of which are fetched.
  virtual std::vector<TorrentFileInfo> TorrentFilesOf(int /*job*/) { return {}; }
  virtual bool SetTorrentFileWanted(int /*job*/, size_t /*file*/, bool /*wanted*/) {
    return false;
  }

  // What a Gnutella or torrent job holds of its file and the whole length (0 while unknown);
  // nullopt when the P2P side has nothing running for the job.
  struct TransferBytes {
    uint64_t done = 0;
    uint64_t total = 0;
  };
  virtual std::optional<TransferBytes> BytesOf(int /*job*/) { return std::nullopt; }

  // What a finished torrent job opens (its file, or the folder its files went into); "" when
  // nothing of it is written.
  virtual std::string FinishedTorrentPath(int /*job*/) { return {}; }
  // Wants or skips a file of a torrent opened but not started yet; false when there is no such
  // torrent or file, or the torrent has a single file.
  virtual bool SetOpenedTorrentFileWanted(const TorrentKey& /*key*/, size_t /*file*/,
                                          bool /*wanted*/) {
    return false;
  }
  // Jobs the P2P side starts on its own (a console's torrent, a download without a job) take
  // their numbers from `next`, the Transfers list's counter; an empty function lets go of it.
  virtual void UseJobNumbers(std::function<int()> /*next*/) {}

  // The thread long disk work of the list goes to (preview copies); null: such work runs at once
  // on the window thread.
  virtual DiskWorker* Disk() { return nullptr; }

  // The hosts of a Gnutella job's download or a torrent's peers.
  virtual std::vector<HostRecord> GetTransferHosts(int job) = 0;
  // The proxy web links go through.
  virtual ProxyConfig WebProxy() = 0;
};

}  // namespace mirelune
