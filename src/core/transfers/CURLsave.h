// The worker of one running transfer job. A web link (kind 4) is fetched here into its partial
// file and moved into the library; a Gnutella job (kind 5) and a torrent (kind 6) are only
// driven through the P2P side, which does their transfer on the window thread. Reports go to
// the Transfers list by sent messages; the list pauses, resumes and stops it and runs the
// kind's hooks itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/Worker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class EventLoop;
class MessageTarget;
class TransferController;

struct CURLsaveJob {
  uint32_t job = 0;
  int kind = 0;
  std::string state;  // "start", "continue" or, for kind 6, "hash reserve"
  std::string name;
  std::filesystem::path partialPath;  // kind 4
  uint32_t sizeKb = 0;
  std::string url;   // kind 4
  std::string hash;  // kind 5
  std::string infoHash;  // kind 6, once known
  std::filesystem::path libraryDirectory;
  ProxyConfig proxy;
  std::chrono::milliseconds poll{1000};
  // Kinds 4 and 5: the list file said the complete file was being moved when it was written.
  bool finishing = false;
};

// The state a web link's worker sends (and waits on) before it moves its finished file: the
// list answers 1 once its file records it.
inline constexpr const char* kFinishingState = "finishing";

class CURLsave {
 public:
  // `list` receives the reports; `controller` (may be null) is called on `loop`'s thread.
  CURLsave(CURLsaveJob job, MessageTarget& list, TransferController* controller, EventLoop& loop);
  // Requests stop and waits for the thread (sends in flight are abandoned).
  ~CURLsave();
  CURLsave(const CURLsave&) = delete;
  CURLsave& operator=(const CURLsave&) = delete;

  void Start() { worker_.Start(); }
  void Pause() { worker_.Pause(); }
  void Resume() { worker_.Resume(); }
  void RequestStop() { worker_.RequestStop(); }
  // Its P2P side reported the job complete: look for the finished file now.
  void Wake() { worker_.Wake(); }
  bool Running() const { return worker_.Running(); }
  bool Paused() const { return worker_.Paused(); }
  const CURLsaveJob& Job() const { return job_; }

  // Read by the list when the worker's final state arrives (written before it is sent).
  const std::string& FinalPath() const { return finalPath_; }
  const std::string& Error() const { return error_; }

 private:
  void Run(Worker& worker);
  std::string WebJob(Worker& worker);
  std::string P2PJob(Worker& worker);
  std::string TorrentJob(Worker& worker);
  // Runs `start` with the controller on the window thread: false without a controller, nullopt
  // when the worker was stopped while it waited.
  std::optional<bool> StartOnLoop(bool (*start)(TransferController&, MessageTarget&,
                                                const CURLsaveJob&));
  void Status(const std::string& text);

  CURLsaveJob job_;
  MessageTarget& list_;
  TransferController* controller_;
  EventLoop& loop_;
  std::string finalPath_;
  std::string error_;
  Worker worker_;  // last: its thread ends before the fields above go
};

}  // namespace mirelune
