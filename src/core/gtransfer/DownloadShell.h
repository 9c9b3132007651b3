// One file fetched from the Gnutella network: the hosts that offer it, the connections to them,
// the piece plan that divides the file and verifies every joint, the reports to the Transfers
// list, the re-searches, the state file that lets it survive a restart, and the move of the
// finished file into the download directory. Window thread only, driven by the controller's tick;
// the copies of merges and the move go to the disk worker.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/gnutella/share/AltLocation.h"
#include "core/gnutella/wire/Guid.h"
#include "core/gtransfer/ChunkPlan.h"
#include "core/gtransfer/DownloadState.h"
#include "core/search/DownloadHost.h"

namespace mirelune {

class CGnuDoc;
class DownloadConnection;
class MessageTarget;
struct ReceivedQueryHit;
struct ResultGroup;

// A host of a download: the search result it came from and what the download learnt of it.
struct ShellHost {
  DownloadHost result;
  int64_t measuredSpeed = 0;  // bytes per second of its last connection
  std::string log;            // request and response headers
  std::string error;          // of its last connection
  int retryWait = 0;          // seconds before it may be tried again
  int attempts = 0;
  int timeouts = 0;     // time-outs since its last good answer
  std::string queueId;  // our place in its upload queue ("X-Queued"), or empty
  bool fresh = true;
  bool retryAllowed = false;
  bool bad = false;           // sent data that failed a joint: never again
};

class DownloadShell : public ChunkPlanOwner {
 public:
  static constexpr int kRetryWait = 30;
  static constexpr int kMaxRetryWait = 900;
  // The wait before a host is tried again after its n-th time-out in a row: 30 s, doubling.
  static int BackoffWait(int timeouts) {
    return timeouts <= 1 ? kRetryWait
                         : std::min(kMaxRetryWait, kRetryWait << std::min(timeouts - 1, 5));
  }
  static constexpr size_t kMaxAltLocations = 25;
  static constexpr int kMoveRetryTicks = 10;  // seconds between tries to move a whole file
  static constexpr const char* kPartialFolder = "TempDirctory";
  static constexpr const char* kChunkFolder = "Chunks";

  DownloadShell(CGnuDoc& doc, MessageTarget* window, int id);
  ~DownloadShell() override;
  DownloadShell(const DownloadShell&) = delete;
  DownloadShell& operator=(const DownloadShell&) = delete;

  // A download of the group's file; `searchText` and `searchGuid` are the search that found it.
  static std::unique_ptr<DownloadShell> FromGroup(CGnuDoc& doc, MessageTarget* window, int id,
                                                  const ResultGroup& group,
                                                  const std::string& searchText,
                                                  const Guid& searchGuid);
  // A download read back from its state file "<partial folder>/<name>.nfo"; null when there is
  // none or it cannot be used. With `sha1` set, only a state file of that hash is used (two
  // files may share a name).
  static std::unique_ptr<DownloadShell> LoadBackup(CGnuDoc& doc, MessageTarget* window, int id,
                                                   const std::string& name,
                                                   const std::string& sha1 = {});
  static std::filesystem::path PartialFolder(const CGnuDoc& doc);

  void AddHost(const DownloadHost& host);
  void Tick();
  // A download waiting for a slot starts when fewer than the maximum are active.
  void Activate(int activeDownloads);
  // A new download starts its first connection at once instead of at the next tick.
  void StartNow(int activeDownloads);
  // Whether a hit with this GUID answers one of this download's re-searches.
  bool OwnsGuid(const Guid& guid) const;
  // Stops everything; the files stay for a later resume.
  void Cancel();
  // Cancelled, and the partial file, the chunk files and the state file deleted (a finished
  // file is never touched).
  void DeleteFiles();
  // A hit for this download's re-search: matching results (size and SHA1) become hosts.
  void OnReSearchHit(const ReceivedQueryHit& hit);
  // A host answered our push: true when one of this download's hosts matches and a connection
  // took the handle.
  bool TakeGiv(int handle, uint32_t fileIndex, const Guid& servent, const std::string& lowerName,
               const std::string& givText);
  // Sends the re-search now (to every connected node).
  void SendReQuery();

