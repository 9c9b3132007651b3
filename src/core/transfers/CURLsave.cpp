#include "core/transfers/CURLsave.h"

#include <cerrno>
#include <cstring>

#include "core/app/MessageTarget.h"
#include "core/app/Messages.h"
#include "core/gtransfer/FinishedFileMove.h"
#include "core/transfers/WebDownload.h"

namespace mirelune {

CURLsave::CURLsave(CURLsaveJob job, MessageTarget& list)
    : job_(std::move(job)),
      list_(list),
      worker_("transfer " + std::to_string(job_.job), [this](Worker& w) { Run(w); }) {}

CURLsave::~CURLsave() {
  // The request has to come before the join: a torrent job polls until it is stopped or fails, so
  // joining first could wait forever.
  worker_.RequestStop();
  worker_.Join();
}

void CURLsave::Status(const std::string& text) {
  list_.Send(MakeDownloadStatus(job_.job, text));
}

void CURLsave::Run(Worker& worker) {
  Status("start...");
  if (job_.kind != 4) return;  // kinds 0 to 3 have nothing to do
  const std::string result = WebJob(worker);
  if (worker.StopRequested() || result.empty()) return;
  list_.Send(MakeDownloadState(job_.job, result));
}

std::string CURLsave::WebJob(Worker& worker) {
  WebDownloadJob web;
  web.url = job_.url;
  web.partialPath = job_.partialPath;
  web.sizeKb = job_.sizeKb;
  web.proxy = job_.proxy;
  const WebDownloadResult r = WebDownload(web, [this](const std::string& text) { Status(text); });
  if (!r.ok) {
    error_ = r.error;
    return "false";
  }
  // The list file records the move before it happens: a crash during or right after it must
  // not fetch the file again.
  if (list_.Send(MakeDownloadState(job_.job, kFinishingState)) != 1 && worker_.StopRequested())
    return {};
  // A full disk or a folder not writable keeps the whole file where it is: the move is tried
  // again every ten polls until it goes (or the job is stopped; it then resumes complete).
  std::filesystem::path to;
  while ((to = MoveWithoutReplacing(job_.partialPath, job_.libraryDirectory, job_.name)).empty()) {
    Status("Cannot move into " + job_.libraryDirectory.string() + ": " + std::strerror(errno) +
           " (trying again)");
    if (!worker.Sleep(job_.poll * 10)) return {};
  }
  finalPath_ = to.string();
  return "done";
}

}  // namespace mirelune
