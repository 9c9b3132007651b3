// The remote control's listener on real loopback sockets: the handshake then pipelined calls
// answered in order (one of them answered later), a body over the cap refused unread, a client
// off the whitelist refused, a client that leaves while its call runs, idle connections closed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "core/net/EventLoop.h"
#include "core/rpc/RpcServer.h"
#include "support/LoopbackSockets.h"

namespace mirelune::rpc {
namespace {

using namespace std::chrono_literals;

// A server on its own loop thread: "later" answers after a pause, the rest at once with the
// method's name.
class ServerThread {
 public:
  explicit ServerThread(RpcServerOptions options) {
    std::promise<uint16_t> port;
    auto ready = port.get_future();
    thread_ = std::thread([this, options, &port] {
      EventLoop loop;
      loop_ = &loop;
      RpcServer server(loop, [&loop](const RpcCall& call, RpcDone done) {
        RpcAnswer answer;
        answer.arguments["method"] = call.method;
        if (call.method == "later") {
          loop.AddTimer(
              100ms, [done, answer] { done(answer); }, false);
          return;
        }
        done(answer);
      });
      std::string error;
      port.set_value(server.Start(options, error) ? server.Port() : 0);
      loop.Run();
      loop_ = nullptr;
    });
    port_ = ready.get();
  }
  ~ServerThread() {
    // The loop was there before the port was told.
    if (EventLoop* loop = loop_.load()) loop->Quit();
    thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  std::thread thread_;
  std::atomic<EventLoop*> loop_{nullptr};
  uint16_t port_ = 0;
};

struct Reply {
  std::string head;
  std::string body;
};

Reply ReadReply(int fd) {
  Reply r;
  r.head = test::ReadHeaderBlock(fd);
  const size_t at = r.head.find("Content-Length: ");
  if (at == std::string::npos) return r;
  size_t left = std::stoul(r.head.substr(at + 16));
  char buffer[4096];
  while (left > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(left, sizeof buffer), 0);
    if (n <= 0) break;
    r.body.append(buffer, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  return r;
}

std::string Post(const std::string& body, const std::string& sessionId) {
  std::string text = "POST /transmission/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!sessionId.empty()) text += "X-Transmission-Session-Id: " + sessionId + "\r\n";
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

std::string SessionIdOf(const Reply& r) {
  const size_t at = r.head.find("X-Transmission-Session-Id: ");
  if (at == std::string::npos) return {};
  return r.head.substr(at + 27, r.head.find("\r\n", at) - at - 27);
}

// Whether the peer has closed: recv gives 0 (or fails) within the socket's read time-out.
bool Closed(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

RpcServerOptions Loopback() {
  RpcServerOptions o;
  o.port = 0;
  return o;
}

TEST(RpcServer, HandshakeThenPipelinedCallsInOrder) {
  ServerThread server(Loopback());
  ASSERT_NE(server.Port(), 0);
  const int fd = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(fd, 0);
  Send(fd, Post(R"({"method":"first"})", ""));
  const Reply refused = ReadReply(fd);
  EXPECT_NE(refused.head.find("HTTP/1.1 409"), std::string::npos) << refused.head;
  const std::string id = SessionIdOf(refused);
  ASSERT_GE(id.size(), 32u);

  // Three calls in one write; the one answered later still comes first.
  Send(fd, Post(R"({"method":"later","tag":1})", id) + Post(R"({"method":"now","tag":2})", id) +
               Post("{broken", id));
  const Reply a = ReadReply(fd), b = ReadReply(fd), c = ReadReply(fd);
  EXPECT_NE(a.body.find(R"("method":"later")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("tag":1)"), std::string::npos);
  EXPECT_NE(b.body.find(R"("method":"now")"), std::string::npos) << b.body;
  EXPECT_NE(b.body.find(R"("tag":2)"), std::string::npos);
  EXPECT_NE(c.head.find("HTTP/1.1 200"), std::string::npos) << c.head;
  EXPECT_NE(c.body.find(R"("result":"malformed JSON request")"), std::string::npos) << c.body;
  ::close(fd);
}

// More than the cap sent while a call runs: reading waits for the answer, then every request
// is served in turn.
TEST(RpcServer, RequestsBeyondTheCapWaitForTheRunningCall) {
  RpcServerOptions options = Loopback();
  options.maxRequestBytes = 4096;
  ServerThread server(options);
  const int fd = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(fd, 0);
  Send(fd, Post(R"({"method":"x"})", ""));
  const std::string id = SessionIdOf(ReadReply(fd));
  std::string burst = Post(R"({"method":"later","tag":0})", id);
  const int count = 60;
  for (int i = 1; i <= count; ++i)
    burst += Post(R"({"method":"now","tag":)" + std::to_string(i) + "}", id);
  ASSERT_GT(burst.size(), 2 * options.maxRequestBytes);
  Send(fd, burst);
  for (int i = 0; i <= count; ++i) {
    const Reply r = ReadReply(fd);
    ASSERT_NE(r.body.find("\"tag\":" + std::to_string(i) + "}"), std::string::npos)
        << i << ": " << r.head << r.body;
  }
  ::close(fd);
}

TEST(RpcServer, OversizedBodyRefusedBeforeItIsSent) {
  RpcServerOptions options = Loopback();
  options.maxRequestBytes = 4096;
  ServerThread server(options);
  const int fd = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(fd, 0);
  Send(fd, "POST /transmission/rpc HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{");
  const Reply r = ReadReply(fd);
  EXPECT_NE(r.head.find("HTTP/1.1 413"), std::string::npos) << r.head;
  EXPECT_TRUE(Closed(fd));
  ::close(fd);
}

TEST(RpcServer, ClientOffTheWhitelistIsRefusedAtOnce) {
  RpcServerOptions options = Loopback();
  options.whitelist = "127.0.0.2";
  ServerThread server(options);
  const int outside = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(outside, 0);
  const Reply r = ReadReply(outside);  // nothing was sent: the answer comes anyway
  EXPECT_NE(r.head.find("HTTP/1.1 403"), std::string::npos) << r.head;
  EXPECT_EQ(SessionIdOf(r), "");
  ::close(outside);
  const int inside = test::ConnectFrom("127.0.0.2", server.Port());
  ASSERT_GE(inside, 0);
  Send(inside, Post(R"({"method":"x"})", ""));
  EXPECT_NE(ReadReply(inside).head.find("HTTP/1.1 409"), std::string::npos);
  ::close(inside);
}

TEST(RpcServer, LeavingClientsAndIdleConnectionsAreLetGo) {
  RpcServerOptions options = Loopback();
  options.idleTimeout = 200ms;
  ServerThread server(options);
  // A client leaves while its call runs; the answer due to it is dropped.
  const int first = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(first, 0);
  Send(first, Post(R"({"method":"x"})", ""));
  const std::string id = SessionIdOf(ReadReply(first));
  Send(first, Post(R"({"method":"later"})", id));
  ::close(first);
  // A silent client is closed once idle; the server goes on answering others.
  const int silent = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(Closed(silent));
  ::close(silent);
  const int next = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(next, 0);
  Send(next, Post(R"({"method":"now"})", id));
  EXPECT_NE(ReadReply(next).body.find(R"("method":"now")"), std::string::npos);
  ::close(next);
  // An answer that closes its connection ends what was sent after it.
  const int closing = test::ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(closing, 0);
  std::string twice = Post(R"({"method":"now"})", "");
  twice.insert(twice.find("\r\n") + 2, "Connection: close\r\n");
  Send(closing, twice + twice);
  EXPECT_NE(ReadReply(closing).head.find("HTTP/1.1 409"), std::string::npos);
  EXPECT_TRUE(Closed(closing));
  ::close(closing);
}

}  // namespace
}  // namespace mirelune::rpc
