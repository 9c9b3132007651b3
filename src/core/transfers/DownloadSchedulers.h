// The Transfers list's two long-lived scheduler threads. CDownloadThread resumes the jobs that
// were running at the last exit and then starts waiting jobs while fewer than the list's limit
// run; CDownloadThread_pre notices P2P jobs whose side reports them complete ("over"). Both read
// the rows through calls on the window thread and report through sent messages.
#pragma once

#include "core/common/Worker.h"

namespace mirelune {

class EventLoop;
class TransferJobList;

class CDownloadThread {
 public:
  CDownloadThread(TransferJobList& list, EventLoop& loop);
  ~CDownloadThread();  // stops and joins
  void Start() { worker_.Start(); }
  // "Pause All" holds it until "Resume All".
  void Pause() { worker_.Pause(); }
  void Resume() { worker_.Resume(); }
  // A job was added or one ended: look at once instead of after the pause.
  void Wake() { worker_.Wake(); }
  void Stop();

 private:
  void Run(Worker& worker);
  TransferJobList& list_;
  EventLoop& loop_;
  Worker worker_;
};

class CDownloadThread_pre {
 public:
  CDownloadThread_pre(TransferJobList& list, EventLoop& loop);
  ~CDownloadThread_pre();
  void Start() { worker_.Start(); }
  // A job was reported complete: look at once.
  void Wake() { worker_.Wake(); }
  void Stop();

 private:
  void Run(Worker& worker);
  TransferJobList& list_;
  EventLoop& loop_;
  Worker worker_;
};

}  // namespace mirelune
