// session-get, session-set, session-stats, free-space and port-test.
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/app/AppCore.h"
#include "core/app/Version.h"
#include "core/bittorrent/TorrentList.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/rpc/RpcMethods.h"
#include "core/session/EngineSession.h"
#include "core/transfers/TransferJobList.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Empty when the session has no document. SpaceOf then gives -1 and InsideDirectory gives false,
// so path requests are refused.
std::string DownloadDir(RpcMethods::Context& c) {
  CGnuDoc* doc = c.session.Doc();
  return doc != nullptr ? doc->DownloadPath() : std::string();
}

// Free and whole bytes of the file system holding `path`; -1 when it cannot be asked.
std::pair<int64_t, int64_t> SpaceOf(const std::string& path) {
  struct statvfs s {};
  if (path.empty() || ::statvfs(path.c_str(), &s) != 0) return {-1, -1};
  // The first count is of blocks open to ordinary users, without those reserved for root. Both
  // factors are widened before multiplying: 1000 blocks of 4096 bytes give 4096000.
  return {static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize),
          static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize)};
}

// Speeds and sizes step by 1000 and memory by 1024, and the unit names follow suit.
json Units() {
  return {{"speed-units", {"kB/s", "MB/s", "GB/s", "TB/s"}}, {"speed-bytes", 1000},
          {"size-units", {"kB", "MB", "GB", "TB"}},          {"size-bytes", 1000},
          {"memory-units", {"KiB", "MiB", "GiB", "TiB"}},    {"memory-bytes", 1024}};
}

// Builds the whole set of values that SessionGet answers with or picks from. Entries given as
// plain constants are fixed answers: no setting stands behind them, and SessionSet does not change
// them.
json SessionValues(RpcMethods::Context& c) {
  const Settings& s = c.session.Core().settings;
  const std::string dir = DownloadDir(c);
  TransferJobList* jobs = c.Jobs();
  // Some settings change their unit on the way out: bt_seed_hours 2 is told as 120 minutes and
  // bt_seed_ratio 150 as 1.5, with negative values told as 0. The queue size comes from the live
  // job list when there is one, otherwise from the settings. An encryption setting other than
  // "require" and "off" is told as "preferred".
  return {
      {"alt-speed-down", 50},
      {"alt-speed-enabled", false},
      {"alt-speed-time-begin", 540},
      {"alt-speed-time-day", 127},
      {"alt-speed-time-enabled", false},
      {"alt-speed-time-end", 1020},
      {"alt-speed-up", 50},
      {"blocklist-enabled", false},
      {"blocklist-size", 0},
      {"blocklist-url", ""},
      {"cache-size-mb", 4},
      {"config-dir", ""},
      {"dht-enabled", s.dht_enabled != 0},
      {"download-dir", dir},
      {"download-dir-free-space", SpaceOf(dir).first},
      {"download-queue-enabled", true},
      {"download-queue-size", jobs != nullptr ? jobs->ThreadsDownload() : s.threads_download},
      {"encryption", s.bt_encryption == "require" ? "required"
                     : s.bt_encryption == "off"   ? "tolerated"
                                                  : "preferred"},
      {"idle-seeding-limit", std::max(0, s.bt_seed_hours) * 60},
      {"idle-seeding-limit-enabled", false},
      {"incomplete-dir", ""},
      {"incomplete-dir-enabled", false},
      {"lpd-enabled", false},
      {"peer-limit-global", 200},
      {"peer-limit-per-torrent", 50},
      {"peer-port", s.bt_port},
      {"peer-port-random-on-start", false},
      {"pex-enabled", true},
      {"port-forwarding-enabled", false},
      {"queue-stalled-enabled", false},
      {"queue-stalled-minutes", 30},
      {"rename-partial-files", false},
      {"rpc-version", 16},
      {"rpc-version-minimum", 14},
      {"rpc-version-semver", "5.2.0"},
      {"script-torrent-done-enabled", false},
      {"script-torrent-done-filename", ""},
      {"seed-queue-enabled", false},
      {"seed-queue-size", 10},
      {"seedRatioLimit", std::max(0, s.bt_seed_ratio) / 100.0},
      {"seedRatioLimited", true},
      {"session-id", c.sessionId},
      {"speed-limit-down", 100},
      {"speed-limit-down-enabled", false},
      {"speed-limit-up", 100},
      {"speed-limit-up-enabled", false},
      {"start-added-torrents", true},
      {"trash-original-torrent-files", false},
      {"units", Units()},
      {"utp-enabled", false},
      {"version", std::string("3.00 (Mirelune ") + kVersionText + ")"},
  };
}

