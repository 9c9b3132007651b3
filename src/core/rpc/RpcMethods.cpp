/*
 * Dispatches remote calls by name to handlers and gives them the shared helpers they work with.
 * Call looks the method up in a fixed table and turns argument exceptions into an answer, so a
 * handler can simply throw. Context keeps per-job times that are refreshed only when Observe runs;
 * Rows runs it before resolving ids, so resolving rows first and calling FactsOf afterwards gives
 * current dates. The typed readers at the end return nullopt for an absent argument and throw
 * ArgumentError for one of the wrong type.
 */
#include "core/rpc/RpcMethods.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/session/EngineSession.h"
#include "core/transfers/TransferJobList.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;

struct Entry {
  const char* name;
  RpcMethods::Handler handler;
};

// Both Call and Names read this table, so a new row is at once callable and listed. A name
// starting with "torrent-" also gets Call's check for a Transfers list.
const Entry kTable[] = {
    {"session-get", SessionGet},
    {"session-set", SessionSet},
    {"session-stats", SessionStats},
    {"free-space", FreeSpace},
    {"port-test", PortTest},
    {"torrent-get", TorrentGet},
    {"torrent-add", TorrentAdd},
    {"torrent-start", TorrentStart},
    {"torrent-start-now", TorrentStart},
    {"torrent-stop", TorrentStop},
    {"torrent-remove", TorrentRemove},
    {"torrent-verify", TorrentVerify},
    {"torrent-reannounce", TorrentReannounce},
    {"torrent-set", TorrentSet},
};

// Jobs that changed this recently count as recently active (and removed ones are told).
constexpr int64_t kRecentSeconds = 60;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold for non-ASCII bytes.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Wall-clock time, so stored times can be sent as dates; a change of the system clock shifts the
// ages computed from them.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RpcMethods::RpcMethods(EventLoop& loop, EngineSession& session)
    : context_(new Context{loop, session}) {}

// The flag is shared, so a holder of its own copy of the pointer can still read false after the
// context is gone.
RpcMethods::~RpcMethods() { *context_->alive = false; }

void RpcMethods::SetSessionId(const std::string& id) { context_->sessionId = id; }

std::vector<std::string> RpcMethods::Names() const {
  std::vector<std::string> names;
  for (const Entry& e : kTable) names.push_back(e.name);
  return names;
}

// Empty when the session has no document.
std::filesystem::path RpcMethods::AllowedDirectory() const {
  CGnuDoc* doc = context_->session.Doc();
  return doc != nullptr ? std::filesystem::path(doc->DownloadPath()) : std::filesystem::path();
}

// Answers an unknown name or a missing list itself; otherwise answering is left to the handler,
// unless it throws one of the two types caught below.
void RpcMethods::Call(const RpcCall& call, RpcDone done) {
  const Entry* entry = nullptr;
  for (const Entry& e : kTable)
    if (call.method == e.name) entry = &e;
  if (entry == nullptr) {
    done(RpcAnswer{"method name not recognized", json::object()});
    return;
  }
  // Rows and FactsOf dereference Jobs() without a test, so the torrent methods must not get past
  // here without a list.
  if (context_->Jobs() == nullptr && call.method.starts_with("torrent-")) {
    done(RpcAnswer{"no Transfers list in this session", json::object()});
    return;
  }
  try {
    entry->handler(*context_, call.arguments, done);
  } catch (const ArgumentError& e) {
    // The handler got `done` by reference and may have emptied it, hence the test before calling.
    if (done) done(RpcAnswer{e.text, json::object()});
  } catch (const json::exception& e) {
    if (done) done(RpcAnswer{std::string("invalid argument: ") + e.what(), json::object()});
  }
}

TransferJobList* RpcMethods::Context::Jobs() const { return session.Jobs(); }

