// Peers for socket tests on 127.0.0.1: a server thread running a session per connection (echo, or
// a script of bytes such as a fake proxy), a socket that records its events, and loop runners.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/CAsyncSocketEx.h"
#include "core/net/EventLoop.h"
#include "core/net/SocketError.h"

#include "support/FreePort.h"

namespace mirelune::test {

using namespace std::chrono_literals;

template <class Pred>
bool RunUntil(EventLoop& loop, Pred pred, std::chrono::milliseconds limit = 15s) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    loop.RunOnce(20ms);
  }
  return true;
}

// Runs the loop a little while (for checking that nothing more happens).
inline void Spin(EventLoop& loop, int rounds = 10) {
  for (int i = 0; i < rounds; ++i) loop.RunOnce(5ms);
}

inline std::string Hex(std::string_view bytes) {
  std::string out;
  char two[4];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x ", c);
    out += two;
  }
  return out;
}

inline bool ReadExactly(int fd, size_t n, std::string* out) {
  out->clear();
  char buffer[4096];
  while (out->size() < n) {
    size_t want = std::min(n - out->size(), sizeof buffer);
    ssize_t got = ::recv(fd, buffer, want, 0);
    if (got <= 0) return false;
    out->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Blocking connect to 127.0.0.1:port; -1 on failure.
inline int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until something accepts connections on port.
inline bool WaitForListener(uint16_t port, std::chrono::milliseconds limit = 10s) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    int fd = ConnectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A connected pair of TCP sockets on loopback: {client, server}.
inline std::pair<int, int> TcpPair() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in);
  ::listen(listener, 1);
  socklen_t length = sizeof in;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length);
  int client = ConnectTo(ntohs(in.sin_port));
  int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {client, server};
}

// A listening socket on 127.0.0.1 with a thread that accepts and runs `session` for every
// connection on a thread of its own. Stops (and closes every connection) when destroyed.
class ServerThread {
 public:
  using Session = std::function<void(int fd)>;

  explicit ServerThread(Session session) : session_(std::move(session)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::listen(listener_, 64);
    socklen_t length = sizeof in;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ServerThread() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{15, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      sessions_.emplace_back([this, fd] { session_(fd); });
    }
  }

  Session session_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

// Sends back whatever it receives, until the peer ends the connection.
inline ServerThread::Session EchoSession() {
  return [](int fd) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !WriteAll(fd, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    ::shutdown(fd, SHUT_WR);
  };
}

// One step of a scripted peer.
struct ScriptStep {
  enum Op { kExpect, kReply, kReplyBytewise, kClose };
  Op op;
  std::string bytes;
};
inline ScriptStep Expect(std::string b) { return {ScriptStep::kExpect, std::move(b)}; }
inline ScriptStep Reply(std::string b) { return {ScriptStep::kReply, std::move(b)}; }
inline ScriptStep ReplyBytewise(std::string b) {
  return {ScriptStep::kReplyBytewise, std::move(b)};
}
inline ScriptStep CloseNow() { return {ScriptStep::kClose, {}}; }

// A peer that plays a script of bytes on each connection, then keeps the connection open
// until the other side ends it. What it expected but did not get is kept for the test.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<ScriptStep> script)
      : script_(std::move(script)), server_([this](int fd) { Play(fd); }) {}

  uint16_t Port() const { return server_.Port(); }
  int Accepted() const { return server_.Accepted(); }
  std::string Mismatch() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatch_;
  }
  bool Finished() const { return finished_.load(); }

 private:
  void Play(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const auto& step : script_) {
      std::string got;
      switch (step.op) {
        case ScriptStep::kExpect:
          if (!ReadExactly(fd, step.bytes.size(), &got) || got != step.bytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            mismatch_ = "expected " + Hex(step.bytes) + "got " + Hex(got);
            finished_ = true;
            return;
          }
          break;
        case ScriptStep::kReply:
          WriteAll(fd, step.bytes);
          break;
        case ScriptStep::kReplyBytewise:
          for (char c : step.bytes) {
            WriteAll(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(2ms);
          }
          break;
        case ScriptStep::kClose:
          ::shutdown(fd, SHUT_RDWR);
          finished_ = true;
          return;
      }
    }
    finished_ = true;
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  std::vector<ScriptStep> script_;
  mutable std::mutex mutex_;
  std::string mismatch_;
  std::atomic<bool> finished_{false};
  ServerThread server_;  // last: its threads use the members above
};

// A socket that writes down every event and report it gets, and reads what arrives.
class RecordingSocket : public CAsyncSocketEx {
 public:
  using CAsyncSocketEx::CAsyncSocketEx;

  std::vector<std::string> events;                   // "connect 0", "read 0", ...
  std::vector<std::pair<int, std::string>> reports;  // proxy reports: code, text
  std::vector<int> states;                           // layer states, in order
  std::string received;
  bool peerClosed = false;
  bool readOnReceive = true;
  int emptyReads = 0;  // OnReceive calls that found nothing to read
  std::function<void(RecordingSocket&, const std::string& event)> hook;

  void OnConnect(int error) override { Add("connect", error); }
  void OnReceive(int error) override {
    Add("read", error);
    if (readOnReceive) Drain();
  }
  void OnSend(int error) override { Add("write", error); }
  void OnClose(int error) override { Add("close", error); }
  void OnAccept(int error) override { Add("accept", error); }
  bool OnLayerCallback(const CSocketLayer*, int kind, int value, int,
                       std::string_view text) override {
    if (kind == 1) {
      reports.emplace_back(value, std::string(text));
    } else {
      states.push_back(value);
    }
    return true;
  }

  void Drain() {
    char buffer[65536];
    bool any = false;
    for (;;) {
      int n = Receive(buffer, sizeof buffer);
      if (n > 0) {
        any = true;
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) peerClosed = true;
      break;
    }
    if (!any && !peerClosed) ++emptyReads;
  }

  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

 private:
  void Add(const char* name, int error) {
    std::string event = std::string(name) + " " + std::to_string(error);
    events.push_back(event);
    if (hook) hook(*this, event);
  }
};

}  // namespace mirelune::test
