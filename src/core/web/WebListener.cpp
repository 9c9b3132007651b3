#include "core/web/WebListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/common/Trace.h"
#include "core/net/NetBoundary.h"
#include "core/web/WebPages.h"
#include "core/web/WebRequest.h"
#include "core/web/WebWire.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr auto kIoTimeout = 30s;      // for a body to arrive, or for the client to take more
constexpr auto kLingerTime = 2s;      // reading what a closing client still sends
constexpr auto kSweepEvery = 200ms;   // how often deadlines are looked at
constexpr auto kAcceptPause = 100ms;  // out of descriptors: wait this long before accepting again
constexpr size_t kDrainCap = 256u << 10;
constexpr size_t kInlineFileBytes = 64u << 10;  // smaller files go out in one send with the header
constexpr size_t kSendSlice = 4u << 20;         // sent for one connection before others get a turn
constexpr int kAcceptBatch = 64;

struct Connection {
  enum class Phase {
    kWaiting,  // for a request, or within its header block
    kBody,     // the header block is in, its body is not yet
    kSending,  // `out`, then the file
    kLinger,   // the answer was the last: reading what the client still sends until it closes
  };
  uint64_t id = 0;
  int fd = -1;
  uint32_t address = 0;  // the client's IPv4 address, network order
  bool counted = true;   // holds one of its address's places (until its last answer is out)
  Phase phase = Phase::kWaiting;
  Clock::time_point deadline;
  bool busy = false;  // a thread works on it; the sweep leaves it alone
  std::string in;     // received, not yet answered
  std::string out;
  size_t outSent = 0;
  int file = -1;
  off_t fileOffset = 0;
  off_t fileEnd = 0;
  bool closeAfter = false;
  bool betweenRequests = false;  // kept after an answer, no byte of the next request yet
  int answered = 0;
  size_t drained = 0;
};

enum class Flush { kDone, kBlocked, kFailed };

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// The first `length` bytes of the file, or false when it cannot be read or got shorter.
bool ReadWhole(int fd, size_t length, std::string& out) {
  const size_t start = out.size();
  out.resize(start + length);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + start + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct WebListener::Impl {
  std::unique_ptr<WebServer> server;
  WebListenerOptions options;
  int listenFd = -1;
  int wakeFd = -1;
  int epollFd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<Clock::rep> nextSweep{0};

  std::mutex m;  // guards the maps, the ids, the accept pause and every epoll_ctl on a connection
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
  std::unordered_map<uint32_t, int> perAddress;
  uint64_t nextId = 2;
  bool acceptPaused = false;
  Clock::time_point acceptResume;
  std::vector<std::thread> threads;

  void Loop();
  void Accept();
  void Refuse(int fd);
  void ArmListenLocked();
  Connection* Take(uint64_t id);
  void Park(Connection& c, uint32_t events);
  void Close(Connection& c);
  void CloseLocked(uint64_t id);
  void ReleasePlaceLocked(Connection& c);
  void MaybeSweep();

  void Drive(Connection& c);
  bool NextRequest(Connection& c);
  void Answer(Connection& c, const std::string& request, bool keep);
  void SendPage(Connection& c, WebError error);
  Flush FlushOut(Connection& c);
  void StartLinger(Connection& c);
};

void WebListener::Impl::Loop() {
  // sendfile(2) has no MSG_NOSIGNAL: a client that goes away must not end the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping.load()) {
    epoll_event ev{};
    // One event at a time: a thread that runs a long script holds no other client's event.
    const int n = ::epoll_wait(epollFd, &ev, 1, 100);
    if (stopping.load()) break;
    if (n == 1) {
      if (ev.data.u64 == kListenId) {
        Accept();
      } else if (ev.data.u64 != kWakeId) {
        if (Connection* c = Take(ev.data.u64)) Drive(*c);
      }
    } else if (n < 0 && errno != EINTR) {
      std::this_thread::sleep_for(10ms);
    }
    MaybeSweep();
  }
}

void WebListener::Impl::ArmListenLocked() {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = kListenId;
  ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
}