// Compares the list with what was seen last time. Times are therefore those of the observation,
// not of the event itself: a job already completed when first met gets the same added and done
// time.
void RpcMethods::Context::Observe() {
  TransferJobList* list = Jobs();
  if (list == nullptr) return;
  const int64_t now = NowSeconds();
  std::set<uint32_t> present;
  for (const TransferRow& row : list->Rows()) {
    present.insert(row.job);
    Seen& s = seen[row.job];
    if (s.added == 0) s.added = now;
    const int status = StatusOf(row);
    // A new entry starts at status -1, which no job status equals, so first sight also counts as a
    // change.
    if (status != s.status) {
      s.status = status;
      s.changed = now;
    }
    // Set once: a job that runs again later keeps its first finish time.
    if (row.StateImage() == TransferRow::kCompleted && s.done == 0) s.done = now;
  }
  for (auto it = seen.begin(); it != seen.end();) {
    if (present.count(it->first) == 0) {
      removed[it->first] = now;
      it = seen.erase(it);
    } else {
      ++it;
    }
  }
  // An entry exactly 60 seconds old stays and one of 61 goes, the same bound Rows uses for changed
  // jobs.
  for (auto it = removed.begin(); it != removed.end();)
    it = now - it->second > kRecentSeconds ? removed.erase(it) : std::next(it);
}