  // For the connections.
  ChunkPlan& Plan() { return plan_; }
  std::vector<RangeHolder*> Holders() const;
  ShellHost* FindHost(uint32_t address, uint16_t port);
  CGnuDoc& Doc() const { return doc_; }
  const std::string& Sha1() const { return sha1_; }
  int64_t FileLength() const { return fileLength_; }
  void AddAltLocation(const AltLocation& location);
  // An "Alt-Location" header value: its items become locations and hosts.
  void AddAltLocations(const std::string& headerValue);
  // Up to five of the alternate locations in text form, none of `address`.
  std::vector<std::string> AltLocationTexts(uint32_t address) const;
  // A connection closed (its range full, its host gone): its share is merged and a file that
  // is whole now completes on the loop's next turn, not at the tick.
  void ConnectionClosed();

  // ChunkPlanOwner
  void MarkAddressBad(uint32_t address) override;
  void FileComplete() override;
  // The disk worker's copy of a merge is counted: merging goes on at the loop's next turn.
  void MergeDone() override { ConnectionClosed(); }

  int Id() const { return id_; }
  const std::string& Name() const { return name_; }
  bool Active() const { return active_; }
  bool Dead() const { return dead_; }
  bool Finished() const { return finished_; }
  // Whole but not yet in the library (a full disk, a folder not writable): tried again on the
  // ticks, and after a restart, until it moves.
  bool MovePending() const { return movePending_; }
  // The disk worker is moving the finished file into the library.
  bool Moving() const { return moving_; }
  // Read back with no partial file: the disk worker looks in the library for the finished file
  // (a stop right after the move leaves its state file). Nothing starts until it is known; found,
  // the download is finished there, otherwise it goes on as any other.
  bool CheckingLibrary() const { return checkingLibrary_; }
  int64_t BytesDone() const { return plan_.BytesDone(); }
  const std::vector<ShellHost>& Hosts() const { return hosts_; }
  const std::filesystem::path& FinalPath() const { return finalPath_; }
  const std::string& StatusText() const { return statusText_; }
  const Guid& SearchGuid() const { return searchGuid_; }
  std::vector<HostRecord> HostRecords() const;
  size_t ConnectionCount() const { return connections_.size(); }
  size_t ConnectingCount() const;
  // Bytes per second over the connections' windows.
  double ReceiveRate() const;
  // Writes the state file now (at exit, for a download not finished).
  void SaveState() {
    FinishLibraryCheck();
    FinishMove();
    WriteBackup();
  }

 private:
  bool SetUpFiles();
  void Report();
  void StartConnections();
  void ReSearchStep();
  // Drops the closed connections, merging what they brought (which may complete the file).
  void RemoveClosedConnections();
  void WriteBackup();
  // Moves the finished file into the library on the disk worker (at once without one); Moved
  // takes the result on the loop's thread.
  void MoveToLibrary();
  void Moved(const std::filesystem::path& directory, const std::filesystem::path& to,
             const std::string& reason);
  // Waits for a move under way and takes its result.
  void FinishMove();
  // Looks on the disk worker (at once without one) for the finished file in the library.
  void LookInLibrary(const std::filesystem::path& statePath);
  // Gives up a look in the library under way (it is made again at the next resume).
  void FinishLibraryCheck();
  DownloadState ToState() const;
  void SendStatus(const std::string& text);
  std::filesystem::path StatePath() const;

  CGnuDoc& doc_;
  MessageTarget* window_;
  const int id_;
  std::string name_;
  std::string search_;
  Guid searchGuid_{};
  std::vector<Guid> reSearchGuids_;
  std::string sha1_;
  std::string bitprint_;
  int64_t fileLength_ = 0;
  uint32_t avgSpeed_ = 0;
  std::string partialName_;
  std::filesystem::path finalPath_;
  bool active_ = false;
  bool dead_ = false;
  bool finished_ = false;
  bool movePending_ = false;
  bool moving_ = false;  // the disk worker moves the finished file
  uint64_t moveJob_ = 0;
  bool checkingLibrary_ = false;
  uint64_t checkJob_ = 0;
  std::shared_ptr<std::atomic<bool>> checkAbandon_;
  int moveRetryIn_ = 0;  // ticks
  std::vector<ShellHost> hosts_;
  std::vector<std::unique_ptr<DownloadConnection>> connections_;
  std::vector<AltLocation> altLocations_;
  ChunkPlan plan_;
  int ticks_ = 0;
  int reportPhase_ = 0;
  bool reportNow_ = true;
  size_t rotating_ = 0;
  bool dirty_ = true;
  bool reSearchPending_ = false;
  std::string statusText_;
  // Held while this download lives: a posted settle runs only while it does.
  struct Alive {
    bool settlePosted = false;
  };
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace mirelune
