/*
 * Scrapes search sites for direct file links, one site row at a time on one worker. EngineRun::Run
 * fills row for each site, FetchPage loads a result page into page, and ParsePage sorts its links
 * into files to report, download pages to open and further result pages to visit. ReportFileLink
 * asks a file's server for its size before sending the hit. The request helpers rely on worker and
 * client, which Run sets first. CEngine and MakeSource differ only in who owns the run.
 */
#include "core/search/CEngine.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "core/app/MessageTarget.h"
#include "core/common/Trace.h"
#include "core/common/Worker.h"
#include "core/net/HttpClient.h"
#include "core/search/EnginePage.h"
#include "core/search/SearchHit.h"
#include "core/settings/Settings.h"
#include "core/transfers/WebDownload.h"

namespace mirelune {

std::optional<EngineSite> ParseEngineSite(std::string_view text) {
  // The first ":/" ends the host, so a port survives, and the last ":" starts the mode:
  // "a.example:8080:/s?q=%s:1" gives host "a.example:8080", path "/s?q=%s" and mode 1.
  const size_t pathStart = text.find(":/");
  const size_t modeColon = text.rfind(':');
  // Without a mode both searches can land on the same colon, as in "host:/path", so equality is
  // refused too.
  if (pathStart == std::string_view::npos || modeColon <= pathStart) return std::nullopt;
  const std::string_view mode = text.substr(modeColon + 1);
  if (mode != "0" && mode != "1") return std::nullopt;
  EngineSite site;
  site.host = std::string(text.substr(0, pathStart));
  site.pathTemplate = std::string(text.substr(pathStart + 1, modeColon - pathStart - 1));
  site.mode = mode[0] - '0';
  return site;
}

std::vector<EngineSite> EngineSitesFromSettings(const Settings& settings) {
  std::vector<EngineSite> sites;
  for (const std::string* row :
       {&settings.search_site1, &settings.search_site2, &settings.search_site3,
        &settings.search_site4, &settings.search_site5}) {
    if (std::optional<EngineSite> site = ParseEngineSite(*row)) sites.push_back(std::move(*site));
  }
  return sites;
}

namespace {

constexpr const char* kSleepTrace = "i will sleep 0.5s, for some sites have time limit";

// FetchPage needs a test of its own, because it stops a body on purpose once it has enough.
bool IsSuccess(const HttpResponse& r) { return r.ok && !r.stopped && r.status / 100 == 2; }

// The Content-Length header read as the text it is (what fits 32 bytes), leading digits only.
std::optional<uint64_t> LengthHeader(const HttpResponse& r) {
  const std::string text = r.Header("Content-Length").substr(0, 31);
  if (text.empty()) return std::nullopt;
  // Text without digits yields 0, not nullopt, so callers see it as an announced length of zero.
  return std::strtoull(text.c_str(), nullptr, 10);
}

bool HasHttpScheme(std::string_view url) {
  // Only the URL's letters are lowered, so the prefixes must be given in lower case.
  auto startsWithNoCase = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// One run of the site table. Shared by the worker's body, so whoever owns the worker owns this.
struct EngineRun {
  // Not owned; when null, hits are worked out but not sent.
  MessageTarget* list;
  std::function<void(Message)> done;
  std::string keyword;
  std::vector<EngineSite> sites;
  EngineOptions options;

  // The current row.
  struct Row {
    std::string host;
    std::string path;
    std::string keyword;  // as it stands in the path
    int mode = 0;
  };
  Row row;
  std::string page;  // the current result page (its real length; at most kEnginePageBuffer - 1)
  // Filled from a site's first result page, then emptied by the same ParsePage call before the
  // pages are fetched.
  std::vector<std::string> followUps;
  Worker* worker = nullptr;
  std::unique_ptr<HttpClient> client;

  // Works through the rows in order; a row that fails is passed over, while a stop ends the whole
  // run.
  void Run(Worker& self) {
    worker = &self;
    client = std::make_unique<HttpClient>();
    page.clear();
    followUps.clear();
    // Encoded once, since the same text fills the path and is later looked for in follow-up links.
    const std::string encoded = EngineKeyword(keyword);
    for (const EngineSite& site : sites) {
      if (!self.PausePoint()) return;
      row.host = site.host;
      row.path = FillPathTemplate(site.pathTemplate, encoded);
      row.keyword = encoded;
      row.mode = site.mode;
      if (row.host.empty()) continue;
      // The path is measured after the keyword is filled in: 255 bytes still fit, 256 do not.
      if (!IsRequestableHost(row.host) || row.path.size() >= kEnginePathField ||
          !IsRequestablePath(row.path)) {
        Trace("search site %s%s left out: does not fit its row", row.host.c_str(),
              row.path.c_str());
        continue;
      }
      ProcessSite();
    }
    client.reset();
    // A stopped run ends without calling done; only a table worked to its end is reported.
    if (self.StopRequested()) return;
    if (done) done(MakeSearchSourceDone());
  }

  bool Stopped() const { return worker->StopRequested(); }

  HttpRequest Request(std::string url) const {
    HttpRequest request;
    request.url = std::move(url);
    request.http10 = true;
    request.timeout = options.timeout;
    request.proxy = options.proxy;
    return request;
  }

  // The pause before a page, then the request; false when stopped meanwhile.
  bool PaceAndCheck(std::string_view path) {
    Trace("%s", kSleepTrace);
    // The pause comes before the path check, so a refused path costs the wait as well.
    if (!worker->Sleep(options.pagePause)) return false;
    return IsRequestablePath(path);
  }

  bool FetchPage(const std::string& path) {
    Trace("GetSeekPage Function");
    // Cleared first, so a failed fetch leaves no text of the previous page behind.
    page.clear();
    if (!PaceAndCheck(path)) return false;
    HttpRequest request = Request("http://" + row.host + path);
    // Read up to the announced length (61440 bytes without one), never past the buffer.
    size_t limit = kEnginePageBuffer - 1;
    bool full = false;
    std::string body;
    // The head settles the limit: an announced 500 gives 500, no length gives 61440, and 200000 is
    // cut to 102399.
    request.onHead = [&limit](const HttpResponse& head) {
      const uint64_t expected = LengthHeader(head).value_or(kEnginePageNoLength);
      limit = static_cast<size_t>(std::min<uint64_t>(expected, kEnginePageBuffer - 1));
      return true;
    };
    request.onBody = [&](std::string_view chunk) {
      // Takes only the room left: with a limit of 61440 and 61000 bytes stored, 440 more are kept.
      // body never outgrows limit, so the subtraction cannot wrap.
      body.append(chunk.substr(0, limit - body.size()));
      full = body.size() >= limit;
      return !full;
    };
    const HttpResponse r = client->Get(request);
    // A stopped transfer still counts when it was ended here because the page was full; a stop of
    // the worker discards the page.
    const bool ok = r.ok && r.status / 100 == 2 && (!r.stopped || full) && !Stopped();
    if (!ok) {
      Trace("search page %s%s: %s", row.host.c_str(), path.c_str(),
            r.error.empty() ? std::to_string(r.status).c_str() : r.error.c_str());
      return false;
    }
    page = std::move(body);
    return true;
  }

  // A download page: one read of at most kEngineLinkPageBuffer - 1 bytes.
  std::optional<std::string> FetchLinkPage(const std::string& path) {
    Trace("EngineGetLinkPage Function");
    if (!PaceAndCheck(path)) return std::nullopt;
    HttpRequest request = Request("http://" + row.host + path);
    request.bodyLimit = kEngineLinkPageBuffer - 1;
    HttpResponse r = client->Get(request);
    if (!IsSuccess(r)) return std::nullopt;
    // Handed back by value, so page keeps the result page being parsed.
    return std::move(r.body);
  }

  void ProcessSite() {
    if (!FetchPage(row.path)) return;
    ParsePage(true);
  }

  // With following set, links to further result pages are stored and then parsed with following
  // false. The recursion is therefore one level deep, and followUps cannot grow while its pages
  // are visited.
  void ParsePage(bool following) {
    try {
      // Taken from the row's own path, so follow-up pages are judged by the same marker and base.
      const EngineMarker m = MarkerOf(row.path);
      // The page is kept while download pages are fetched: they have a buffer of their own.
      const std::string current = page;
      for (std::string_view value : HrefValues(current)) {
        if (Stopped()) return;
        // File links are tested first, so a link ending in ".mp3" or ".zip" is never opened as a
        // page.
        if (IsFileLink(value)) {
          ReportFileLink(value, true);
          continue;
        }
        if (row.mode == 1 && IsDownloadPageLink(value, m.marker)) {
          // A base of "/cgi-bin/" and a value of "get.cgi?id=7" give "/cgi-bin/get.cgi?id=7".
          const std::string target = m.base + std::string(value);
          if (target.size() < kEngineFollowUpField) {
            if (std::optional<std::string> linkPage = FetchLinkPage(target)) {
              ScanLinkPage(*linkPage);
              // Only a download page that was fetched uses up the link; one that failed or was too
              // long goes on to the follow-up test.
              continue;
            }
          }
        }
        if (following && followUps.size() < kEngineFollowUps &&
            IsFollowUpLink(value, row.keyword, m.marker, row.host)) {
          std::string entry = m.base + std::string(value);
          if (entry.size() < kEngineFollowUpField) followUps.push_back(std::move(entry));
        }
      }
      if (following) {
        // Every stored page but the last one.
        const std::vector<std::string> entries = std::move(followUps);
        followUps.clear();
        // Adding 1 to i keeps an empty table harmless, where size() - 1 would wrap. Ten entries
        // lead to nine fetches, one entry to none.
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
          if (Stopped()) return;
          // A page that cannot be fetched is skipped and the next one tried.
          if (FetchPage(entries[i])) ParsePage(false);
        }
      }
    } catch (const std::exception&) {
      // The exception ends only the page being parsed; the caller goes on with the next follow-up
      // page or site.
      Trace("catch error");
    }
  }

  // Reports the first file link and ignores the rest, even when its size stays unknown.
  void ScanLinkPage(std::string_view linkPage) {
    for (std::string_view value : HrefValues(linkPage)) {
      if (IsFileLink(value)) {
        ReportFileLink(value, false);
        return;
      }
    }
  }

  // Blocks on a request for the size before sending. Links from result pages need a known size;
  // those from download pages pass requireSize as false and may be sent with 0.
  void ReportFileLink(std::string_view value, bool requireSize) {
    const std::string location = CrudeUnescape(value);
    const uint64_t size = QuerySize(location);
    if (requireSize && size == 0) return;
    // The size request may have taken long, so a pause or stop is honoured again before the hit
    // goes out.
    if (!worker->PausePoint()) return;
    SearchHit hit;
    hit.kind = SearchHit::kWebLink;
    if (std::optional<UrlParts> parts = SplitUrl(location)) hit.name = parts->fileName;
    hit.location = location;
    // Rounds down: 5000000 bytes become 4882, and sizes below 1024 become 0.
    hit.sizeKb = static_cast<uint32_t>(size / 1024);
    // hit is a local, so its address is valid only until this function returns.
    if (list != nullptr) list->Send(MakeSearchHit(&hit));
  }

  // The length the file's server announces; 0 when it cannot be learned or is below 100.
  uint64_t QuerySize(const std::string& url) {
    if (!worker->PausePoint()) return 0;
    const std::optional<UrlParts> parts = SplitUrl(url);
    // The URL comes from a page, so its scheme and host are checked before a request is built from
    // them.
    if (!parts || !HasHttpScheme(url) || !IsRequestableHost(parts->host)) return 0;
    std::string path;
    // CrudeUnescape leaves spaces, which IsRequestablePath refuses, so "/a b.mp3" is asked for as
    // "/a%20b.mp3".
    for (char c : parts->path) {
      if (c == ' ') {
        path += "%20";
      } else {
        path += c;
      }
    }
    if (!IsRequestablePath(path)) return 0;
    const size_t hostStart = url.find("//") + 2;
    HttpRequest request =
        Request(url.substr(0, hostStart) + parts->host + path);
    request.headerOnly = true;
    const HttpResponse r = client->Get(request);
    if (!IsSuccess(r)) return 0;
    const uint64_t length = LengthHeader(r).value_or(0);
    // 99 becomes 0 and 100 is kept; a missing length is 0 as well.
    return length < 100 ? 0 : length;
  }
};

}  // namespace

struct CEngine::Impl {
  std::shared_ptr<EngineRun> run;
  // Declared after run, so it is destroyed first.
  std::unique_ptr<Worker> thread;
};

namespace {

std::shared_ptr<EngineRun> MakeRun(MessageTarget* list, std::function<void(Message)> done,
                                   std::string keyword, std::vector<EngineSite> sites,
                                   EngineOptions options) {
  auto run = std::make_shared<EngineRun>();
  run->list = list;
  run->done = std::move(done);
  run->keyword = std::move(keyword);
  run->sites = std::move(sites);
  run->options = std::move(options);
  return run;
}

// The worker's body holds a share of the run, which keeps it alive even when nobody else does.
std::unique_ptr<Worker> MakeWorker(std::shared_ptr<EngineRun> run) {
  return std::make_unique<Worker>("engine",
                                  [run = std::move(run)](Worker& self) { run->Run(self); });
}

}  // namespace

CEngine::CEngine(MessageTarget* list, std::function<void(Message)> done, std::string keyword,
                 std::vector<EngineSite> sites, EngineOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->run =
      MakeRun(list, std::move(done), std::move(keyword), std::move(sites), std::move(options));
  impl_->thread = MakeWorker(impl_->run);
}

CEngine::~CEngine() {
  // Stops and joins before the run it works on goes.
  impl_->thread.reset();
}

// The reference is good only while this CEngine lives.
Worker& CEngine::Thread() { return *impl_->thread; }

// Builds no CEngine: the returned worker alone keeps the run alive.
std::unique_ptr<Worker> CEngine::MakeSource(MessageTarget* list, std::function<void(Message)> done,
                                            std::string keyword, std::vector<EngineSite> sites,
                                            EngineOptions options) {
  return MakeWorker(
      MakeRun(list, std::move(done), std::move(keyword), std::move(sites), std::move(options)));
}

}  // namespace mirelune
