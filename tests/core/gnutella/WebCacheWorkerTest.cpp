// The web cache fetch against a small web server on loopback that answers good, ERROR and
// malformed bodies.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/Version.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostChecks.h"
#include "core/gnutella/hosts/WebCacheWorker.h"
#include "core/net/NetBoundary.h"
#include "core/net/TestPeers.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Refuses no host, so the made-up addresses in the answers are not turned away by the self, allow
// or block checks.
class AllowAll : public HostChecks {
 public:
  bool IsNotSelf(const std::string&, int) const override { return true; }
  bool IsHostAllowed(uint32_t) const override { return true; }
  bool IsHostBlocked(uint32_t) const override { return false; }
};

// Answers GET requests from a table of paths (query included); anything else is a 404.
class WebCacheServer {
 public:
  WebCacheServer() : server_([this](int fd) { Serve(fd); }) {}
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
  }
  // The key must equal the request target exactly, query and kSuffix included. A second call for
  // the same key replaces its body.
  void Answer(const std::string& pathAndQuery, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[pathAndQuery] = body;
  }
  // Returns a copy made under the lock, because Serve adds to the list from the server's side
  // while a test may be reading.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve(int fd) {
    std::string request;
    // Reading single bytes stops exactly at the blank line that ends the headers. A closed or
    // failed connection ends the loop too, with whatever arrived so far.
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request += c;
    // For "GET /good?hostfile=1 HTTP/1.1" start is 4 and the target runs up to the next space.
    // With no space at all, npos + 1 wraps to 0 and the whole text becomes the target, which ends
    // as a 404 unless the table holds it.
    const size_t start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    std::string response;
    {
      // Recording and lookup share one lock, which is released before the response is written, so
      // a slow reader does not hold up Answer or Requests.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      auto page = pages_.find(target);
      const std::string body = page == pages_.end() ? "not here" : page->second;
      response = std::string(page == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    }
    test::WriteAll(fd, response);
    ::shutdown(fd, SHUT_WR);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
  // Declared last so that it starts after the mutex, table and request list that Serve uses, and
  // is destroyed before them.
  test::ServerThread server_;
};

// Ends every query the worker sends. The table keys include it, so a request without it would get
// a 404.
const std::string kSuffix = "&client=MRWB&version=" MIRELUNE_VERSION_TEXT;

class WebCacheWorkerTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.path().string() + "/"; }
  // A failed ASSERT here leaves only this helper; the calling test goes on, with the failure
  // recorded.
  void WriteCaches(const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(dir_ / "WebCache.net", text));
  }
  // Keeps the cache's own order, so the comparisons in the tests check order as well as content.
  std::vector<std::string> Ultrapeers(const HostCache& cache) {
    std::vector<std::string> out;
    for (const HostEntry& e : cache.UltrapeerHosts())
      out.push_back(e.host + ":" + std::to_string(e.port));
    return out;
  }
  test::TempDir dir_{"webcache"};
  AllowAll checks_;
  WebCacheServer server_;
};

