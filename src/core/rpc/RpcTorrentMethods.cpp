// torrent-get and the methods that act on jobs: start, stop, remove, verify, reannounce, set.
#include <filesystem>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/rpc/RpcMethods.h"
#include "core/session/EngineSession.h"
#include "core/transfers/TransferJobList.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Turns row numbers into job numbers. Rows can shift when a job is acted on, so callers keep the
// job and ask for its row again just before each step, skipping one that is gone.
std::vector<uint32_t> JobsOf(TransferJobList& list, const std::vector<int>& rows) {
  std::vector<uint32_t> jobs;
  for (int row : rows) jobs.push_back(list.Row(row).job);
  return jobs;
}

void Success(RpcDone& done) { done(RpcAnswer{"success", json::object()}); }

}  // namespace

// Checks the field list and the format before it asks for rows, then answers in one of two shapes:
// an object per job, or a table with the names once at the top.
void TorrentGet(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  auto fieldsArg = arguments.find("fields");
  if (fieldsArg == arguments.end() || !fieldsArg->is_array())
    throw ArgumentError{"torrent-get needs a list of fields"};
  std::vector<std::string> fields;
  for (const json& f : *fieldsArg) {
    if (!f.is_string()) throw ArgumentError{"fields must be names"};
    fields.push_back(f.get<std::string>());
  }
  std::string format = "objects";
  if (auto given = TextArg(arguments, "format")) format = *given;
  if (format != "objects" && format != "table")
    throw ArgumentError{"format must be \"objects\" or \"table\""};
  // Filled in by Rows; when it is set, the answer also lists the jobs noted as removed.
  bool recently = false;
  const std::vector<int> rows = c.Rows(arguments, &recently);
  TransferJobList& list = *c.Jobs();
  json torrents = json::array();
  if (format == "table") {
    // The table's first line holds the names and each later line one job's values in the same
    // order, such as [["id","name"],[7,"a"]]. Unknown names are dropped from both, or the values
    // would no longer stand under their names.
    json names = json::array();
    std::vector<std::string> known;
    for (const std::string& f : fields)
      if (IsKnownField(f)) {
        names.push_back(f);
        known.push_back(f);
      }
    torrents.push_back(names);
    for (int row : rows) {
      json object = JobObject(list.Row(row), c.FactsOf(row), known);
      json line = json::array();
      // Indexing a name that the object lacks yields null, so each line keeps the width of the
      // header.
      for (const std::string& f : known) line.push_back(object[f]);
      torrents.push_back(std::move(line));
    }
  } else {
    for (int row : rows) torrents.push_back(JobObject(list.Row(row), c.FactsOf(row), fields));
  }
  json answer = {{"torrents", std::move(torrents)}};
  if (recently) {
    json removed = json::array();
    for (const auto& [job, when] : c.removed) removed.push_back(job);
    answer["removed"] = std::move(removed);
  }
  done(RpcAnswer{"success", std::move(answer)});
}

// A held job goes on, a failed one starts again; a waiting one keeps its turn.
void TorrentStart(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  for (uint32_t job : JobsOf(list, c.Rows(arguments))) {
    const int row = list.RowOfJob(job);
    if (row >= 0) list.Resume(row);
  }
  Success(done);
}

// Pauses only jobs that run and are not held already, so a repeated stop leaves them as they are.
// It succeeds even when no job matched.
void TorrentStop(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  for (uint32_t job : JobsOf(list, c.Rows(arguments))) {
    const int row = list.RowOfJob(job);
    if (row >= 0 && list.Row(row).Running() && !list.Row(row).paused) list.Pause(row);
  }
  Success(done);
}

