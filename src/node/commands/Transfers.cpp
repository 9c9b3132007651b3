// The Transfers list: its jobs of every kind and what the Transfers tab does to them.
#include <memory>
#include <optional>

#include "core/gnutella/wire/GnuText.h"
#include "core/search/SearchHitList.h"
#include "core/transfers/TransferJobList.h"
#include "core/transfers/WebDownload.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// Maps console commands onto the TransferJobList, whose operations work on rows while the user
// types job numbers. TransfersEntries wraps most handlers in WithList, which supplies the list or
// answers that there is none. Commands on one job pass through OnJob as well, which looks up the
// row and turns a false result into an error. Preview is the exception in timing, since its reply
// may be completed after the handler has returned. ResumeDownload is entered without the wrapper
// and tests the list itself.
const char* JobState(const TransferRow& row) {
  // Paused is tested first, so a paused row never shows as running, completed or failed. What
  // matches nothing is waiting.
  if (row.paused) return "paused";
  if (row.Running()) return "running";
  if (row.Completed()) return "completed";
  return row.Failed() ? "failed" : "waiting";
}

// A handler that needs the Transfers list.
template <Reply (*F)(Context&, TransferJobList&, const Args&)>
Reply WithList(Context& c, const Args& a) {
  // F is a template argument, so WithList<Get> is an ordinary function with the signature the
  // command table takes, and F can rely on a list that exists.
  if (c.transfers == nullptr) return Reply::Error("no Transfers list");
  return F(c, *c.transfers, a);
}

// The row of "COMMAND JOB", or -1.
int JobRow(TransferJobList& list, const Args& a) {
  // Job 0 is valid, so only -1 means bad input. It is caught before the cast, which would turn it
  // into a huge job number.
  const long job = a.words.size() == 1 ? ParseNumber(a.words[0], 0, 1 << 30) : -1;
  return job < 0 ? -1 : list.RowOfJob(static_cast<uint32_t>(job));
}

// A command on one job: false from `act` when it does not apply to the job now.
template <bool (*Act)(Context&, TransferJobList&, int, Reply&)>
Reply OnJob(Context& c, TransferJobList& list, const Args& a) {
  const int row = JobRow(list, a);
  if (row < 0) return Reply::Usage("(a job that jobs lists)");
  Reply r;
  // Records that Act has already added stay in the reply beside the error.
  if (!Act(c, list, row, r)) r.error = a.name + " does not apply to that job now";
  return r;
}

bool Pause(Context&, TransferJobList& list, int row, Reply&) { return list.Pause(row); }
bool Resume(Context&, TransferJobList& list, int row, Reply&) { return list.Resume(row); }
bool Cancel(Context&, TransferJobList& list, int row, Reply&) {
  // The result of Cancel is not consulted, so once the row is found this command never reports
  // that it does not apply.
  list.Cancel({row});
  return true;
}
bool FindMore(Context&, TransferJobList& list, int row, Reply&) {
  return list.FindMoreResource(row);
}
Reply PreviewReply(const std::filesystem::path& library, const std::string& name) {
  Reply r;
  // An empty name is how the list reports that the copy failed.
  if (name.empty()) return Reply::Error("the preview copy could not be made");
  r.Add({"preview", (library / name).string()});
  return r;
}
// The copy is made away from the loop: the reply comes once it is there.
bool Preview(Context&, TransferJobList& list, int row, Reply& r) {
  struct Wait {
    std::optional<std::string> name;  // the copy was over before Preview returned
    std::function<void(Reply)> finish;
  };
  // The callback and the awaited closure both outlive this function, so they share ownership of
  // the Wait. It covers two orders: if the copy ends before `finish` is set, its name is stored;
  // if later, `finish` is called with the reply.
  auto wait = std::make_shared<Wait>();
  const std::filesystem::path library = list.Paths().libraryDirectory;
  const bool started = list.Preview(row, [wait, library](const std::string& name) {
    if (wait->finish)
      wait->finish(PreviewReply(library, name));
    else
      wait->name = name;
  });
  // False means that no copy was started, and OnJob then answers with its error.
  if (!started) return false;
  // The callback has already run inside list.Preview, so the reply is complete now and `awaited`
  // stays unset.
  if (wait->name) {
    r = PreviewReply(library, *wait->name);
    return true;
  }
  r.awaited = [wait](std::function<void(Reply)> finish) { wait->finish = std::move(finish); };
  return true;
}
bool JobHosts(Context&, TransferJobList& list, int row, Reply& r) {
  // HostsOf takes the job number, not the row, hence the step through Row(row).job.
  for (const HostRecord& h : list.HostsOf(list.Row(row).job)) {
    // A host in another state gets an empty field, not a missing one, so the client is still the
    // fifth field.
    const char* status = h.status == HostRecord::kDownloading ? "downloading..."
                         : h.status == HostRecord::kTrying    ? "trying..."
                                                              : "";
    r.Add({h.address, std::to_string(h.sizeKb), std::to_string(h.speed), status,
           Printable(h.client)});
  }
  return true;
}

