/*
 * Two loops on their own threads that read the transfer rows and answer with state messages to the
 * list. The starter first sends "continue" for rows left in that state, then in each round picks
 * the first row with empty progress and sends "start" if there is room. The finisher sends "done"
 * for rows marked "over". Neither loop changes a row itself, and both end when a call on the
 * loop's thread brings no answer.
 */
#include "core/transfers/DownloadSchedulers.h"

#include "core/app/MessageTarget.h"
#include "core/app/Messages.h"
#include "core/transfers/TransferJobList.h"

namespace mirelune {

CDownloadThread::CDownloadThread(TransferJobList& list, EventLoop& loop)
    : list_(list), loop_(loop), worker_("job starter", [this](Worker& w) { Run(w); }) {}

CDownloadThread::~CDownloadThread() { Stop(); }

void CDownloadThread::Stop() {
  worker_.RequestStop();
  worker_.Join();
}

void CDownloadThread::Run(Worker& worker) {
  TransferJobList& list = list_;
  // Copied once, so a running loop keeps these pauses even if the list's timing changes later.
  const TransferTiming timing = list.timing_;
  // Jobs that were running at the last exit go on first.
  const auto first = CallOnLoop(loop_, [&list] { return list.SchedulerRows(); });
  if (!first) return;
  for (const auto& row : *first) {
    if (!worker.PausePoint()) return;
    if (row.progress == "continue") list.Send(MakeDownloadState(row.job, "continue"));
  }
  while (worker.PausePoint()) {
    struct Pick {
      bool found = false;
      uint32_t job = 0;
      bool room = false;
    };
    // The row and the room are read in one call, so both describe the same moment. With a limit of
    // 3, two running workers leave room and three do not.
    const auto pick = CallOnLoop(loop_, [&list] {
      Pick p;
      for (const TransferRow& row : list.Rows()) {
        if (!row.progress.empty()) continue;
        p.found = true;
        p.job = row.job;
        break;
      }
      p.room = list.RunningWorkers() < list.ThreadsDownload();
      return p;
    });
    if (!pick) return;
    if (!pick->found) {
      if (!worker.Sleep(timing.idle)) return;
      continue;
    }
    // Without room nothing is sent, and the search for a waiting row begins again after the pause.
    if (pick->room) list.Send(MakeDownloadState(pick->job, "start"));
    if (!worker.Sleep(timing.afterStart)) return;
  }
}

CDownloadThread_pre::CDownloadThread_pre(TransferJobList& list, EventLoop& loop)
    : list_(list), loop_(loop), worker_("job finisher", [this](Worker& w) { Run(w); }) {}

CDownloadThread_pre::~CDownloadThread_pre() { Stop(); }

void CDownloadThread_pre::Stop() {
  worker_.RequestStop();
  worker_.Join();
}

void CDownloadThread_pre::Run(Worker& worker) {
  TransferJobList& list = list_;
  const TransferTiming timing = list.timing_;
  while (worker.PausePoint()) {
    const auto rows = CallOnLoop(loop_, [&list] { return list.SchedulerRows(); });
    if (!rows) return;
    for (const auto& row : *rows) {
      // The P2P side marks a complete job "over"; the list then finishes it.
      if (row.progress != "over") continue;
      list.Send(MakeDownloadState(row.job, "done"));
      if (!worker.Sleep(timing.perRow)) return;
    }
    if (!worker.Sleep(timing.idle)) return;
  }
}

}  // namespace mirelune