// The jobs leave the list with their partial files; with delete-local-data a finished job's
// file (or folder) goes too, when it lies in the library or the download folder.
void TorrentRemove(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  const bool deleteData = BoolArg(arguments, "delete-local-data").value_or(false);
  TransferJobList& list = *c.Jobs();
  const std::vector<int> rows = c.Rows(arguments);
  // The paths are gathered before Cancel, because afterwards the rows no longer lead to these
  // jobs. Without delete-local-data, or for a job that is not completed, nothing is added.
  std::vector<fs::path> finished;
  for (int row : rows) {
    const TransferRow& r = list.Row(row);
    if (!deleteData || r.StateImage() != TransferRow::kCompleted || r.finalPath.empty()) continue;
    const fs::path path = r.finalPath;
    CGnuDoc* doc = c.session.Doc();
    // A finished file that lies in neither folder stays on disk, though its job still leaves the
    // list.
    const bool ours = InsideDirectory(path, list.Paths().libraryDirectory) ||
                      (doc != nullptr && InsideDirectory(path, doc->DownloadPath()));
    // Removal takes whole trees, so the library folder itself, the download folder and any folder
    // above the latter are kept: with downloads in /home/u/dl, a final path of /home/u is not
    // removed.
    const bool isFolder = path == list.Paths().libraryDirectory ||
                          (doc != nullptr && InsideDirectory(doc->DownloadPath(), path));
    if (ours && !isFolder) finished.push_back(path);
  }
  list.Cancel(rows);
  for (const fs::path& path : finished) {
    // A failed removal is taken into `ec` instead of thrown, so the remaining paths still get
    // their turn.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  c.Observe();
  Success(done);
}

// A torrent opens again, which checks the pieces it has on disk.
void TorrentVerify(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  for (uint32_t job : JobsOf(list, c.Rows(arguments))) {
    const int row = list.RowOfJob(job);
    if (row < 0 || list.Row(row).kind != TransferRow::kTorrent) continue;
    const TransferRow& r = list.Row(row);
    // A running torrent has to be held first, since it is Resume that opens it again. One already
    // held or ended goes straight to Resume.
    if (r.Running() && !r.paused) list.Pause(row);
    // Pause may have changed the list, so the row is used again only if it still holds the same
    // job.
    if (list.RowOfJob(job) == row) list.Resume(row);
  }
  Success(done);
}

void TorrentReannounce(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  TorrentList* torrents = c.session.Torrents();
  for (int row : c.Rows(arguments)) {
    const TransferRow& r = list.Row(row);
    // Jobs of other kinds are passed over, and without a torrent list nothing is announced; the
    // call still succeeds.
    if (r.kind != TransferRow::kTorrent || torrents == nullptr) continue;
    CBTControl* t = torrents->FindByJob(static_cast<int>(r.job));
    // Only a torrent that is open and not stopped announces, so this call does not start a held
    // one.
    if (t != nullptr && t->Opened() && !t->Stopped()) t->StartAnnounce();
  }
  Success(done);
}

// All arguments are read and checked before the loop, so a malformed list or an unsupported option
// is refused before any file is changed.
void TorrentSet(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  const auto wanted = IndexListArg(arguments, "files-wanted");
  const auto unwanted = IndexListArg(arguments, "files-unwanted");
  for (const char* name : {"priority-high", "priority-low", "priority-normal"})
    IndexListArg(arguments, name);  // checked; every file has the one priority
  for (const char* name : {"downloadLimited", "uploadLimited"}) {
    if (auto on = BoolArg(arguments, name); on && *on)
      throw ArgumentError{std::string(name) + ": speed limits are not supported"};
  }
  // Of the modes only 2 is refused; other numbers are accepted and change nothing.
  if (auto mode = IntArg(arguments, "seedRatioMode"); mode && *mode == 2)
    throw ArgumentError{"seedRatioMode: seeding always stops at the session's ratio here"};
  // The mere presence of the key is refused, whatever its value.
  if (arguments.contains("location")) throw ArgumentError{"location: jobs cannot be moved"};
  std::string result = "success";
  for (int row : c.Rows(arguments)) {
    if (list.Row(row).kind != TransferRow::kTorrent) continue;
    // File numbers start at 0: a torrent with 3 files takes 0 to 2, and 3 is reported as one that
    // cannot be changed.
    const size_t count = list.TorrentFiles(row).size();
    auto apply = [&](const std::vector<size_t>& files, bool on) {
      for (size_t file : files) {
        // A failure does not stop the rest: the other files are still set, and the result names
        // the last one that failed.
        if (file >= count || !list.SetTorrentFileWanted(row, file, on))
          result = "file " + std::to_string(file) + " of job " + std::to_string(list.Row(row).job) +
                   " cannot be changed";
      }
    };
    // Wanted files go first, so a file named in both lists ends up unwanted.
    if (wanted) apply(*wanted, true);
    if (unwanted) apply(*unwanted, false);
  }
  done(RpcAnswer{result, json::object()});
}

}  // namespace mirelune::rpc
