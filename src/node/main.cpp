// mirelune-node: the engine without windows. It starts and stops like the desktop program and
// is driven by commands on standard input, one per line; every reply is zero or more lines of
// tab-separated fields followed by a line ".".
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/AppCore.h"
#include "core/app/MailCommands.h"
#include "core/app/ShutdownSignals.h"
#include "core/app/Version.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/Sha1.h"
#include "core/common/StandardDescriptors.h"
#include "core/common/Worker.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostsCommands.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/gtransfer/UploadList.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/net/ProxyConfig.h"
#include "core/search/CEngine.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHitList.h"
#include "core/settings/Directories.h"
#include "core/settings/Settings.h"
#include "core/tools/MailSender.h"
#include "core/tools/UpgradeCheck.h"
#include "core/transfers/GnuDocTransfers.h"
#include "core/transfers/TransferJobList.h"
#include "core/transfers/WebDownload.h"
#include "core/web/WebListener.h"

namespace {

using namespace mirelune;

const char* StateName(CGnuNode::State state) {
  switch (state) {
    case CGnuNode::State::kConnecting:
      return "connecting";
    case CGnuNode::State::kConnected:
      return "connected";
    case CGnuNode::State::kClosed:
      return "closed";
  }
  return "closed";
}

const char* ModeName(PeerMode mode) {
  switch (mode) {
    case PeerMode::kNormal:
      return "normal";
    case PeerMode::kUltrapeer:
      return "ultrapeer";
    case PeerMode::kLeaf:
      return "leaf";
  }
  return "normal";
}

// A whole decimal number in [min, max], or -1.
long ParseNumber(const std::string& text, long min, long max) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v < min || v > max ? -1 : v;
}

