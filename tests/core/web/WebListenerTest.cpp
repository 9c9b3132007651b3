// The listener on real loopback sockets: kept connections, pipelined requests, deadlines, the
// per-address cap, and a fresh client answered while hundreds of slow ones hold connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/web/WebListener.h"
#include "core/web/WebRequest.h"
#include "support/LoopbackSockets.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  std::string header;  // up to and including the empty line; empty when nothing came
  std::string body;
  bool Has(const std::string& line) const {
    return header.find(line + "\r\n") != std::string::npos;
  }
};

// One answer: its header block, then Content-Length bytes (or everything up to the close).
Answer ReadAnswer(int fd) {
  Answer a;
  a.header = test::ReadHeaderBlock(fd);
  const size_t at = a.header.find("Content-Length: ");
  char buffer[4096];
  if (at == std::string::npos) {
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      a.body.append(buffer, static_cast<size_t>(n));
    return a;
  }
  const size_t length = std::strtoul(a.header.c_str() + at + 16, nullptr, 10);
  while (a.body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, length - a.body.size()), 0);
    if (n <= 0) break;
    a.body.append(buffer, static_cast<size_t>(n));
  }
  return a;
}

void SendText(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// True when the server closed the connection: the next read (ten seconds at most) finds the end.
bool ClosedByServer(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

// True when nothing has come and the connection is still open.
bool StillOpen(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class WebListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "www";
    for (const char* name : {"a", "b", "c"}) {
      fs::create_directories(root_);
      std::ofstream(root_ / (std::string(name) + ".txt")) << "file " << name;
    }
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    listener_.Stop();
  }
  void Start(WebListenerOptions options = {}) {
    WebServerConfig config;
    config.root = root_;
    std::string error;
    ASSERT_TRUE(listener_.Start(config, options, error)) << error;
  }
  int Connect(const char* from = "127.0.0.1") {
    const int fd = test::ConnectFrom(from, listener_.Port());
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  test::TempDir dir_{"weblisten"};
  fs::path root_;
  WebListener listener_;
  std::vector<int> fds_;
};

TEST(WebKeepAliveRuleTest, VersionAndConnectionHeaderDecide) {
  struct Case {
    std::string request;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"GET / \r\n\r\n", false},
      {"GET / FOO/1.1\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(WantsKeepAlive(ParseWebRequest(c.request)), c.keep);
  }
  EXPECT_FALSE(ParseWebRequest("GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\n").lengthConflict);
  EXPECT_TRUE(ParseWebRequest("GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
                  .lengthConflict);
  EXPECT_TRUE(ParseWebRequest("GET / HTTP/1.1\r\nContent-Length: -3\r\n\r\n").lengthConflict);
}

TEST_F(WebListenerTest, KeptConnectionsCarrySeveralRequestsAndCloseWhenTheyShould) {
  Start();
  // HTTP/1.1: two requests, one after the other, on one connection; a 404 page keeps it too.
  const int fd = Connect();
  SendText(fd, "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  Answer a = ReadAnswer(fd);
  EXPECT_TRUE(a.Has("Connection: keep-alive")) << a.header;
  EXPECT_EQ(a.body, "file a");
  SendText(fd, "GET /missing HTTP/1.1\r\n\r\n");
  a = ReadAnswer(fd);
  EXPECT_EQ(a.header.substr(0, 12), "HTTP/1.0 404");
  EXPECT_NE(a.body.find("Page Not Found"), std::string::npos);
  SendText(fd, "GET /b.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(fd).body, "file b");
  EXPECT_TRUE(StillOpen(fd));

  // The answers that end the connection.
  struct Case {
    std::string request;
  } closing[] = {
      {"GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"GET /a.txt HTTP/1.0\r\n\r\n"},
      // Where a chunked body ends is not read here, so nothing after it is taken as a request.
      {"POST /a.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const Case& c : closing) {
    SCOPED_TRACE(c.request);
    const int one = Connect();
    SendText(one, c.request);
    const Answer closed = ReadAnswer(one);
    EXPECT_TRUE(closed.Has("Connection: close")) << closed.header;
    EXPECT_EQ(closed.body, "file a");
    EXPECT_TRUE(ClosedByServer(one));
  }

  // HTTP/1.0 asking to keep the connection.
  const int old = Connect();
  SendText(old, "GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(ReadAnswer(old).Has("Connection: keep-alive"));
  SendText(old, "HEAD /b.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const std::string head = test::ReadHeaderBlock(old);
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: keep-alive\r\n"), std::string::npos);
  SendText(old, "GET /c.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(ReadAnswer(old).body, "file c");  // the HEAD answer carried no body
}

TEST_F(WebListenerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  const int fd = Connect();
  // A GET with a body: its bytes are skipped by length, not read as the next request. The empty
  // line after it is no request either.
  SendText(fd,
           "GET /c.txt HTTP/1.1\r\n\r\n"
           "GET /a.txt HTTP/1.1\r\nContent-Length: 16\r\n\r\nGET /b.txt x\r\n\r\n\r\n"
           "GET /b.txt HTTP/1.1\r\n\r\n"
           "GET /c.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
  for (const char* body : {"file c", "file a", "file b", "file c"}) {
    EXPECT_EQ(ReadAnswer(fd).body, body);
  }
  EXPECT_TRUE(ClosedByServer(fd));
}

TEST_F(WebListenerTest, RequestCapEndsTheConnectionAndCgiAnswersClose) {
  const bool perl = ::access("/usr/bin/perl", X_OK) == 0;
  if (perl) {
    fs::create_directories(root_ / "cgi-bin");
    std::ofstream(root_ / "cgi-bin" / "t.pl") << "print \"Content-type: text/plain\\n\\ncgi\";";
  }
  WebListenerOptions options;
  options.maxRequestsPerConnection = 2;
  Start(options);
  const int fd = Connect();
  SendText(fd, "GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\nGET /c.txt HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(ReadAnswer(fd).Has("Connection: keep-alive"));
  const Answer last = ReadAnswer(fd);
  EXPECT_TRUE(last.Has("Connection: close"));
  EXPECT_EQ(last.body, "file b");
  EXPECT_TRUE(ClosedByServer(fd));  // the third request is not answered

  if (!perl) GTEST_SKIP() << "/usr/bin/perl is missing: the CGI case is not run";
  const int cgi = Connect();
  SendText(cgi, "GET /cgi-bin/t.pl HTTP/1.1\r\n\r\nGET /a.txt HTTP/1.1\r\n\r\n");
  const Answer script = ReadAnswer(cgi);
  EXPECT_TRUE(script.Has("Connection: close")) << script.header;
  EXPECT_EQ(script.body, "cgi");
  EXPECT_TRUE(ClosedByServer(cgi));
}

TEST_F(WebListenerTest, DeadlinesCloseSlowHeadsSilentClientsAndIdleConnections) {
  WebListenerOptions options;
  options.headTimeout = 600ms;
  options.idleTimeout = 600ms;
  Start(options);

  const int silent = Connect();
  const int idle = Connect();
  SendText(idle, "GET /a.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(idle).body, "file a");

  // A head sent a byte every 100 ms is still cut at its deadline: the limit is for the whole
  // head, not for each read. So are empty lines trickled before the next request on a kept
  // connection. (20 s of trickling would send it all.)
  auto cutWhileTrickling = [](int fd, const std::string& text) {
    for (char c : text) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  const int slow = Connect();
  EXPECT_TRUE(cutWhileTrickling(slow, "GET /a.txt HTTP/1.1\r\nX-Slow: " + std::string(200, 'x')));
  const int kept = Connect();
  SendText(kept, "GET /a.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(kept).body, "file a");
  EXPECT_TRUE(cutWhileTrickling(kept, std::string(200, '\n')));
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_TRUE(ClosedByServer(idle));
}

TEST_F(WebListenerTest, ConnectionsPerAddressAreCappedAndTheRestRefusedWithAPage) {
  WebListenerOptions options;
  options.maxPerAddress = 3;
  Start(options);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(Connect("127.0.0.9"));
  // The server has counted them once a request on the last one is answered.
  SendText(held.back(), "GET /a.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(held.back()).body, "file a");

  const int refused = Connect("127.0.0.9");
  ASSERT_GE(refused, 0);  // the kernel accepts it; the server answers and closes
  const Answer page = ReadAnswer(refused);
  EXPECT_EQ(page.header.substr(0, 12), "HTTP/1.0 503") << page.header;
  EXPECT_TRUE(page.Has("Connection: close"));
  EXPECT_TRUE(ClosedByServer(refused));

  const int other = Connect("127.0.0.10");
  SendText(other, "GET /b.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(other).body, "file b");

  // A closed connection gives its place back.
  ::shutdown(held.front(), SHUT_RDWR);
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const int again = Connect("127.0.0.9");
        const std::string get = "GET /c.txt HTTP/1.1\r\n\r\n";
        return ::send(again, get.data(), get.size(), MSG_NOSIGNAL) > 0 &&
               ReadAnswer(again).body == "file c";
      },
      10s));
}

TEST_F(WebListenerTest, AFreshClientIsAnsweredWhileHundredsOfSlowClientsHoldConnections) {
  Start();
  // 300 connections from 30 addresses (under the per-address cap), each sending a request head a
  // byte at a time and never finishing it.
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i / 10);
    const int fd = Connect(from.c_str());
    ASSERT_GE(fd, 0) << i;
    slow.push_back(fd);
  }
  const std::string head = "GET /a.txt HTTP/1.1\r\nX-Slow: ";
  for (size_t round = 0; round < 3; ++round) {
    for (int fd : slow) SendText(fd, head.substr(round, 1));
    const int fresh = Connect();
    timeval limit{5, 0};  // answered at all, in a few seconds at most
    ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SendText(fresh, "GET /b.txt HTTP/1.0\r\n\r\n");
    const Answer a = ReadAnswer(fresh);
    EXPECT_EQ(a.header.substr(0, 12), "HTTP/1.0 200") << "round " << round;
    EXPECT_EQ(a.body, "file b");
    std::this_thread::sleep_for(1s);
  }
  // None of the slow ones was refused or dropped before its deadline.
  for (int fd : slow) EXPECT_TRUE(StillOpen(fd));
}

}  // namespace
}  // namespace mirelune