TEST_F(WebCacheWorkerTest, AWorkingCacheGivesHostsAndMoreCaches) {
  server_.Answer("/good?hostfile=1" + kSuffix, "1.2.3.4:6346\r\n5.6.7.8:6347\r\n");
  // The cache names itself next to a new one; the list checked below still holds /good only once.
  server_.Answer("/good?urlfile=1" + kSuffix,
                 server_.Url("/new") + "\n" + server_.Url("/good") + "\n");
  WriteCaches(server_.Url("/good") + "\n");

  HostCache cache(Base(), 1, checks_);
  cache.LoadWebCaches();
  cache.StartWebCacheWorker();
  cache.JoinWebCacheWorker();

  // Joining the worker first means both requests are already recorded: the host query, then the
  // query for more caches.
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /good?hostfile=1" + kSuffix + " HTTP/1.1");
  EXPECT_NE(requests[0].find("User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("GET /good?urlfile=1" + kSuffix), std::string::npos);

  // The new cache stays untried because this run asked only the one that was listed at its start.
  EXPECT_EQ(cache.WebCaches(),
            (std::vector<WebCacheEntry>{{server_.Url("/good"), WebCacheState::kWorking},
                                        {server_.Url("/new"), WebCacheState::kUntried}}));
  // The file holds bare addresses, one to a line, without their states.
  EXPECT_EQ(ReadFile(dir_ / "WebCache.net"),
            server_.Url("/good") + "\n" + server_.Url("/new") + "\n");

  cache.Tick();
  cache.Tick();
  EXPECT_EQ(Ultrapeers(cache), (std::vector<std::string>{"1.2.3.4:6346", "5.6.7.8:6347"}));
}

// Three ways to fail: an ERROR body, a list with a malformed line, and /missing, which has no
// table entry and so gets a 404.
TEST_F(WebCacheWorkerTest, ErrorAndMalformedAnswersMarkCachesDead) {
  server_.Answer("/error?hostfile=1" + kSuffix, "ERROR: database locked");
  server_.Answer("/error?urlfile=1" + kSuffix, "ERROR");
  server_.Answer("/bad?hostfile=1" + kSuffix, "9.8.7.6:1\nnot a host\n");
  // The well-formed /x is not kept either: it would show up as untried in the loop below and in
  // the saved file.
  server_.Answer("/bad?urlfile=1" + kSuffix, server_.Url("/x") + "\nhttp://slash.example/\n");
  WriteCaches(server_.Url("/error") + "\n" + server_.Url("/bad") + "\n" + server_.Url("/missing") +
              "\n");

  HostCache cache(Base(), 1, checks_);
  cache.LoadWebCaches();
  cache.StartWebCacheWorker();
  cache.JoinWebCacheWorker();

  for (const WebCacheEntry& c : cache.WebCaches())
    EXPECT_EQ(c.state, WebCacheState::kDead) << c.url;
  // Dead caches are left out of the saved list, so nothing remains of the three.
  EXPECT_EQ(ReadFile(dir_ / "WebCache.net"), "");
  // The well-formed host of the malformed answer still arrives.
  cache.Tick();
  cache.Tick();
  EXPECT_EQ(Ultrapeers(cache), (std::vector<std::string>{"9.8.7.6:1"}));
}

// With MIRELUNE_LOOPBACK_ONLY the built-in public caches are not even listed, so the fetch asks
// nobody; without it (the worker is not started then) they are the list.
TEST_F(WebCacheWorkerTest, BuiltInCachesAreNotUsedOnTheLoopbackNetwork) {
  // Stops the test before any fetch if the loopback limit is off, since the built-in public caches
  // would then be asked.
  ASSERT_TRUE(LoopbackOnly());
  HostCache cache(Base(), 1, checks_);
  cache.LoadWebCaches();
  EXPECT_TRUE(cache.WebCaches().empty());
  cache.StartWebCacheWorker();
  cache.JoinWebCacheWorker();
  EXPECT_EQ(ReadFile(dir_ / "WebCache.net"), "");
  EXPECT_EQ(cache.FetchedHostCount(), 0u);
  EXPECT_TRUE(server_.Requests().empty());

  // The override covers only the construction and loading of this second cache, and nullopt
  // withdraws it. No worker is started on it, so the public addresses are listed but not
  // contacted.
  SetLoopbackOnlyForTest(false);
  HostCache open(Base(), 1, checks_);
  open.LoadWebCaches();
  SetLoopbackOnlyForTest(std::nullopt);
  std::vector<std::string> urls;
  for (const WebCacheEntry& c : open.WebCaches()) urls.push_back(c.url);
  EXPECT_EQ(urls, DefaultBootstrap().webCaches);
  EXPECT_FALSE(urls.empty());
}

// A bootstrap list of the user's own is asked when the cache file lists none; entries off this
// computer are dropped under MIRELUNE_LOOPBACK_ONLY. Asking again rereads the saved list.
TEST_F(WebCacheWorkerTest, OwnBootstrapCacheIsAskedAndCanBeAskedAgain) {
  server_.Answer("/gwc?hostfile=1" + kSuffix, "1.2.3.4:6346\n");
  server_.Answer("/gwc?urlfile=1" + kSuffix, server_.Url("/gwc") + "\n");
  HostCache cache(Base(), 1, checks_);
  // Set before loading, because LoadWebCaches falls back to this list when the file gives none.
  // The second, empty list is for UDP host caches.
  cache.SetBootstrap({{"http://cache.example/gwc.php", server_.Url("/gwc")}, {}});
  cache.LoadWebCaches();
  EXPECT_EQ(cache.WebCaches(),
            (std::vector<WebCacheEntry>{{server_.Url("/gwc"), WebCacheState::kUntried}}));
  cache.StartWebCacheWorker();
  cache.JoinWebCacheWorker();
  EXPECT_EQ(server_.Requests().size(), 2u);
  cache.Tick();
  EXPECT_EQ(Ultrapeers(cache), (std::vector<std::string>{"1.2.3.4:6346"}));

  // The refetch runs on the worker again, so it needs its own join before the results are read.
  ASSERT_TRUE(cache.RefetchWebCaches());
  cache.JoinWebCacheWorker();
  // Each run sends one hostfile and one urlfile request, so two runs make 4.
  EXPECT_EQ(server_.Requests().size(), 4u);
  // Both runs returned the same host, yet the count is 1 and not a running total of 2.
  EXPECT_EQ(cache.FetchedHostCount(), 1u);
}

// Needs no server: the query is put after the address, followed by the client and version
// parameters.
TEST_F(WebCacheWorkerTest, RequestAddress) {
  EXPECT_EQ(WebCacheWorker::RequestUrl("http://c.example/gwc.php", "?hostfile=1"),
            "http://c.example/gwc.php?hostfile=1&client=MRWB&version=" MIRELUNE_VERSION_TEXT);
}

}  // namespace
}  // namespace mirelune