void WebListener::Impl::Accept() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::lock_guard lock(m);
        acceptPaused = true;
        acceptResume = Clock::now() + kAcceptPause;
        return;  // the sweep arms the socket again
      }
      break;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint32_t address = peer.sin_addr.s_addr;
    std::unique_lock lock(m);
    int& count = perAddress[address];
    if (count >= options.maxPerAddress ||
        connections.size() >= static_cast<size_t>(std::max(1, options.maxConnections))) {
      if (count == 0) perAddress.erase(address);
      lock.unlock();
      Refuse(fd);
      continue;
    }
    ++count;
    auto c = std::make_unique<Connection>();
    c->id = nextId++;
    c->fd = fd;
    c->address = address;
    c->deadline = Clock::now() + options.headTimeout;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = c->id;
    const uint64_t id = c->id;
    connections.emplace(id, std::move(c));
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) CloseLocked(id);
  }
  std::lock_guard lock(m);
  ArmListenLocked();
}

void WebListener::Impl::Refuse(int fd) {
  WebResponse page;
  page.result = WebResponse::kComplete;
  page.header = WebErrorPage(WebError::kUnavailable);
  const std::string text = WireHeader(page, false);
  [[maybe_unused]] ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // What the client sent already is read, so the close does not reset the connection under
  // the page.
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
  Trace("web: refused a connection: too many open");
}

Connection* WebListener::Impl::Take(uint64_t id) {
  std::lock_guard lock(m);
  const auto it = connections.find(id);
  if (it == connections.end() || it->second->busy) return nullptr;  // closed by the sweep
  it->second->busy = true;
  return it->second.get();
}

void WebListener::Impl::Park(Connection& c, uint32_t events) {
  std::lock_guard lock(m);
  c.busy = false;
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = c.id;
  if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev) != 0) CloseLocked(c.id);
}

void WebListener::Impl::Close(Connection& c) {
  std::lock_guard lock(m);
  CloseLocked(c.id);
}

void WebListener::Impl::CloseLocked(uint64_t id) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = *it->second;
  ReleasePlaceLocked(c);
  if (c.file >= 0) ::close(c.file);
  ::close(c.fd);  // also takes it out of the epoll set
  connections.erase(it);
}

void WebListener::Impl::ReleasePlaceLocked(Connection& c) {
  if (!c.counted) return;
  c.counted = false;
  const auto count = perAddress.find(c.address);
  if (count != perAddress.end() && --count->second <= 0) perAddress.erase(count);
}

void WebListener::Impl::MaybeSweep() {
  const Clock::time_point now = Clock::now();
  Clock::rep due = nextSweep.load();
  if (now.time_since_epoch().count() < due) return;
  const Clock::rep next = (now + kSweepEvery).time_since_epoch().count();
  if (!nextSweep.compare_exchange_strong(due, next)) return;  // another thread sweeps
  std::lock_guard lock(m);
  std::vector<uint64_t> late;
  for (const auto& [id, c] : connections) {
    if (!c->busy && c->deadline <= now) late.push_back(id);
  }
  for (uint64_t id : late) CloseLocked(id);
  if (!late.empty()) Trace("web: closed %zu connections at their deadline", late.size());
  if (acceptPaused && acceptResume <= now) {
    acceptPaused = false;
    ArmListenLocked();
  }
}

