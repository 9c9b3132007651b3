#include "core/web/WebListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/common/Trace.h"
#include "core/net/NetBoundary.h"
#include "core/web/WebPages.h"
#include "core/web/WebRequest.h"

namespace mirelune {
namespace {

constexpr int kIoTimeoutSeconds = 30;
constexpr size_t kMaxQueuedConnections = 256;

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SendFile(int fd, const std::filesystem::path& file, uint64_t length) {
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  off_t offset = 0;
  bool ok = true;
  while (static_cast<uint64_t>(offset) < length) {
    const uint64_t left = length - static_cast<uint64_t>(offset);
    const ssize_t n = ::sendfile(fd, in, &offset, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // an error, or the file got shorter since its length was taken
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

void SetTimeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

struct WebListener::Impl {
  std::unique_ptr<WebServer> server;
  WebListenerOptions options;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};

  std::mutex m;
  std::condition_variable cv;
  std::deque<int> queue;  // accepted, not yet taken by a request thread
  std::set<int> active;   // being served; Stop shuts them down so blocked calls return
  std::thread acceptor;
  std::vector<std::thread> workers;

  void AcceptLoop();
  void WorkerLoop();
  void Serve(int fd);
  // The whole request, or nullopt when it is too long (413).
  std::optional<std::string> ReadRequest(int fd);
};

void WebListener::Impl::AcceptLoop() {
  while (!stopping.load()) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopping.load()) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::lock_guard lock(m);
    if (queue.size() >= kMaxQueuedConnections) {
      ::close(fd);
      continue;
    }
    queue.push_back(fd);
    cv.notify_one();
  }
}

void WebListener::Impl::WorkerLoop() {
  // sendfile(2) has no MSG_NOSIGNAL: a client that goes away must not end the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (true) {
    int fd;
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stopping.load() || !queue.empty(); });
      if (stopping.load()) return;
      fd = queue.front();
      queue.pop_front();
      active.insert(fd);
    }
    Serve(fd);
    {
      std::lock_guard lock(m);
      active.erase(fd);
    }
    ::close(fd);
  }
}

std::optional<std::string> WebListener::Impl::ReadRequest(int fd) {
  std::string text;
  size_t headerEnd = std::string::npos;
  size_t need = std::string::npos;
  char buffer[16384];
  while (need == std::string::npos || text.size() < need) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, timed out or shut down: answer what came
    text.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = FindHeaderBlockEnd(text);
      if (headerEnd != std::string::npos) {
        const WebRequest head = ParseWebRequest(std::string_view(text).substr(0, headerEnd));
        need = headerEnd + static_cast<size_t>(std::max<int32_t>(head.contentLength, 0));
      }
    }
    if (text.size() > options.maxRequestBytes ||
        (need != std::string::npos && need > options.maxRequestBytes)) {
      return std::nullopt;
    }
  }
  return text;
}

void WebListener::Impl::Serve(int fd) {
  SetTimeouts(fd, kIoTimeoutSeconds);
  const std::optional<std::string> request = ReadRequest(fd);
  bool sent = true;
  if (!request) {
    sent = SendAll(fd, WebErrorPage(WebError::kTooLarge));
  } else if (!request->empty() && !stopping.load()) {
    const WebResponse r = server->HandleWebRequest(*request, [this] { return stopping.load(); });
    if (TraceEnabled()) {
      const std::string line = request->substr(0, request->find_first_of("\r\n"));
      Trace("web: %d for %.80s", r.status, line.c_str());
    }
    switch (r.result) {
      case WebResponse::kNormal:
        sent = SendAll(fd, r.header);
        if (sent && !r.file.empty() && r.fileLength > 0) {
          sent = SendFile(fd, r.file, r.fileLength);
        } else if (sent && !r.body.empty()) {
          sent = SendAll(fd, r.body);
        }
        break;
      case WebResponse::kHead:
      case WebResponse::kComplete:
        sent = SendAll(fd, r.header);
        break;
      default:  // nothing is sent
        break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  if (!sent) return;
  // Read what the client still sends until it closes, so the close does not reset the
  // connection under an answer it has not read yet.
  SetTimeouts(fd, 1);
  char buffer[4096];
  size_t drained = 0;
  while (drained < (256u << 10)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    error = "cannot listen on port " + std::to_string(options.port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }

  impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  s.options = options;
  s.listenFd = fd;
  s.wakeFd = wake;
  s.port = ntohs(addr.sin_port);
  config.port = s.port;
  s.server = std::make_unique<WebServer>(std::move(config));
  s.running = true;
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    s.workers.emplace_back([&s] { s.WorkerLoop(); });
  }
  return true;
}

void WebListener::Stop() {
  Impl& s = *impl_;
  if (!s.running.load()) return;
  s.stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(s.wakeFd, &one, sizeof one);
  {
    std::lock_guard lock(s.m);
    for (int fd : s.active) ::shutdown(fd, SHUT_RDWR);
    s.cv.notify_all();
  }
  if (s.acceptor.joinable()) s.acceptor.join();
  for (std::thread& t : s.workers) t.join();
  s.workers.clear();
  for (int fd : s.queue) ::close(fd);
  s.queue.clear();
  ::close(s.listenFd);
  ::close(s.wakeFd);
  s.listenFd = s.wakeFd = -1;
  s.running = false;
}

bool WebListener::Running() const { return impl_->running.load(); }

uint16_t WebListener::Port() const { return impl_->port; }

}  // namespace mirelune