std::string UpperHex(const uint8_t* data, size_t n) {
  std::string hex = ToHex(data, n);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// %XX escapes decoded (a file name taken from an address).
std::string DecodePercent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A name from the network on one console field: tabs, line ends, the other control characters
// (a terminal's escapes) and direction overrides become spaces.
std::string Printable(const std::string& text) { return SafeFileName::Readable(text); }

class Console {
 public:
  // `transfers` may be null (no controller).
  Console(EventLoop& loop, AppCore& core, TransferJobList* transfers)
      : loop_(loop), core_(core), transfers_(transfers) {
    if (transfers_ != nullptr)
      transfers_->SetOpener([this](const std::string& name) { lastOpened_ = name; });
    watch_ = loop_.AddWatch(STDIN_FILENO, EPOLLIN, [this](uint32_t) { OnInput(); });
    if (watch_ < 0) {
      // Standard input that epoll cannot watch (a regular file, /dev/null): read it at once.
      loop_.Post([this] { ReadAll(); });
    }
  }
  ~Console() {
    if (watch_ >= 0) loop_.RemoveWatch(watch_);
    if (slow_.joinable()) slow_.join();
  }

  // quit was typed (its "." follows the shutdown).
  bool QuitCommanded() const { return quitCommanded_; }

 private:
  void ReadAll() {
    while (!ended_) OnInput();
  }

  void OnInput() {
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // End of input: the same orderly shutdown as quit (after a slow command's reply).
      if (watch_ >= 0) loop_.RemoveWatch(watch_);
      watch_ = -1;
      ended_ = true;
      if (!busy_) loop_.Quit();
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    RunPending();
  }

  // The complete lines received so far, one after another; a command that waits for the network
  // holds the ones after it until its reply is out.
  void RunPending() {
    size_t eol;
    while (!quitCommanded_ && !busy_ && (eol = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Run(line);
    }
  }

  // Runs `work` on a thread of its own (the loop goes on meanwhile); its lines and the closing
  // "." are printed on the loop when it is done.
  void RunSlow(std::function<std::vector<std::string>()> work) {
    busy_ = true;
    if (slow_.joinable()) slow_.join();
    slow_ = std::thread([this, work = std::move(work)] {
      std::vector<std::string> lines = work();
      loop_.Post([this, lines = std::move(lines)] {
        for (const std::string& l : lines) std::printf("%s\n", l.c_str());
        End();
        busy_ = false;
        RunPending();
        if (ended_ && !busy_) loop_.Quit();
      });
    });
  }

  static void Line(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) {
      if (!out.empty()) out += '\t';
      out += f;
    }
    std::printf("%s\n", out.c_str());
  }

  void Run(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) {
      End();
      return;
    }
    const std::string& command = words[0];
    CGnuDoc* doc = core_.GnuDoc();
    if (command == "quit") {
      quitCommanded_ = true;
      loop_.Quit();
      return;
    }
    if (doc == nullptr) {
      Line({"error", "no controller"});
    } else if (command == "status") {
      NodeManager& nodes = doc->Nodes();
      Line({"port", std::to_string(nodes.ListeningPort())});
      Line({"nodes", std::to_string(nodes.NodeCount())});
      Line({"leaf", nodes.LeafState() ? "1" : "0"});
      Line({"firewalled", doc->Firewalled() ? "1" : "0"});
    } else if (command == "connect") {
      Connect(*doc, words);
    } else if (command == "proxy") {
      Proxy(*doc, words);
    } else if (command == "nodes") {
      for (const auto& node : doc->Nodes().Nodes()) {
        Line({node->Host(), std::to_string(node->Port()), StateName(node->GetState()),
              ModeName(node->Mode())});
      }
    } else if (command == "traffic") {
      for (const auto& node : doc->Nodes().Nodes()) {
        const NodeStatistics& s = node->Stats();
        Line({node->Host(), std::to_string(node->Port()), std::to_string(s.ReceivedTotal()),
              std::to_string(s.Received(kFunctionPing)), node->InflatesIn() ? "deflate" : "plain",
              std::to_string(node->WireBytesIn()), std::to_string(node->PlainBytesIn()),
              node->CompressesOut() ? "deflate" : "plain", std::to_string(node->WireBytesOut()),
              std::to_string(node->PlainBytesOut())});
      }
    } else if (auto hosts = HostsCommands::Run(*doc, words)) {
      for (const std::string& l : *hosts) std::printf("%s\n", l.c_str());
    } else if (auto mail = MailCommands::Run(core_, words)) {
      for (const std::string& l : *mail) std::printf("%s\n", l.c_str());
    } else if (command == "share") {
      Share(*doc, line);
    } else if (command == "unshare") {
      Unshare(*doc, line);
    } else if (command == "files") {
      for (const SharedFileInfo& f : doc->Share().Files())
        Line({std::to_string(f.index), std::to_string(f.size), f.sha1, f.name});
    } else if (command == "hashed") {
      const auto [hashed, total] = doc->Share().HashedCounts();
      Line({"hashed", std::to_string(hashed), std::to_string(total)});
    } else if (command == "query") {
      Query(*doc, words);
    } else if (command == "search") {
      Search(*doc, words);
    } else if (command == "results") {
      Results(words);
    } else if (command == "clientid") {
      Line({"clientid", UpperHex(doc->Config().clientId.data(), doc->Config().clientId.size())});
    } else if (command == "uploads") {
      for (const UploadInfo& u : doc->Uploads().Snapshot()) {
        Line({u.host, Printable(u.name), std::to_string(u.position), std::to_string(u.size),
              UploadStatusName(u.status), u.error});
      }
    } else if (command == "maxuploads") {
      const long n = words.size() == 2 ? ParseNumber(words[1], 0, 1000000) : -1;
      if (n < 0) {
        Line({"error", "usage: maxuploads N (0: no limit)"});
      } else {
        doc->SetTransferLimits(doc->MaximumDownloads(), static_cast<int>(n));
      }
    } else if (command == "hits") {
      for (const std::string& hit : hits_) std::printf("%s\n", hit.c_str());
    } else if (command == "download") {
      Download(*doc, words);
    } else if (command == "downloads") {
      for (const auto& shell : doc->Downloads().List()) {
        const char* state = shell->Finished() ? "finished"
                            : shell->Dead()   ? "stopped"
                            : shell->Active() ? "active"
                                              : "pending";
        Line({std::to_string(shell->Id()), shell->Name(), std::to_string(shell->FileLength()),
              std::to_string(std::min(shell->BytesDone(), shell->FileLength())),
              std::to_string(shell->Hosts().size()), state, shell->StatusText(),
              shell->FinalPath().string()});
      }
    } else if (command == "downloadhosts") {
      const long job = words.size() == 2 ? ParseNumber(words[1], 0, 1 << 30) : -1;
      const DownloadShell* shell = doc->Downloads().Find(static_cast<int>(job));
      if (shell == nullptr) {
        Line({"error", "usage: downloadhosts JOB (a job that downloads lists)"});
      } else {
        for (const ShellHost& h : shell->Hosts())
          Line({h.result.AddressText(), std::to_string(h.result.port), std::to_string(h.attempts),
                h.bad ? "bad" : "good", h.error});
      }
    } else if (command == "resumedownload") {
      // A download known only by its state file becomes a job of the list.
      std::string name = line.substr(line.find("resumedownload") + 14);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (name.empty() || transfers_ == nullptr) {
        Line({"error", "usage: resumedownload NAME"});
      } else {
        SearchHit hit;
        hit.kind = SearchHit::kGnutella;
        hit.name = name;
        Line({"download", std::to_string(transfers_->Add(hit))});
      }
    } else if (command == "canceldownload") {
      JobCommand(words, "canceljob");
    } else if (command == "webserver") {
      WebServerCommand(line, words);
    } else if (command == "checkupgrade") {
      CheckUpgradeCommand();
      return;
    } else if (command == "dht") {
      DhtCommand();
    } else if (command == "tellfriend") {
      if (TellFriendCommand(words)) return;
    } else if (command == "help") {
      Line({"commands",
            "status connect proxy nodes traffic hosts share unshare files hashed query hits search "
            "results download downloads downloadhosts resumedownload canceldownload clientid "
            "uploads maxuploads quit"});
      Line({"jobs",
            "get URL, jobs (job kind name sizeKB progress hosts state file down/s up/s secondsLeft "
            "uploaded infohash), pausejob JOB, resumejob JOB, canceljob JOB, pauseall, resumeall, "
            "clearcompleted, findmore JOB, jobhosts JOB, preview JOB, opentorrent PATH, maxjobs N"});
      Line({"site", "checkupgrade, tellfriend FROM TO, webserver [off | DIR [PORT]], dht"});
      Line({"search",
            "search WORDS [TYPE] [web] (web: also the search sites of the settings; results ID "
            "ends with \"searchdone ID web\" once they are done)"});
      Line({"torrents", TorrentCommands::Help()});
      Line({"hosts", HostsCommands::Help()});
      Line({"mail", MailCommands::Help()});
    } else if (!RunJobCommand(line, words) && !RunTorrentCommand(*doc, line, words)) {
      Line({"error", "unknown command " + command});
    }
    End();
  }

  // "webserver": the web server's state; "webserver off" stops it; "webserver DIR [PORT]" serves
  // DIR (on PORT, 0: any free one; default: the settings' port) for this run.
  void WebServerCommand(const std::string& line, const std::vector<std::string>& words) {
    if (words.size() == 2 && words[1] == "off") {
      core_.settings.web_root.clear();
    } else if (words.size() >= 2) {
      long port = core_.settings.web_port;
      std::string dir = line.substr(line.find("webserver") + 9);
      while (!dir.empty() && dir.front() == ' ') dir.erase(0, 1);
      while (!dir.empty() && dir.back() == ' ') dir.pop_back();
      if (const size_t space = dir.rfind(' '); space != std::string::npos) {
        const long n = ParseNumber(dir.substr(space + 1), 0, 65535);
        if (n >= 0) {
          port = n;
          dir.erase(space);
          while (!dir.empty() && dir.back() == ' ') dir.pop_back();
        }
      }
      std::error_code ec;
      const std::filesystem::path root = std::filesystem::absolute(dir, ec);
      if (dir.empty() || ec || !std::filesystem::is_directory(root, ec)) {
        Line({"error", "usage: webserver [off | DIR [PORT]] (DIR an existing folder)"});
        return;
      }
      core_.settings.web_root = root.string();
      core_.settings.web_port = static_cast<int32_t>(port);
    }
    std::string error;
    if (!core_.ApplyWebServer(error)) {
      Line({"error", "web server: " + error});
      return;
    }
    WebServerLine(core_);
  }

  static void WebServerLine(const AppCore& core) {
    const WebListener* web = core.WebServerListener();
    if (web == nullptr || !web->Running()) {
      Line({"webserver", "off"});
      return;
    }
    Line({"webserver", "running", core.settings.web_all_interfaces != 0 ? "all" : "127.0.0.1",
          std::to_string(web->Port()), core.settings.web_root});
  }

  // "search WORDS [TYPE] [web]": a search whose accepted results are kept for "results ID". A
  // last word "web" (after at least one other) adds the web source: the search sites of the
  // settings. Before it, a word that is a single digit 0-5 is the media type (default 5, "Free
  // File").
  void Search(CGnuDoc& doc, const std::vector<std::string>& words) {
    size_t end = words.size();
    const bool web = end > 2 && words[end - 1] == "web";
    if (web) --end;
    int type = SearchCriteria::kFreeFile;
    if (end > 2 && words[end - 1].size() == 1 && words[end - 1][0] >= '0' &&
        words[end - 1][0] <= '5') {
      type = words[end - 1][0] - '0';
      --end;
    }
    std::string text;
    for (size_t i = 1; i < end; ++i) text += (text.empty() ? "" : " ") + words[i];
    if (text.empty()) {
      Line({"error", "usage: search WORDS [TYPE]"});
      return;
    }
    SearchCriteria criteria;
    criteria.Set(type, text);
    const int id = nextSearchId_++;
    auto& list = results_[id];
    list = std::make_unique<SearchHitList>(loop_);
    doc.StartSearch(list.get(), text, criteria);
    if (web) StartWebSource(doc, id, list.get(), text);
    Line({"search", std::to_string(id)});
  }

  // The web source of search `id`; "results ID" says when it has finished.
  void StartWebSource(CGnuDoc& doc, int id, SearchHitList* list, const std::string& text) {
    Settings settings;
    settings.Load(core_.Store(), core_.Secrets());
    EngineOptions options;
    options.proxy = ProxyConfig::FromProxyCode(doc.GetProxyCode());
    auto finished = webFinished_;
    auto source = CEngine::MakeSource(
        list,
        [finished, id](Message) {
          std::lock_guard<std::mutex> lock(finished->m);
          finished->ids.insert(id);
        },
        text, EngineSitesFromSettings(settings), options);
    source->Start();
    webSources_[id] = std::move(source);
  }

  // download SEARCHID N: the Nth result (from 1) that "results SEARCHID" lists becomes a job of
  // the Transfers list; prints its job number.
  void Download(CGnuDoc& /*doc*/, const std::vector<std::string>& words) {
    const long id = words.size() == 3 ? ParseNumber(words[1], 1, 1 << 30) : -1;
    const long n = words.size() == 3 ? ParseNumber(words[2], 1, 1 << 30) : -1;
    auto it = results_.find(static_cast<int>(id));
    if (it == results_.end() || n < 1 || static_cast<size_t>(n) > it->second->Hits().size() ||
        transfers_ == nullptr) {
      Line({"error", "usage: download SEARCHID N (a result that results SEARCHID lists)"});
      return;
    }
    const SearchHit& hit = it->second->Hits()[static_cast<size_t>(n - 1)];
    Line({"download", std::to_string(transfers_->Add(hit))});
  }

  static const char* JobState(const TransferRow& row) {
    if (row.paused) return "paused";
    switch (row.stateImage) {
      case TransferRow::kRunning:
        return "running";
      case TransferRow::kCompleted:
        return "completed";
      case TransferRow::kFailed:
        return "failed";
      default:
        return "waiting";
    }
  }

  // The row of "COMMAND JOB", or -1 after printing the usage.
  int JobRow(const std::vector<std::string>& words, const char* usage) {
    const long job = words.size() == 2 ? ParseNumber(words[1], 0, 1 << 30) : -1;
    const int row = job < 0 ? -1 : transfers_->RowOfJob(static_cast<uint32_t>(job));
    if (row < 0) Line({"error", std::string("usage: ") + usage + " JOB (a job that jobs lists)"});
    return row;
  }

  void JobCommand(const std::vector<std::string>& words, const std::string& command) {
    if (transfers_ == nullptr) {
      Line({"error", "no Transfers list"});
      return;
    }
    const int row = JobRow(words, words[0].c_str());
    if (row < 0) return;
    bool ok = true;
    if (command == "pausejob") ok = transfers_->Pause(row);
    if (command == "resumejob") ok = transfers_->Resume(row);
    if (command == "canceljob") transfers_->Cancel({row});
    if (command == "findmore") ok = transfers_->FindMoreResource(row);
    if (command == "preview") {
      lastOpened_.clear();
      ok = transfers_->Preview(row);
      if (ok) Line({"preview", (transfers_->Paths().libraryDirectory / lastOpened_).string()});
    }
    if (command == "jobhosts") {
      for (const HostRecord& h : transfers_->HostsOf(transfers_->Row(row).job)) {
        const char* status = h.status == HostRecord::kDownloading ? "downloading..."
                             : h.status == HostRecord::kTrying    ? "trying..."
                                                                  : "";
        Line({h.address, std::to_string(h.sizeKb), std::to_string(h.speed), status,
              Printable(h.client)});
      }
    }
    if (!ok) Line({"error", command + " does not apply to that job now"});
  }

  // The Transfers list's commands; false when `words` is none of them.
  bool RunJobCommand(const std::string& line, const std::vector<std::string>& words) {
    const std::string& command = words[0];
    static const char* const kByJob[] = {"pausejob", "resumejob", "canceljob",
                                         "findmore", "preview",   "jobhosts"};
    for (const char* name : kByJob) {
      if (command == name) {
        JobCommand(words, command);
        return true;
      }
    }
    if (command != "jobs" && command != "get" && command != "pauseall" && command != "resumeall" &&
        command != "clearcompleted" && command != "opentorrent" && command != "maxjobs")
      return false;
    if (transfers_ == nullptr) {
      Line({"error", "no Transfers list"});
      return true;
    }
    if (command == "jobs") {
      for (const TransferRow& r : transfers_->Rows())
        // Then bytes per second received and sent, seconds left (-1: unknown), bytes uploaded
        // over every run and a torrent's info hash.
        Line({std::to_string(r.job), std::to_string(r.kind), Printable(r.name),
              std::to_string(r.sizeKb), r.progress, Printable(r.hosts), JobState(r), r.finalPath,
              std::to_string(static_cast<uint64_t>(r.downRate)),
              std::to_string(static_cast<uint64_t>(r.upRate)), std::to_string(r.secondsLeft),
              std::to_string(r.uploaded), r.infoHash});
    } else if (command == "get") {
      const std::optional<UrlParts> parts = words.size() == 2 ? SplitUrl(words[1]) : std::nullopt;
      const std::string lower = words.size() == 2 ? ToLower(words[1]) : "";
      if (!parts || parts->fileName.empty() ||
          (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)) {
        Line({"error", "usage: get URL (http:// or https:// ending in a file name)"});
        return true;
      }
      SearchHit hit;
      hit.kind = SearchHit::kWebLink;
      // The job's name is the file's name on disk: the decoded last segment made a safe base
      // name ("%2F" and "%2e%2e%2f" name no other folder).
      hit.name = SafeFileName::Sanitize(DecodePercent(parts->fileName));
      hit.location = words[1];
      Line({"job", std::to_string(transfers_->Add(hit))});
    } else if (command == "pauseall") {
      transfers_->PauseAll();
    } else if (command == "resumeall") {
      transfers_->ResumeAll();
    } else if (command == "clearcompleted") {
      transfers_->ClearCompleted();
    } else if (command == "maxjobs") {
      const long n = words.size() == 2 ? ParseNumber(words[1], 1, 1000) : -1;
      if (n < 0) {
        Line({"error", "usage: maxjobs N (1 to 1000 jobs at once)"});
      } else {
        transfers_->SetThreadsDownload(static_cast<int>(n));
      }
    } else {  // opentorrent PATH: the rest of the line, which may hold spaces
      std::string path = line.substr(line.find("opentorrent") + 11);
      while (!path.empty() && path.front() == ' ') path.erase(0, 1);
      const int before = transfers_->Count();
      if (path.empty() || transfers_->OpenTorrents({path}) == 0) {
        Line({"error", "usage: opentorrent PATH (a torrent file the list does not hold yet)"});
      } else {
        Line({"job", std::to_string(transfers_->Row(before).job)});
      }
    }
    return true;
  }

  void Results(const std::vector<std::string>& words) {
    const long id = words.size() == 2 ? ParseNumber(words[1], 1, 1 << 30) : -1;
    auto it = results_.find(static_cast<int>(id));
    if (it == results_.end()) {
      Line({"error", "usage: results ID (an id that search printed)"});
      return;
    }
    for (const SearchHit& hit : it->second->Hits())
      std::printf("%s\n", SearchHitList::FormatLine(hit).c_str());
    bool webDone = false;
    {
      std::lock_guard<std::mutex> lock(webFinished_->m);
      webDone = webFinished_->ids.count(it->first) != 0;
    }
    if (webDone) Line({"searchdone", std::to_string(it->first), "web"});
  }

  // checkupgrade: the upgrade check against the home server of the settings.
  void CheckUpgradeCommand() {
    Settings settings;
    settings.Load(core_.Store(), core_.Secrets());
    const UpgradeCheckInput input = UpgradeCheckInput::FromSettings(settings);
    RunSlow([input] {
      const UpgradeResult r = CheckUpgrade(input, true);
      return std::vector<std::string>{
          "reachable\t" + std::string(r.homeServerReachable ? "1" : "0"),
          "version\t" + Printable(r.announced.version),
          "features\t" + Printable(r.announced.features),
          "newer\t" + std::string(r.newerVersion ? "1" : "0")};
    });
  }

  // tellfriend FROM TO: the recommendation mail through the mail server of the settings; false
  // when the usage was wrong (the error is printed).
  bool TellFriendCommand(const std::vector<std::string>& words) {
    if (words.size() != 3 || !IsMailAddress(words[1]) || !IsMailAddress(words[2])) {
      Line({"error", "usage: tellfriend FROM TO (two mail addresses)"});
      return false;
    }
    Settings settings;
    settings.Load(core_.Store(), core_.Secrets());
    MailRequest mail;
    mail.server = settings.mail_server;
    mail.port = settings.mail_port;
    mail.user = settings.mail_username;
    mail.password = settings.mail_password;
    mail.from = words[1];
    mail.to = words[2];
    mail.subject = kRecommendationSubject;
    mail.body = RecommendationBody(settings.home_server);
    RunSlow([mail] {
      const MailResult r = SendMail(mail);
      if (r.ok) return std::vector<std::string>{"sent"};
      return std::vector<std::string>{"error\t" + Printable(r.error)};
    });
    return true;
  }

  // dht: the node count, UDP port and id of the torrents' DHT node.
  void DhtCommand() {
    CGnuDoc* doc = core_.GnuDoc();
    TorrentList* torrents = doc != nullptr ? doc->Torrents() : nullptr;
    const dht::DhtNode* node = torrents != nullptr ? torrents->Dht() : nullptr;
    if (node == nullptr) {
      Line({"dht", "off"});
      return;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (uint8_t b : node->Id()) {
      id += kHex[b >> 4];
      id += kHex[b & 15];
    }
    Line({"dht", "nodes", std::to_string(node->NodeCount())});
    Line({"dht", "port", std::to_string(node->Port())});
    Line({"dht", "id", id});
  }

  // stoptorrent NAME and resumetorrent NAME for a torrent that is a job of the Transfers list:
  // its row is paused or resumed, so that the row and the torrent agree. False when no
  // unfinished row has that name.
  bool TorrentRowCommand(const std::string& line, const std::string& command) {
    std::string name = line.substr(line.find(command) + command.size());
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    int row = -1;
    for (int i = 0; i < transfers_->Count(); ++i) {
      const TransferRow& r = transfers_->Row(i);
      if (r.kind == TransferRow::kTorrent && r.name == name &&
          r.stateImage != TransferRow::kCompleted)
        row = i;
    }
    if (row < 0) return false;
    const TransferRow& r = transfers_->Row(row);
    const std::string job = std::to_string(r.job);
    if (command == "stoptorrent") {
      if (!r.Running() || r.paused || !transfers_->Pause(row)) return false;
    } else if (transfers_->Resume(row)) {
      Line({"job", job, name});
    } else if (!r.Running()) {
      Line({"error", "torrent " + name + " waits for its turn as job " + job});
    } else {
      return false;
    }
    return true;
  }

  // The torrent commands; false when `words` is none of them.
  bool RunTorrentCommand(CGnuDoc& doc, const std::string& line,
                         const std::vector<std::string>& words) {
    TorrentList* torrents = doc.Torrents();
    if (torrents == nullptr) return false;
    if (transfers_ != nullptr && (words[0] == "stoptorrent" || words[0] == "resumetorrent") &&
        TorrentRowCommand(line, words[0]))
      return true;
    // The torrents of "torrent" are jobs of the Transfers list, numbered and saved like the rest.
    TorrentCommands::Jobs jobs;
    if (transfers_ != nullptr) {
      jobs.addTorrent = [this](const std::string& path, const std::vector<size_t>& skip) {
        const TransferJobList::OpenedJob opened = transfers_->OpenTorrent(path, skip);
        return TorrentCommands::Made{opened.job, opened.name, opened.sizeKb, opened.error};
      };
      jobs.addMagnet = [this](const std::string& uri) {
        TorrentCommands::Made made;
        made.job = transfers_->OpenMagnet(uri, &made.error);
        const int row = made.job >= 0 ? transfers_->RowOfJob(static_cast<uint32_t>(made.job)) : -1;
        if (row >= 0) made.name = transfers_->Row(row).name;
        return made;
      };
    }
    auto reply = TorrentCommands::Run(*torrents, words, transfers_, &jobs);
    if (!reply) return false;
    if (words[0] == "seedlimit") {
      // The settings of this run follow the limits.
      const SeedLimits& limits = torrents->GetSeedLimits();
      core_.settings.bt_seed_ratio = static_cast<int32_t>(std::lround(limits.ratio * 100));
      core_.settings.bt_seed_hours = static_cast<int32_t>(std::lround(limits.hours));
    }
    for (const std::string& out : *reply) std::printf("%s\n", out.c_str());
    return true;
  }

  void Connect(CGnuDoc& doc, const std::vector<std::string>& words) {
    const size_t colon = words.size() == 2 ? words[1].rfind(':') : std::string::npos;
    const long port =
        colon == std::string::npos ? -1 : ParseNumber(words[1].substr(colon + 1), 1, 65535);
    if (colon == std::string::npos || colon == 0 || port < 0) {
      Line({"error", "usage: connect HOST:PORT"});
      return;
    }
    if (!doc.Nodes().ConnectToHost(words[1].substr(0, colon), static_cast<unsigned>(port)))
      Line({"error", "not connecting (already connected to that host, or refused at once)"});
  }

  void Proxy(CGnuDoc& doc, const std::vector<std::string>& words) {
    const size_t n = words.size();
    if (n == 2 && words[1] == "none") {
      doc.SetProxyChoice(0, "", 0, "", "");
      return;
    }
    const bool socks = n >= 2 && words[1] == "socks5";
    const bool http = n >= 2 && words[1] == "http";
    const long port = n >= 4 ? ParseNumber(words[3], 1, 65535) : -1;
    if ((!socks && !http) || (n != 4 && n != 6) || port < 0) {
      Line({"error", "usage: proxy none|socks5|http [HOST PORT [USER PASSWORD]]"});
      return;
    }
    const bool login = n == 6;
    const int code = socks ? (login ? 2 : 1) : (login ? 4 : 3);
    doc.SetProxyChoice(code, words[2], static_cast<int>(port), login ? words[4] : "",
                       login ? words[5] : "");
  }

  // share DIR [recursive]: the rest of the line is the directory (it may hold spaces).
  void Share(CGnuDoc& doc, const std::string& line) {
    std::string path = line.substr(line.find("share") + 5);
    auto trim = [](std::string& t) {
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    };
    trim(path);
    bool recursive = false;
    if (path.size() > 9 && ToLower(path.substr(path.size() - 9)) == "recursive" &&
        (path[path.size() - 10] == ' ' || path[path.size() - 10] == '\t')) {
      recursive = true;
      path.erase(path.size() - 9);
      trim(path);
    }
    if (path.empty() || path.find(',') != std::string::npos) {
      Line({"error", "usage: share DIR [recursive] (DIR without commas)"});
      return;
    }
    doc.AddSharedDirectory(recursive ? path + ", Recursive" : path);
  }

  // unshare DIR: the rest of the line is a directory that share added; the index rescans.
  void Unshare(CGnuDoc& doc, const std::string& line) {
    std::string path = line.substr(line.find("unshare") + 7);
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.erase(0, 1);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    if (path.empty() || path.find(',') != std::string::npos) {
      Line({"error", "usage: unshare DIR (a directory that share added)"});
      return;
    }
    if (!doc.RemoveSharedDirectoriesIn(path)) {
      Line({"error", "not shared: " + path});
      return;
    }
    doc.Share().RequestRescan();
  }

  // query WORDS: words starting with "urn:" go out as extensions; hits are kept for "hits".
  void Query(CGnuDoc& doc, const std::vector<std::string>& words) {
    std::string text;
    std::vector<std::string> extensions;
    for (size_t i = 1; i < words.size(); ++i) {
      if (ToLower(words[i]).rfind("urn:", 0) == 0) {
        extensions.push_back(words[i]);
      } else {
        text += (text.empty() ? "" : " ") + words[i];
      }
    }
    if (text.empty() && extensions.empty()) {
      Line({"error", "usage: query WORDS"});
      return;
    }
    GnuSearch* search = doc.StartSearch(nullptr, text, SearchCriteria{}, extensions);
    std::lock_guard<std::mutex> lock(doc.SearchLock());
    search->SetHitObserver([this, text](const QueryHitRecord& hit, const HitContext&) {
      const std::string host = DottedAddress(hit.address) + ":" + std::to_string(hit.port);
      for (const QueryHitFile& r : hit.results) {
        std::string name;
        for (char c : r.name) name += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
        hits_.push_back("hit\t" + text + "\t" + std::to_string(r.fileIndex) + "\t" +
                        std::to_string(r.size) + "\t" + r.sha1 + "\t" + name + "\t" + host);
      }
    });
    Line({"guid", ToHex(search->SearchGuid().data(), search->SearchGuid().size())});
  }

  static void End() {
    std::printf(".\n");
    std::fflush(stdout);
  }

  EventLoop& loop_;
  AppCore& core_;
  TransferJobList* transfers_;
  std::string lastOpened_;
  int watch_ = -1;
  bool ended_ = false;
  bool quitCommanded_ = false;
  bool busy_ = false;  // a slow command's reply is not out yet
  std::thread slow_;
  std::string pending_;
  std::vector<std::string> hits_;
  int nextSearchId_ = 1;
  std::map<int, std::unique_ptr<SearchHitList>> results_;
  // The searches whose web source has finished (set on the source's thread).
  struct FinishedSearches {
    std::mutex m;
    std::set<int> ids;
  };
  std::shared_ptr<FinishedSearches> webFinished_ = std::make_shared<FinishedSearches>();
  // Destroyed before the result lists they send to (stopped and joined).
  std::map<int, std::unique_ptr<Worker>> webSources_;
};

}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  long tickMs = 1000;
  std::string bind;
  bool deflate = true;
  std::string webRoot;
  long webPort = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = ParseNumber(argv[++i], 1, 65535);
      if (port < 0) {
        std::fprintf(stderr, "--port takes a number from 1 to 65535\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--tick-ms") == 0 && i + 1 < argc) {
      tickMs = ParseNumber(argv[++i], 10, 60000);
      if (tickMs < 0) {
        std::fprintf(stderr, "--tick-ms takes a number from 10 to 60000\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--bind") == 0 && i + 1 < argc) {
      bind = argv[++i];
      if (!ParseDottedAddress(bind)) {
        std::fprintf(stderr, "--bind takes a dotted IPv4 address such as 127.0.0.2\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--no-deflate") == 0) {
      deflate = false;
    } else if (std::strcmp(argv[i], "--web-root") == 0 && i + 1 < argc) {
      std::error_code ec;
      webRoot = std::filesystem::absolute(argv[++i], ec).string();
      if (ec || !std::filesystem::is_directory(webRoot, ec)) {
        std::fprintf(stderr, "--web-root takes an existing folder\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--web-port") == 0 && i + 1 < argc) {
      webPort = ParseNumber(argv[++i], 0, 65535);
      if (webPort < 0) {
        std::fprintf(stderr, "--web-port takes a number from 0 (any free port) to 65535\n");
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: mirelune-node [--port N] [--bind ADDR] [--no-deflate] [--tick-ms N] "
                   "[--web-root DIR] [--web-port N] [--version]\n");
      return 2;
    }
  }
  // Every socket listens and sends on the bound address: the Gnutella port, LAN discovery, the
  // DHT and the torrents' port alike. One that is not this machine's is only announced.
  if (!bind.empty()) {
    const uint32_t address = ParseDottedAddress(bind).value_or(0);
    if (IsAddressOfThisComputer(address)) {
      SetProcessBindAddress(address);
    } else {
      std::fprintf(stderr,
                   "--bind %s is not an address of this computer: it is announced, and sockets "
                   "take every interface\n",
                   bind.c_str());
    }
  }
  // Started with standard input closed, the listening socket would take number 0 and be read as
  // the command input.
  GuardStandardDescriptors();
  ShutdownSignals::BlockInThisProcess();

  EventLoop loop;
  AppCore core;
  if (core.Start(CurrentDirectory()) == AppCore::StartResult::AlreadyRunning) {
    std::fprintf(stderr, "%s\n", AppCore::kAlreadyRunning);
    return 1;
  }
  CGnuDoc* doc = core.GnuDoc();
  if (port > 0 || !bind.empty()) {
    if (port > 0) core.announcedPort = std::to_string(port);
    if (!bind.empty()) core.announcedAddress = bind;
    doc->SetAnnouncedAddress(core.announcedAddress, core.announcedPort);
  }
  if (!deflate) doc->Config().compressLinks = false;
  doc->AttachLoop(loop);
  core.ApplyTorrentSettings();
  std::string dhtError;
  if (!core.ApplyDht(dhtError)) std::fprintf(stderr, "dht: %s\n", dhtError.c_str());
  // The torrents that were seeding when the node last ran seed on.
  if (TorrentList* torrents = doc->Torrents()) {
    for (const TorrentList::RestoredSeed& seed : torrents->RestoreSeeds())
      std::fprintf(stderr, "torrent %s: %s\n", seed.name.c_str(), seed.state.c_str());
  }
  std::printf("%s %s node running in %s\n", kProgramName, kVersionText,
              core.workingDirectory.c_str());
  // The web server: the settings' folder and port unless the command line names them (for this
  // run only).
  if (!webRoot.empty()) core.settings.web_root = webRoot;
  if (webPort >= 0) core.settings.web_port = static_cast<int32_t>(webPort);
  if (!core.settings.web_root.empty()) {
    std::string webError;
    if (!core.ApplyWebServer(webError)) {
      std::fprintf(stderr, "web server: %s\n", webError.c_str());
      if (!webRoot.empty() || webPort >= 0) return 2;
    } else {
      std::printf("web server on port %u serving %s\n",
                  static_cast<unsigned>(core.WebServerListener()->Port()),
                  core.settings.web_root.c_str());
    }
  }
  std::fflush(stdout);

  ShutdownSignals signals(loop, [&loop](int) { loop.Quit(); });
  int tick = loop.AddTimer(std::chrono::milliseconds(tickMs), [&core] {
    if (CGnuDoc* d = core.GnuDoc()) d->Tick();
  });
  // The Transfers list; its schedulers keep the pace of the tick.
  std::unique_ptr<GnuDocTransfers> controller;
  std::unique_ptr<TransferJobList> transfers;
  if (doc != nullptr) {
    controller = std::make_unique<GnuDocTransfers>(*doc);
    const std::chrono::milliseconds tickPeriod(tickMs);
    TransferTiming timing;
    timing.idle = 6 * tickPeriod;
    timing.afterStart = tickPeriod;
    timing.perRow = tickPeriod / 10;
    timing.poll = tickPeriod;
    transfers = std::make_unique<TransferJobList>(
        loop, controller.get(),
        TransferPaths{core.temporaryDirectory, core.libraryDirectory},
        core.settings.threads_download, timing);
    transfers->Start();
  }
  bool quitCommanded = false;
  {
    Console console(loop, core, transfers.get());
    loop.Run();
    quitCommanded = console.QuitCommanded();
  }
  // The list is saved and its workers stopped while the controller still exists.
  if (transfers) transfers->Shutdown();
  transfers.reset();
  controller.reset();
  loop.RemoveTimer(tick);
  core.Stop();
  if (quitCommanded) std::printf(".\n");
  std::fflush(stdout);
  return 0;
}