Reply Jobs(Context&, TransferJobList& list, const Args&) {
  Reply r;
  // The kind is printed as its number. The casts below print both rates as whole numbers.
  for (const TransferRow& row : list.Rows())
    // Then bytes per second received and sent, seconds left (-1: unknown), bytes uploaded over
    // every run and a torrent's info hash.
    r.Add({std::to_string(row.job), std::to_string(row.kind), Printable(row.name),
           std::to_string(row.sizeKb), row.progress, Printable(row.hosts), JobState(row),
           row.finalPath, std::to_string(static_cast<uint64_t>(row.downRate)),
           std::to_string(static_cast<uint64_t>(row.upRate)), std::to_string(row.secondsLeft),
           std::to_string(row.uploaded), row.infoHash});
  return r;
}

Reply Get(Context&, TransferJobList& list, const Args& a) {
  // With any count but one word, parts is empty and the test below returns before a.words[0] is
  // read again.
  const std::optional<UrlParts> parts = a.words.size() == 1 ? SplitUrl(a.words[0]) : std::nullopt;
  const std::string lower = a.words.size() == 1 ? ToLower(a.words[0]) : "";
  if (!parts || parts->fileName.empty() ||
      (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0))
    return Reply::Usage("(http:// or https:// ending in a file name)");
  SearchHit hit;
  hit.kind = SearchHit::kWebLink;
  // The job's name is the file's name on disk.
  hit.name = WebLinkName(a.words[0]);
  hit.location = a.words[0];
  return Reply().Add({"job", std::to_string(list.Add(hit))});
}

Reply PauseAll(Context&, TransferJobList& list, const Args&) {
  list.PauseAll();
  return {};
}
Reply ResumeAll(Context&, TransferJobList& list, const Args&) {
  list.ResumeAll();
  return {};
}
Reply ClearCompleted(Context&, TransferJobList& list, const Args&) {
  list.ClearCompleted();
  return {};
}

Reply MaxJobs(Context&, TransferJobList& list, const Args& a) {
  // Unlike maxuploads, 0 is out of range here and gives the usage error.
  const long n = a.words.size() == 1 ? ParseNumber(a.words[0], 1, 1000) : -1;
  if (n < 0) return Reply::Usage("(1 to 1000 jobs at once)");
  list.SetThreadsDownload(static_cast<int>(n));
  return {};
}

// opentorrent PATH: the rest of the line, which may hold spaces.
Reply OpenTorrent(Context&, TransferJobList& list, const Args& a) {
  // The count is taken before opening, because a new row is expected at the end: with three rows,
  // 0 to 2, the new job is Row(3).
  const int before = list.Count();
  // An empty path is refused before OpenTorrents is called, and a result of 0 means nothing was
  // added, so Row(before) is read only after an addition.
  if (a.rest.empty() || list.OpenTorrents({a.rest}) == 0)
    return Reply::Usage("(a torrent file the list does not hold yet)");
  return Reply().Add({"job", std::to_string(list.Row(before).job)});
}

// A download known only by its state file becomes a job of the list.
Reply ResumeDownload(Context& c, const Args& a) {
  // Empty input and a missing list get the same usage reply. This handler needs its own null test
  // because the table enters it without WithList.
  if (a.rest.empty() || c.transfers == nullptr) return Reply::Usage();
  SearchHit hit;
  hit.kind = SearchHit::kGnutella;
  hit.name = a.rest;
  return Reply().Add({"download", std::to_string(c.transfers->Add(hit))});
}

}  // namespace

// The handlers are composed here: WithList<OnJob<Pause>> checks the list, finds the row, then
// pauses it. An action on one job needs both wrappers, one on the whole list only WithList.
// canceldownload and canceljob share one handler.
std::vector<Command> TransfersEntries() {
  return {
      {"get", "URL", "a web-link job", WithList<Get>},
      {"jobs", "",
       "per job: job kind name sizeKB progress hosts state file down/s up/s secondsLeft uploaded "
       "infohash",
       WithList<Jobs>},
      {"pausejob", "JOB", "holds a job", WithList<OnJob<Pause>>},
      {"resumejob", "JOB", "lets a held job go on", WithList<OnJob<Resume>>},
      {"canceljob", "JOB", "removes a job with its partial files", WithList<OnJob<Cancel>>},
      {"canceldownload", "JOB", "as canceljob", WithList<OnJob<Cancel>>},
      {"pauseall", "", "holds every job", WithList<PauseAll>},
      {"resumeall", "", "lets every job go on", WithList<ResumeAll>},
      {"clearcompleted", "", "the completed jobs leave the list", WithList<ClearCompleted>},
      {"findmore", "JOB", "a running Gnutella job searches its file again",
       WithList<OnJob<FindMore>>},
      {"jobhosts", "JOB", "per host of a job: address sizeKB bytes/s state client",
       WithList<OnJob<JobHosts>>},
      {"preview", "JOB", "a copy of what a media job has so far", WithList<OnJob<Preview>>},
      {"opentorrent", "PATH", "a torrent file becomes a job", WithList<OpenTorrent>},
      {"maxjobs", "N", "at most N jobs run at once", WithList<MaxJobs>},
      {"resumedownload", "NAME", "a job for a download known by its state file", ResumeDownload},
  };
}

}  // namespace mirelune::node
