#include "core/gnutella/hosts/WebCacheWorker.h"

#include "core/common/Trace.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/UdpHostCache.h"
#include "core/gnutella/hosts/WebCacheAnswer.h"
#include "core/gnutella/wire/GnuIdentity.h"
#include "core/net/HttpClient.h"

namespace mirelune {
namespace {

constexpr std::chrono::milliseconds kTimeout{15000};
// A host or URL list is a few kilobytes; anything beyond this is not a cache's answer.
constexpr size_t kBodyLimit = 256 * 1024;
// At most this many UDP host caches are asked, each for this long, until one gives hosts.
constexpr int kUdpHostCacheAttempts = 3;
constexpr std::chrono::milliseconds kUdpHostCacheWait{5000};

}  // namespace

WebCacheWorker::WebCacheWorker(HostCache& cache)
    : cache_(cache), worker_("webcache", [this](Worker& self) { Run(self); }) {}

std::string WebCacheWorker::RequestUrl(const std::string& cacheUrl, const std::string& query) {
  // The query has to bring the "?", since the client fields are joined on with "&": "?hostfile=1"
  // becomes "?hostfile=1&client=...".
  return cacheUrl + query + "&client=" + kGnuVendorCode + "&version=" + kGnuVersion;
}

std::string WebCacheWorker::Fetch(const std::string& url) {
  if (url.empty()) return {};
  HttpRequest request;
  request.url = url;
  request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  request.connectTimeout = kTimeout;
  request.idleTimeout = kTimeout;
  request.bodyLimit = kBodyLimit;
  HttpClient client;
  HttpResponse response = client.Get(request);
  if (!response.ok) {
    Trace("WebCache: %s: %s", url.c_str(), response.error.c_str());
    return {};
  }
  if (response.status < 200 || response.status > 299) return {};
  return NormalizeWebCacheBody(std::move(response.body));
}

void WebCacheWorker::Run(Worker& self) {
  // The UDP host caches first: one datagram each way, where a web cache takes an HTTP exchange.
  int asked = 0;
  for (const std::string& uhc : UsableBootstrap(cache_.Bootstrap()).udpHostCaches) {
    if (asked == kUdpHostCacheAttempts || !self.PausePoint()) break;
    ++asked;
    const std::vector<std::string> hosts =
        AskUdpHostCache(uhc, kUdpHostCacheWait, [&self] { return self.StopRequested(); });
    for (const std::string& host : hosts) cache_.QueueFetchedHost(host);
    if (!hosts.empty()) break;
  }
  for (int attempt = 0; attempt < kAttempts && self.PausePoint(); ++attempt) {
    const std::string cache = cache_.ChooseWebCache();
    const std::string body =
        cache.empty() ? std::string() : Fetch(RequestUrl(cache, "?hostfile=1"));
    if (self.StopRequested()) break;  // a stopped request says nothing about the cache
    const WebCacheAnswer answer = ReadHostfileAnswer(body);
    for (const std::string& host : answer.items) cache_.QueueFetchedHost(host);
    if (answer.accepted && answer.allValid) {
      cache_.MarkWebCache(cache, WebCacheState::kWorking);
      break;
    }
    cache_.MarkWebCache(cache, WebCacheState::kDead);
  }
  for (int attempt = 0; attempt < kAttempts && self.PausePoint(); ++attempt) {
    const std::string cache = cache_.ChooseWebCache();
    const std::string body = cache.empty() ? std::string() : Fetch(RequestUrl(cache, "?urlfile=1"));
    if (self.StopRequested()) break;
    const WebCacheAnswer answer = ReadUrlfileAnswer(body);
    for (const std::string& url : answer.items) cache_.AddWebCache(url);
    if (answer.accepted && answer.allValid) {
      cache_.MarkWebCache(cache, WebCacheState::kWorking);
      break;
    }
    cache_.MarkWebCache(cache, WebCacheState::kDead);
  }
  cache_.SaveWebCaches();
}

}  // namespace mirelune