// Returns row positions, not job numbers, so they hold only until the list changes. Ids that match
// nothing are skipped silently, and the result follows the order of the request.
std::vector<int> RpcMethods::Context::Rows(const json& arguments, bool* recently) {
  Observe();
  TransferJobList& list = *Jobs();
  std::vector<int> rows;
  if (recently != nullptr) *recently = false;
  auto ids = arguments.find("ids");
  if (ids == arguments.end() || ids->is_null()) {
    for (int i = 0; i < list.Count(); ++i) rows.push_back(i);
    return rows;
  }
  if (ids->is_string() && *ids == "recently-active") {
    if (recently != nullptr) *recently = true;
    const int64_t now = NowSeconds();
    for (int i = 0; i < list.Count(); ++i) {
      const TransferRow& row = list.Row(i);
      if ((row.Running() && !row.paused) || now - seen[row.job].changed <= kRecentSeconds)
        rows.push_back(i);
    }
    return rows;
  }
  // A single id is wrapped into a list of one, so 7 and [7] take the same path.
  const json wanted = ids->is_array() ? *ids : json::array({*ids});
  for (const json& id : wanted) {
    int row = -1;
    if (id.is_number_integer()) {
      const int64_t job = id.get<int64_t>();
      // Without this bound the cast below would wrap: 4294967297 would become job 1.
      if (job < 0 || job > 0xffffffffLL) continue;
      for (int i = 0; i < list.Count() && row < 0; ++i)
        if (list.Row(i).job == static_cast<uint32_t>(job)) row = i;
    } else if (id.is_string()) {
      const std::string hash = Lower(id.get<std::string>());
      for (int i = 0; i < list.Count() && row < 0; ++i)
        if (HashStringOf(list.Row(i)) == hash) row = i;
    } else {
      throw ArgumentError{"ids must be numbers or hash strings"};
    }
    // Ids may repeat, or name one job by both number and hash; its row is kept once.
    if (row >= 0 && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  return rows;
}

// Plain values are read now, while the lists become functions that run only if called. Those
// capture the job number and look it up again, since the row may have moved or gone by then. They
// also hold raw pointers, so they must not outlive the list or the torrent side.
JobFacts RpcMethods::Context::FactsOf(int row) {
  TransferJobList& list = *Jobs();
  const TransferRow& r = list.Row(row);
  JobFacts facts;
  facts.queuePosition = row;
  const Seen& s = seen[r.job];
  facts.addedDate = s.added;
  facts.doneDate = s.done;
  facts.activityDate = s.changed;
  // A job moving data is active right now, whatever the time of its last status change.
  if (r.Running() && !r.paused && (r.downRate > 0 || r.upRate > 0))
    facts.activityDate = NowSeconds();
  if (!r.finalPath.empty()) {
    facts.downloadDir = std::filesystem::path(r.finalPath).parent_path().string();
    std::error_code ec;
    if (r.StateImage() == TransferRow::kCompleted && r.LengthBytes() == 0) {
      // The error_code form does not throw, so a missing file just leaves finishedLength at 0.
      const uintmax_t size = std::filesystem::file_size(r.finalPath, ec);
      if (!ec) facts.finishedLength = size;
    }
  } else if (r.kind == TransferRow::kWebLink)
    facts.downloadDir = list.Paths().libraryDirectory.string();
  else if (CGnuDoc* doc = session.Doc())
    facts.downloadDir = doc->DownloadPath();
  TransferJobList* jobs = &list;
  const uint32_t job = r.job;
  if (r.kind == TransferRow::kTorrent) {
    // The files are asked once per answer, whatever number of fields needs them.
    auto cache = std::make_shared<std::optional<std::vector<TorrentFileInfo>>>();
    // The cache is held by shared_ptr, so copies of this function share one result. The optional
    // tells "not asked yet" from an empty list, which is also kept.
    facts.files = [jobs, job, cache] {
      if (!*cache) {
        const int at = jobs->RowOfJob(job);
        *cache = at >= 0 ? jobs->TorrentFiles(at) : std::vector<TorrentFileInfo>{};
      }
      return **cache;
    };
    TorrentList* torrents = session.Torrents();
    if (CBTControl* t =
            torrents != nullptr ? torrents->FindByJob(static_cast<int>(job)) : nullptr) {
      if (t->Opened()) {
        facts.isPrivate = t->Meta().IsPrivate();
        facts.pieceCount = t->Meta().PieceCount();
        facts.pieceSize = t->Meta().PieceLength();
      }
      facts.trackerTiers = [torrents, job] {
        CBTControl* found = torrents->FindByJob(static_cast<int>(job));
        return found != nullptr && found->Opened() ? found->Meta().AnnounceTiers()
                                                   : std::vector<std::vector<std::string>>{};
      };
    }
  }
  facts.peers = [jobs, job] { return jobs->HostsOf(job); };
  return facts;
}

// Integers are accepted too: 0 is false and anything else true. An explicit null throws, unlike in
// `ids`, where it means absent.
std::optional<bool> BoolArg(const json& arguments, const char* name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() != 0;
  throw ArgumentError{std::string("argument \"") + name + "\" must be a boolean"};
}

std::optional<int64_t> IntArg(const json& arguments, const char* name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Doubles hold every integer within this range exactly, and testing it first keeps the cast
    // defined. So 3.0 gives 3, while 3.5 and 1e16 throw.
    if (d >= -9e15 && d <= 9e15 && d == static_cast<double>(static_cast<int64_t>(d)))
      return static_cast<int64_t>(d);
  }
  throw ArgumentError{std::string("argument \"") + name + "\" must be an integer"};
}

std::optional<double> NumberArg(const json& arguments, const char* name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  throw ArgumentError{std::string("argument \"") + name + "\" must be a number"};
}

std::optional<std::string> TextArg(const json& arguments, const char* name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  throw ArgumentError{std::string("argument \"") + name + "\" must be a string"};
}

// One bad element rejects the whole list. Indices run from 0 to 16777216 inclusive; whether a file
// has that number is not checked here, and duplicates are kept.
std::optional<std::vector<size_t>> IndexListArg(const json& arguments, const char* name) {
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  if (!it->is_array())
    throw ArgumentError{std::string("argument \"") + name + "\" must be a list of file numbers"};
  std::vector<size_t> out;
  for (const json& v : *it) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > (1 << 24))
      throw ArgumentError{std::string("argument \"") + name + "\" must be a list of file numbers"};
    out.push_back(static_cast<size_t>(v.get<int64_t>()));
  }
  return out;
}

}  // namespace mirelune::rpc
