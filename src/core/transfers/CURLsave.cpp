#include "core/transfers/CURLsave.h"

#include <cerrno>
#include <cstring>

#include "core/app/MessageTarget.h"
#include "core/app/Messages.h"
#include "core/gtransfer/FinishedFileMove.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/WebDownload.h"

namespace mirelune {

CURLsave::CURLsave(CURLsaveJob job, MessageTarget& list, TransferController* controller,
                   EventLoop& loop)
    : job_(std::move(job)),
      list_(list),
      controller_(controller),
      loop_(loop),
      worker_("transfer " + std::to_string(job_.job), [this](Worker& w) { Run(w); }) {}

CURLsave::~CURLsave() {
  worker_.RequestStop();
  worker_.Join();
}

void CURLsave::Status(const std::string& text) {
  list_.Send(MakeDownloadStatus(job_.job, text));
}

void CURLsave::Run(Worker& worker) {
  Status("start...");
  std::string result = "start...";
  switch (job_.kind) {
    case 4:
      result = WebJob(worker);
      break;
    case 5:
      result = P2PJob(worker);
      break;
    case 6:
      result = TorrentJob(worker);
      break;
    default:
      return;  // kinds 0 to 3 have nothing to do
  }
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

std::optional<bool> CURLsave::StartOnLoop(bool (*start)(TransferController&, MessageTarget&,
                                                        const CURLsaveJob&)) {
  if (controller_ == nullptr) return false;
  TransferController* controller = controller_;
  MessageTarget* list = &list_;
  const CURLsaveJob job = job_;
  return CallOnLoop(loop_, [controller, list, job, start] { return start(*controller, *list, job); });
}

std::string CURLsave::P2PJob(Worker& worker) {
  const std::optional<bool> started =
      StartOnLoop([](TransferController& c, MessageTarget& list, const CURLsaveJob& job) {
        return c.StartDownload(&list, job.name, job.hash, job.sizeKb, static_cast<int>(job.job));
      });
  if (!started) return {};
  // The download was moving its complete file into the library when the list was written, and
  // its state file is gone: the move was done (its state file goes only after it).
  if (!*started && controller_ != nullptr && job_.finishing) return "done";
  if (!*started) {
    error_ = controller_ == nullptr ? "No P2P network"
                                    : "No source known for this file: search for it again";
    return "false";
  }
  TransferController* controller = controller_;
  const CURLsaveJob job = job_;
  // The download runs on the window thread; look once a while for its finished file.
  while (worker.Sleep(job_.poll)) {
    const auto finished = CallOnLoop(
        loop_, [controller, job] { return controller->FinishedFileOf(static_cast<int>(job.job)); });
    if (!finished) return {};
    if (!finished->has_value()) continue;
    if ((*finished)->empty()) {
      error_ = "The download is gone";
      return "false";
    }
    finalPath_ = **finished;
    return "done";
  }
  return {};
}

std::string CURLsave::TorrentJob(Worker& worker) {
  // A job from a magnet link carries the link: its torrent may have to be fetched first.
  const std::optional<bool> started =
      StartOnLoop([](TransferController& c, MessageTarget& list, const CURLsaveJob& job) {
        const int number = static_cast<int>(job.job);
        return job.url.empty() ? c.ResumeTorrent(TorrentKey{number, job.infoHash, job.name}, &list)
                               : c.StartMagnet(number, job.name, job.url, &list);
      });
  if (!started) return {};
  if (!*started) {
    error_ = controller_ == nullptr ? "No P2P network"
             : job_.url.empty()     ? "The torrent cannot be started"
                                    : "The magnet link cannot be started";
    return "false";
  }
  // The torrent runs on the window thread and reports itself; its end is noticed by the P2P
  // scheduler. Wait here until the list stops this worker, or until the torrent cannot go on
  // (a magnet link whose metadata nobody gives).
  TransferController* controller = controller_;
  const int number = static_cast<int>(job_.job);
  while (worker.Sleep(job_.poll)) {
    const auto figures =
        CallOnLoop(loop_, [controller, number] { return controller->TorrentFiguresOf(number); });
    if (!figures) return {};
    if (figures->has_value() && (*figures)->failed) {
      error_ = (*figures)->state;
      return "false";
    }
  }
  return {};
}

}  // namespace mirelune
