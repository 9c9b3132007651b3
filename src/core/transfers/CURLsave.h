// The worker of one running web link (kind 4): fetched here into its partial file and moved
// into the library. (Gnutella and torrent jobs need no thread: the P2P side runs them on the
// window thread and reports to the list.) Reports go to the Transfers list by sent messages;
// the list pauses, resumes and stops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/Worker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class MessageTarget;

struct CURLsaveJob {
  uint32_t job = 0;
  int kind = 0;
  std::string state;  // "start" or "continue"
  std::string name;
  std::filesystem::path partialPath;
  uint32_t sizeKb = 0;
  std::string url;
  std::filesystem::path libraryDirectory;
  ProxyConfig proxy;
  std::chrono::milliseconds poll{1000};  // a move that failed is tried again every ten of these
  // The list file said the complete file was being moved when it was written.
  bool finishing = false;
};

// The state a web link's worker sends (and waits on) before it moves its finished file: the
// list answers 1 once its file records it.
inline constexpr const char* kFinishingState = "finishing";

class CURLsave {
 public:
  // `list` receives the reports.
  CURLsave(CURLsaveJob job, MessageTarget& list);
  // Requests stop and waits for the thread (sends in flight are abandoned).
  ~CURLsave();
  CURLsave(const CURLsave&) = delete;
  CURLsave& operator=(const CURLsave&) = delete;

  void Start() { worker_.Start(); }
  void Pause() { worker_.Pause(); }
  void Resume() { worker_.Resume(); }
  void RequestStop() { worker_.RequestStop(); }
  bool Running() const { return worker_.Running(); }
  bool Paused() const { return worker_.Paused(); }
  const CURLsaveJob& Job() const { return job_; }

  // Read by the list when the worker's final state arrives (written before it is sent).
  const std::string& FinalPath() const { return finalPath_; }
  const std::string& Error() const { return error_; }

 private:
  void Run(Worker& worker);
  std::string WebJob(Worker& worker);
  void Status(const std::string& text);

  CURLsaveJob job_;
  MessageTarget& list_;
  std::string finalPath_;
  std::string error_;
  Worker worker_;  // last: its thread ends before the fields above go
};

}  // namespace mirelune