// Does not return: callers use it as the end of a failed check and rely on the lines after it not
// running, as FreeSpace does when it reads its path.
void Refuse(const std::string& text) { throw ArgumentError{text}; }

}  // namespace

// True when `path` is `directory` itself or lies below it. Relative or empty paths and paths that
// cannot be resolved give false, so a doubtful case counts as outside.
bool InsideDirectory(const fs::path& path, const fs::path& directory) {
  if (path.empty() || directory.empty() || !path.is_absolute()) return false;
  std::error_code ec;
  // Resolves links and ".." in the part that exists, so the path itself need not exist yet:
  // "/dl/../etc" becomes "/etc" and is not taken for something in "/dl".
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path d = fs::weakly_canonical(directory, ec);
  if (ec) return false;
  // Whole components are compared, not text: "/dl2/x" is not inside "/dl", since "dl2" differs
  // from "dl", while "/dl/x" matches until the directory runs out.
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

// Answers with all values, or with the chosen ones when `fields` is a list with something in it.
// An absent, empty or non-list `fields` means all.
void SessionGet(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  json values = SessionValues(c);
  auto fields = arguments.find("fields");
  if (fields != arguments.end() && fields->is_array() && !fields->empty()) {
    // Unknown names and entries that are not text are left out without an error.
    json chosen = json::object();
    for (const json& f : *fields)
      if (f.is_string() && values.contains(f.get<std::string>()))
        chosen[f.get<std::string>()] = values[f.get<std::string>()];
    values = std::move(chosen);
  }
  done(RpcAnswer{"success", std::move(values)});
}

// Works on a copy of the settings: the checks fill `next`, and a refusal throws before the copy is
// stored. After that come the parts of the engine that the changes touch, and then the save.
void SessionSet(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  AppCore& core = c.session.Core();
  Settings next = core.settings;
  // Every value is checked before any is applied: a refused call changes nothing.
  if (auto dir = TextArg(arguments, "download-dir")) {
    // Each lying inside the other means both are the same folder, so another spelling of the
    // download folder is accepted and changes nothing.
    if (!InsideDirectory(*dir, DownloadDir(c)) || !InsideDirectory(DownloadDir(c), *dir))
      Refuse("download-dir can only be the download folder " + DownloadDir(c));
  }
  if (auto port = IntArg(arguments, "peer-port")) {
    if (*port < 0 || *port > 65535) Refuse("peer-port must be 0 to 65535");
    next.bt_port = static_cast<int32_t>(*port);
  }
  if (auto ratio = NumberArg(arguments, "seedRatioLimit")) {
    // Written as a negated range so that a value that is not a number would fail it too.
    if (!(*ratio >= 0 && *ratio <= 1000)) Refuse("seedRatioLimit must be 0 to 1000");
    // Kept in hundredths and rounded, not cut: 1.5 becomes 150, and 1.15, whose product falls just
    // short of 115, still becomes 115.
    next.bt_seed_ratio = static_cast<int32_t>(std::lround(*ratio * 100));
  }
  if (auto limited = BoolArg(arguments, "seedRatioLimited"); limited && !*limited)
    Refuse("seeding always stops at a ratio here (seedRatioLimited cannot be false)");
  if (auto dht = BoolArg(arguments, "dht-enabled")) next.dht_enabled = *dht ? 1 : 0;
  if (auto queue = IntArg(arguments, "download-queue-size")) {
    if (*queue < 1 || *queue > 1000) Refuse("download-queue-size must be 1 to 1000");
    next.threads_download = static_cast<int32_t>(*queue);
  }
  if (auto encryption = TextArg(arguments, "encryption")) {
    // Tolerated reads as off: plaintext both ways.
    if (*encryption == "required")
      next.bt_encryption = "require";
    else if (*encryption == "preferred")
      next.bt_encryption = "prefer";
    else if (*encryption == "tolerated")
      next.bt_encryption = "off";
    else
      Refuse("encryption must be \"required\", \"preferred\" or \"tolerated\"");
  }
  // Asking for these to be off is accepted, since they are off already; only switching one on is
  // refused.
  for (const char* name :
       {"speed-limit-down-enabled", "speed-limit-up-enabled", "alt-speed-enabled"}) {
    if (auto on = BoolArg(arguments, name); on && *on)
      Refuse(std::string(name) + ": speed limits are not supported");
  }
  if (auto pex = BoolArg(arguments, "pex-enabled"); pex && !*pex)
    Refuse("peer exchange cannot be switched off");

  // The differences are taken before the assignment below; after it, both sides would be equal and
  // nothing would be applied or saved.
  const bool torrentsChanged = next.bt_port != core.settings.bt_port ||
                               next.bt_seed_ratio != core.settings.bt_seed_ratio ||
                               next.bt_encryption != core.settings.bt_encryption;
  const bool dhtChanged = next.dht_enabled != core.settings.dht_enabled;
  const bool changed =
      torrentsChanged || dhtChanged || next.threads_download != core.settings.threads_download;
  core.settings = next;
  std::string result = "success";
  if (torrentsChanged) core.ApplyTorrentSettings(c.session.Torrents());
  if (dhtChanged) {
    // A DHT failure is told in the result but takes nothing back: the new settings stay in force
    // and are still saved.
    std::string error;
    if (!core.ApplyDht(c.session.Torrents(), error)) result = "dht: " + error;
  }
  if (TransferJobList* jobs = c.Jobs()) jobs->SetThreadsDownload(next.threads_download);
  // Saved only when a value differs, so a call that repeats the current settings writes nothing. A
  // failed save replaces an earlier DHT text, as the answer has one result.
  if (changed && !core.settings.Save(core.Store(), core.Secrets()))
    result = "the settings could not be saved";
  done(RpcAnswer{result, json::object()});
}

void SessionStats(RpcMethods::Context& c, const json&, RpcDone& done) {
  TransferJobList& list = *c.Jobs();
  int active = 0;
  int paused = 0;
  uint64_t up = 0;
  uint64_t down = 0;
  // One pass over the rows gives both counts and both totals. The totals cover the jobs in the
  // list now, so a job that leaves takes its bytes with it, and a job in none of the tested states
  // counts only in torrentCount.
  for (const TransferRow& row : list.Rows()) {
    const int status = StatusOf(row);
    if (status == kStopped) ++paused;
    if (status == kDownloading || status == kSeeding || status == kChecking) ++active;
    up += row.uploaded;
    down += row.doneBytes;
  }
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - c.started)
          .count();
  // The same object is answered as cumulative and as current statistics: the figures cover this
  // run, counted as one session.
  const json stats = {{"uploadedBytes", up},
                      {"downloadedBytes", down},
                      {"filesAdded", c.filesAdded},
                      {"sessionCount", 1},
                      {"secondsActive", seconds}};
  done(RpcAnswer{"success",
                 {{"activeTorrentCount", active},
                  {"pausedTorrentCount", paused},
                  {"torrentCount", list.Count()},
                  {"downloadSpeed", static_cast<int64_t>(list.TotalDownRate())},
                  {"uploadSpeed", static_cast<int64_t>(list.TotalUpRate())},
                  {"cumulative-stats", stats},
                  {"current-stats", stats}}});
}

void FreeSpace(RpcMethods::Context& c, const json& arguments, RpcDone& done) {
  const std::optional<std::string> path = TextArg(arguments, "path");
  if (!path) Refuse("free-space needs a path");
  // Only of the download folder and what is inside it: the call tells nothing of other places.
  if (!InsideDirectory(*path, DownloadDir(c)))
    Refuse("free-space is told only of the download folder " + DownloadDir(c));
  // A path inside the folder that does not exist passes the check above but gives -1 here, and is
  // refused as unreadable.
  const auto [free, total] = SpaceOf(*path);
  if (free < 0) Refuse("free-space: " + *path + " cannot be read");
  done(RpcAnswer{"success", {{"path", *path}, {"size-bytes", free}, {"total_size", total}}});
}

// Nothing outside is asked: the answer says whether the torrents' port listens here.
void PortTest(RpcMethods::Context& c, const json&, RpcDone& done) {
  TorrentList* torrents = c.session.Torrents();
  // No torrent list and a listening port of 0 both answer false; neither is an error.
  const bool open = torrents != nullptr && torrents->ListeningPort() != 0;
  done(RpcAnswer{"success", {{"port-is-open", open}}});
}

}  // namespace mirelune::rpc