void WebListener::Impl::Drive(Connection& c) {
  using Phase = Connection::Phase;
  char buffer[65536];
  while (true) {
    if (stopping.load()) {
      Close(c);
      return;
    }
    if (c.phase == Phase::kLinger) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0 && (c.drained += static_cast<size_t>(n)) < kDrainCap) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && WouldBlock()) {
        Park(c, EPOLLIN);
      } else {
        Close(c);
      }
      return;
    }
    if (c.phase == Phase::kSending) {
      const Flush f = FlushOut(c);
      if (f == Flush::kFailed) {
        Close(c);
        return;
      }
      if (f == Flush::kBlocked) {
        c.deadline = Clock::now() + kIoTimeout;
        Park(c, EPOLLOUT);
        return;
      }
      if (c.closeAfter) {
        StartLinger(c);
        continue;
      }
      c.phase = Phase::kWaiting;
      if (c.in.empty()) {  // nothing pipelined: wait for the next request
        c.betweenRequests = true;
        c.deadline = Clock::now() + options.idleTimeout;
        Park(c, EPOLLIN);
        return;
      }
      c.deadline = Clock::now() + options.headTimeout;  // the next one has begun
    }
    if (NextRequest(c)) continue;
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.betweenRequests) {  // the next request's head starts its own deadline
        c.betweenRequests = false;
        c.deadline = Clock::now() + options.headTimeout;
      }
      c.in.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock()) {
      Park(c, EPOLLIN);
      return;
    }
    if (n == 0 && !c.in.empty()) {
      // The client ended its side within a request: answer what came, then close.
      const std::string request = std::move(c.in);
      c.in.clear();
      Answer(c, request, false);
      continue;
    }
    Close(c);
    return;
  }
}

bool WebListener::Impl::NextRequest(Connection& c) {
  if (c.phase == Connection::Phase::kWaiting) {
    // Empty lines before a request line are no request (some clients send one after a body).
    const size_t start = c.in.find_first_not_of("\r\n");
    c.in.erase(0, start == std::string::npos ? c.in.size() : start);
  }
  if (c.in.empty()) return false;
  const size_t headEnd = FindHeaderBlockEnd(c.in);
  if (headEnd == std::string::npos) {
    if (c.in.size() <= options.maxRequestBytes) return false;
    SendPage(c, WebError::kTooLarge);
    return true;
  }
  const WebRequest head = ParseWebRequest(std::string_view(c.in).substr(0, headEnd));
  const size_t need = headEnd + static_cast<size_t>(std::max<int32_t>(head.contentLength, 0));
  if (need > options.maxRequestBytes) {
    SendPage(c, WebError::kTooLarge);
    return true;
  }
  if (c.in.size() < need) {
    if (c.phase != Connection::Phase::kBody) {
      c.phase = Connection::Phase::kBody;
      c.deadline = Clock::now() + kIoTimeout;
    }
    return false;
  }
  const std::string request = c.in.substr(0, need);
  c.in.erase(0, need);
  // Where the body ends is not certain, so nothing after it can be taken for a request.
  const bool framed = !head.transferEncoding && !head.lengthConflict;
  Answer(c, request, framed && WantsKeepAlive(head));
  return true;
}

void WebListener::Impl::Answer(Connection& c, const std::string& request, bool keep) {
  const WebResponse r = server->HandleWebRequest(request, [this] { return stopping.load(); });
  if (TraceEnabled()) {
    const std::string line = request.substr(0, request.find_first_of("\r\n"));
    Trace("web: %d for %.80s", r.status, line.c_str());
  }
  ++c.answered;
  keep = keep && !r.cgi && c.answered < options.maxRequestsPerConnection;
  c.phase = Connection::Phase::kSending;
  c.out.clear();
  c.outSent = 0;
  c.closeAfter = true;
  if (r.result != WebResponse::kNormal && r.result != WebResponse::kHead &&
      r.result != WebResponse::kComplete) {
    return;  // nothing is sent: the connection ends
  }
  c.closeAfter = !keep;
  c.out = WireHeader(r, keep);
  if (r.result != WebResponse::kNormal) return;
  if (r.file.empty() || r.fileLength == 0) {
    c.out += r.body;
    return;
  }
  const int fd = ::open(r.file.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok && r.fileLength <= kInlineFileBytes) {
    ok = ReadWhole(fd, static_cast<size_t>(r.fileLength), c.out);
    ::close(fd);
  } else if (ok) {
    c.file = fd;
    c.fileOffset = 0;
    c.fileEnd = static_cast<off_t>(r.fileLength);
  }
  if (!ok) {  // gone or shorter since its length was taken: the header would promise too much
    c.out.clear();
    c.closeAfter = true;
  }
}

