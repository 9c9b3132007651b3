// HttpClient against a small HTTP server on loopback: what the request carries, statuses,
// lengths, ranges, redirects, the body limit, the network boundary and a Worker's stop.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/common/Worker.h"
#include "core/net/HttpClient.h"
#include "core/net/TestPeers.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// Reads a request header; empty when the peer went away first.
std::string ReadRequest(int fd) {
  // Reads one byte at a time so that it stops exactly behind the blank line and takes nothing that
  // follows the header.
  std::string request;
  char c;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return {};
    request += c;
  }
  return request;
}

// The headers are pasted in as they are, so each must bring its own \r\n. The length is counted
// from the body, for example 5 for "hello".
std::string Response(const std::string& status, const std::string& headers,
                     const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A web server with a few fixed pages; it keeps the last request it got.
class TestWebServer {
 public:
  TestWebServer() : server_([this](int fd) { Serve(fd); }) {}
  uint16_t Port() const { return server_.Port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  // Returns a copy made under the lock, because Serve replaces the text on a server thread.
  std::string LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  std::atomic<bool> slowStarted{false};

 private:
  void Serve(int fd) {
    std::string request = ReadRequest(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = request;
    }
    // Skips the four characters of "GET " and takes the text up to the next space: in "GET /plain
    // HTTP/1.0" that space is at 10, and 10 - 4 gives the six characters of "/plain".
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/plain") {
      test::WriteAll(fd, Response("200 OK", "X-Note: plain\r\n", "hello"));
    } else if (path == "/moved") {
      test::WriteAll(fd, Response("302 Found", "Location: /plain\r\n", "go away"));
    } else if (path == "/range") {
      // Sends the Range line back as the body, or "none" without one, so a test can read from the
      // response what the client asked for.
      size_t at = request.find("Range: ");
      std::string range =
          at == std::string::npos ? "none" : request.substr(at, request.find('\r', at) - at);
      test::WriteAll(fd, Response("206 Partial Content", "", range));
    } else if (path == "/big") {
      test::WriteAll(fd, Response("200 OK", "", std::string(100000, 'x')));
    } else if (path == "/slow") {
      // Promises 100,000,000 bytes but sends 1000 about every 20 ms, which would take over half an
      // hour. The loop below ends when a write fails, that is, once the client has gone.
      test::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
      std::string piece(1000, 's');
      slowStarted = test::WriteAll(fd, piece);
      while (test::WriteAll(fd, piece)) std::this_thread::sleep_for(20ms);
    } else {
      test::WriteAll(fd, Response("404 Not Found", "", "nothing here"));
    }
    ::shutdown(fd, SHUT_WR);
  }

  mutable std::mutex mutex_;
  std::string last_;
  test::ServerThread server_;  // last: its threads use the members above
};

TEST(HttpClientTest, RequestCarriesAgentHeadersAndVersion) {
  TestWebServer web;
  HttpClient client;
  HttpRequest request;
  request.url = web.Url("/plain");
  request.agent = "Internet Seek";
  // The second entry holds a line break and would put a header of its own into the request. It
  // must be left out, while the entry before it is still sent.
  request.headers = {"X-Extra: 1", "X-Evil: a\r\nX-Injected: b"};
  request.http10 = true;
  HttpResponse r = client.Get(request);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(5u, r.contentLength.value_or(0));
  EXPECT_EQ("hello", r.body);
  // Asked for in lower case although the server wrote X-Note: header names are matched without
  // regard to case.
  EXPECT_EQ("plain", r.Header("x-note"));
  std::string sent = web.LastRequest();
  EXPECT_EQ(0u, sent.find("GET /plain HTTP/1.0\r\n"));
  // The line ends on both sides pin the whole header line, so a longer value or name would not
  // match.
  EXPECT_NE(std::string::npos, sent.find("\r\nUser-Agent: Internet Seek\r\n"));
  EXPECT_NE(std::string::npos, sent.find("\r\nX-Extra: 1\r\n"));
  EXPECT_EQ(std::string::npos, sent.find("X-Injected"));
}

TEST(HttpClientTest, StatusesRangesRedirectsAndLimits) {
  TestWebServer web;
  // Sharing the client shows that nothing sticks from one request to the next: "no range" runs
  // right after two ranged requests and must send no Range header.
  HttpClient client;  // one client, many requests
  struct Case {
    const char* name;
    std::string path;
    uint64_t rangeStart;
    std::optional<uint64_t> rangeEnd;
    bool headerOnly;
    size_t limit;
    int status;
    std::string body;
    bool truncated;
  };
  // A start of 0 without an end means no Range header at all. An end is inclusive and goes out as
  // given, 5 and 9 becoming bytes=5-9. The redirect row expects the status and body of the page it
  // leads to, not the 302 and "go away".
  const std::vector<Case> cases = {
      {"missing page", "/none", 0, std::nullopt, false, 1000, 404, "nothing here", false},
      {"redirect", "/moved", 0, std::nullopt, false, 1000, 200, "hello", false},
      {"open range", "/range", 100, std::nullopt, false, 1000, 206, "Range: bytes=100-", false},
      {"closed range", "/range", 5, 9, false, 1000, 206, "Range: bytes=5-9", false},
      {"no range", "/range", 0, std::nullopt, false, 1000, 206, "none", false},
      {"header only", "/big", 0, std::nullopt, true, 1000, 200, "", false},
      {"body limit", "/big", 0, std::nullopt, false, 1000, 200, std::string(1000, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = web.Url(c.path);
    request.rangeStart = c.rangeStart;
    request.rangeEnd = c.rangeEnd;
    request.headerOnly = c.headerOnly;
    request.bodyLimit = c.limit;
    HttpResponse r = client.Get(request);
    // An answer with status 404 is still ok, and so is one cut at the body limit; ok speaks of the
    // transfer and not of the status.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
    EXPECT_EQ(c.truncated, r.truncated);
    // The length is the one the server announced, even where the body was cut to 1000 bytes or not
    // delivered.
    if (c.path == "/big") {
      EXPECT_EQ(100000u, r.contentLength.value_or(0));
    }
  }
}

// onHead judges the answer before its body: a refused answer delivers no byte of it.
TEST(HttpClientTest, HeadIsJudgedBeforeTheBody) {
  TestWebServer web;
  HttpClient client;
  for (const char* path : {"/plain", "/none"}) {
    SCOPED_TRACE(path);
    HttpRequest request;
    request.url = web.Url(path);
    std::string body;
    int heads = 0;
    request.onHead = [&](const HttpResponse& head) {
      ++heads;
      EXPECT_TRUE(body.empty());
      // 5 is the length of "hello", 12 that of "nothing here"; both are known before any body byte
      // arrives.
      EXPECT_EQ(head.status == 200 ? 5u : 12u, head.contentLength.value_or(0));
      // Returning false ends the transfer here: the result is marked stopped, keeps its status,
      // and onBody is not called.
      return head.status == 200;
    };
    request.onBody = [&](std::string_view chunk) {
      body += chunk;
      return true;
    };
    HttpResponse r = client.Get(request);
    EXPECT_EQ(1, heads);
    if (std::string(path) == "/plain") {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ("hello", body);
    } else {
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(404, r.status);
      EXPECT_EQ("", body);
    }
  }
}

TEST(HttpClientTest, OnlyHttpWithinTheBoundary) {
  HttpClient client;
  // Two hosts outside loopback, two schemes other than http, and a port above 65535.
  for (const char* url : {"http://10.0.0.1/", "http://example.com/", "ftp://127.0.0.1/x",
                          "file:///etc/passwd", "http://127.0.0.1:99999/"}) {
    SCOPED_TRACE(url);
    HttpRequest request;
    request.url = url;
    HttpResponse r = client.Get(request);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  // The target itself lies within the boundary, so the refusal has to come from the proxy's
  // address. Looking for that address in the error tells it from a plain failure to connect to
  // port 1.
  HttpRequest proxied;
  proxied.url = "http://127.0.0.1:1/";
  proxied.proxy.kind = ProxyKind::kHttp;
  proxied.proxy.host = "10.9.9.9";
  proxied.proxy.port = 8080;
  HttpResponse r = client.Get(proxied);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(std::string::npos, r.error.find("10.9.9.9"));
}

TEST(HttpClientTest, StoppingTheWorkerEndsTheTransfer) {
  TestWebServer web;
  HttpResponse r;
  // Atomic because the test thread polls it during the transfer. The response needs no lock, as it
  // is read only after Join.
  std::atomic<size_t> got{0};
  Worker worker("http-test", [&](Worker&) {
    HttpClient client;
    HttpRequest request;
    request.url = web.Url("/slow");
    request.onBody = [&](std::string_view chunk) {
      got += chunk.size();
      return true;
    };
    r = client.Get(request);
  });
  worker.Start();
  // Waits for body bytes so that the stop meets a transfer in full flow and not one that has yet
  // to start.
  ASSERT_TRUE(test::WaitFor([&] { return got.load() > 0; }));
  // The request is not given the worker, so the client has to notice by itself that the thread it
  // runs on was told to stop. Without that, Join would wait for the whole slow body.
  worker.RequestStop();
  worker.Join();
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(200, r.status);
  EXPECT_LT(got.load(), 100000000u);
}

}  // namespace
}  // namespace mirelune