void WebListener::Impl::SendPage(Connection& c, WebError error) {
  WebResponse page;
  page.result = WebResponse::kComplete;
  page.header = WebErrorPage(error);
  c.in.clear();
  c.phase = Connection::Phase::kSending;
  c.out = WireHeader(page, false);
  c.outSent = 0;
  c.closeAfter = true;
}

Flush WebListener::Impl::FlushOut(Connection& c) {
  size_t budget = kSendSlice;
  while (c.outSent < c.out.size()) {
    const int more = c.file >= 0 ? MSG_MORE : 0;
    const ssize_t n =
        ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WouldBlock() ? Flush::kBlocked : Flush::kFailed;
    c.outSent += static_cast<size_t>(n);
  }
  while (c.file >= 0 && c.fileOffset < c.fileEnd) {
    if (budget == 0) return Flush::kBlocked;  // the socket is writable: back soon, after others
    const auto left = static_cast<size_t>(c.fileEnd - c.fileOffset);
    const ssize_t n = ::sendfile(c.fd, c.file, &c.fileOffset, std::min(left, budget));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WouldBlock() ? Flush::kBlocked : Flush::kFailed;
    if (n == 0) return Flush::kFailed;  // the file got shorter since its length was taken
    budget -= std::min(budget, static_cast<size_t>(n));
  }
  c.out.clear();
  c.outSent = 0;
  if (c.file >= 0) ::close(c.file);
  c.file = -1;
  return Flush::kDone;
}

void WebListener::Impl::StartLinger(Connection& c) {
  {
    // Its answers are all out: a client that connects again as soon as it sees the end is not
    // refused while this one waits for its close.
    std::lock_guard lock(m);
    ReleasePlaceLocked(c);
  }
  ::shutdown(c.fd, SHUT_WR);
  c.phase = Connection::Phase::kLinger;
  c.in.clear();
  c.drained = 0;
  c.deadline = Clock::now() + kLingerTime;
}

WebListener::WebListener() : impl_(std::make_unique<Impl>()) {}

WebListener::~WebListener() { Stop(); }

bool WebListener::Start(WebServerConfig config, const WebListenerOptions& options,
                        std::string& error) {
  if (Running()) {
    error = "the web server is already running";
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(config.root, ec)) {
    error = "the web root is not a directory: " + config.root.string();
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = options.allInterfaces ? DefaultBindAddress() : LocalOnlyBindAddress();
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    error = "cannot listen on port " + std::to_string(options.port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listenEvent{};
  listenEvent.events = EPOLLIN | EPOLLONESHOT;
  listenEvent.data.u64 = kListenId;
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;  // stays ready once written: every thread sees it
  wakeEvent.data.u64 = kWakeId;
  if (wake < 0 || ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &listenEvent) != 0 ||
      ::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &wakeEvent) != 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    ::close(fd);
    if (wake >= 0) ::close(wake);
    if (ep >= 0) ::close(ep);
    return false;
  }

  impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  s.options = options;
  s.listenFd = fd;
  s.wakeFd = wake;
  s.epollFd = ep;
  s.port = ntohs(addr.sin_port);
  config.port = s.port;
  s.server = std::make_unique<WebServer>(std::move(config));
  s.running = true;
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    s.threads.emplace_back([&s] { s.Loop(); });
  }
  return true;
}

void WebListener::Stop() {
  Impl& s = *impl_;
  if (!s.running.load()) return;
  s.stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(s.wakeFd, &one, sizeof one);
  for (std::thread& t : s.threads) t.join();
  s.threads.clear();
  {
    std::lock_guard lock(s.m);
    while (!s.connections.empty()) s.CloseLocked(s.connections.begin()->first);
  }
  ::close(s.listenFd);
  ::close(s.wakeFd);
  ::close(s.epollFd);
  s.listenFd = s.wakeFd = s.epollFd = -1;
  s.running = false;
}

bool WebListener::Running() const { return impl_->running.load(); }

// 0 before the first successful Start; after Stop it still gives the last bound port.
uint16_t WebListener::Port() const { return impl_->port; }

}  // namespace mirelune
