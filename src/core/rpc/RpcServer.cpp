/*
 * Runs an HTTP listener on the event loop: accepted sockets become entries in a map, and OnEvents
 * moves what they send into an input buffer. ServeBuffered takes complete requests from that
 * buffer one at a time, through the gate and the JSON reader to the handler, whose answer leaves
 * through Answer and Flush. Flush may close and free a connection, so the methods pass ids and
 * look the connection up again after a step that can send. One call runs per connection at a time,
 * which keeps answers in the order of the requests. A handler may answer late; alive_ and the id
 * lookup drop answers that have nowhere to go.
 */
#include "core/rpc/RpcServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"

namespace mirelune::rpc {

struct RpcServer::Connection {
  int fd = -1;
  int watch = -1;
  std::string in;
  std::string out;
  bool busy = false;        // a call runs; later requests wait in `in`
  bool closeAfter = false;  // close once `out` is sent
  bool serving = false;     // ServeBuffered runs for it (an answer given at once does not recurse)
  std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();
};

namespace {

// 1 MiB: an output buffer that grew to this or more is freed once it is sent, and the next sweep
// trims the heap.
constexpr size_t kTrimAfterBytes = 1u << 20;

// Makes 48 characters from as many random bytes, each reduced to an index into the 62 letters and
// digits: byte 65 gives index 3, the letter D.
std::string NewSessionId() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[48];
  RandomBytes(bytes, sizeof bytes);
  std::string id;
  for (unsigned char b : bytes) id += kChars[b % 62];
  return id;
}

std::string ErrorPage(int status) {
  switch (status) {
    case 401:
      return "<h1>401: Unauthorized</h1>";
    case 403:
      return "<h1>403: Forbidden</h1><p>This address is not on the whitelist.</p>";
    case 404:
      return "<h1>404: Not Found</h1>";
    case 405:
      return "<h1>405: Method Not Allowed</h1>";
    case 409:
      return "<h1>409: Conflict</h1><p>Your request had an invalid session-id header.</p>";
    case 413:
      return "<h1>413: Payload Too Large</h1>";
    default:
      return "<h1>400: Bad Request</h1>";
  }
}

}  // namespace

RpcServer::RpcServer(EventLoop& loop, RpcHandler handler)
    : loop_(loop), handler_(std::move(handler)) {}

RpcServer::~RpcServer() { Stop(); }

bool RpcServer::Start(const RpcServerOptions& options, std::string& error) {
  // Starting again drops the old listener and its connections first, even when the new options are
  // then refused.
  Stop();
  options_ = options;
  if (!WhitelistValid(options.whitelist)) {
    error = "the whitelist \"" + options.whitelist + "\" is not a list of addresses";
    return false;
  }
  in_addr address{};
  if (::inet_pton(AF_INET, options.bindAddress.c_str(), &address) != 1) {
    error = "the bind address \"" + options.bindAddress + "\" is not a dotted IPv4 address";
    return false;
  }
  // Under the loopback rule every interface means loopback alone.
  if (address.s_addr == htonl(INADDR_ANY) && LoopbackOnly())
    address.s_addr = htonl(INADDR_LOOPBACK);
  // The check runs on the address after the loopback replacement above. The wildcard is exempt
  // from the verdict because it can only still be here when the loopback rule is off.
  const NetVerdict verdict = CheckAddress(address.s_addr);
  if (!verdict.allowed && address.s_addr != htonl(INADDR_ANY)) {
    error = verdict.error;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Lets a restart bind the port while connections of the earlier run still linger in the kernel.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr = address;
  in.sin_port = htons(options.port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 64) != 0) {
    // The text is built before the socket is closed, because close may overwrite errno.
    error = "cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) + ": " +
            std::strerror(errno);
    ::close(fd);
    return false;
  }
  // With port 0 the kernel picks one, so the real number is read back for Port().
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  port_ = ntohs(in.sin_port);
  listenFd_ = fd;
  listenWatch_ = loop_.AddWatch(fd, EPOLLIN, [this](uint32_t) { Accept(); });
  gate_.username = options.username;
  gate_.password = options.password;
  gate_.sessionId = NewSessionId();
  // Each start has a flag of its own: an answer due from an earlier run holds a weak pointer to
  // the old flag and cannot reach the new run.
  alive_ = std::make_shared<bool>(true);
  // A quarter of the timeout, kept between 10 ms and 5 s: 1000 ms sweeps every 250 ms, while the
  // default 30000 ms would give 7500 and is cut to 5000. An idle connection can thus outlive its
  // timeout by about one sweep.
  const auto sweep = std::clamp(options.idleTimeout / 4, std::chrono::milliseconds(10),
                                std::chrono::milliseconds(5000));
  idleTimer_ = loop_.AddTimer(sweep, [this] { CloseIdle(); });
  return true;
}

// May be called on a server that is already stopped, as Start and the destructor do; each step
// checks whether there is something to release.
void RpcServer::Stop() {
  if (alive_) *alive_ = false;
  alive_.reset();
  while (!connections_.empty()) Close(connections_.begin()->first);
  if (idleTimer_ >= 0) loop_.RemoveTimer(idleTimer_);
  idleTimer_ = -1;
  if (listenFd_ >= 0) {
    loop_.RemoveWatch(listenWatch_);
    ::close(listenFd_);
  }
  listenFd_ = -1;
  listenWatch_ = -1;
}

void RpcServer::Accept() {
  // Takes clients until accept4 reports an error, normally that none is waiting, so one event can
  // bring in several.
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    const bool allowed = AddressAllowed(options_.whitelist, address);
    if (!allowed || static_cast<int>(connections_.size()) >= options_.maxConnections) {
      // Refused before anything is read: one short answer, sent if the socket takes it.
      const int status = allowed ? 503 : 403;
      const std::string answer = HttpAnswer(status, "text/html", ErrorPage(status), {}, false);
      const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      (void)sent;
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      if (!allowed) Trace("rpc: refused a client off the whitelist");
      continue;
    }
    const uint64_t id = nextId_++;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    // The callback holds the id and not a pointer. Ids count up and are not reused as descriptors
    // are, so a late event for a closed connection finds nothing instead of a newer client.
    c->watch = loop_.AddWatch(fd, EPOLLIN, [this, id](uint32_t events) { OnEvents(id, events); });
    connections_[id] = std::move(c);
  }
}

void RpcServer::OnEvents(uint64_t id, uint32_t events) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  c.lastActive = std::chrono::steady_clock::now();
  // Output goes first. Flush may have closed the connection, which would leave `c` dangling, hence
  // the second lookup before it is used again.
  if (events & EPOLLOUT) {
    Flush(id);
    if (connections_.find(id) == connections_.end()) return;
  }
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && c.in.size() > options_.maxRequestBytes) {
    // Requests sent while a call runs wait here; past the cap nothing more is read until the
    // call is answered (a client gone meanwhile is let go).
    if (events & (EPOLLHUP | EPOLLERR)) {
      Close(id);
      return;
    }
    // Taking EPOLLIN off the watch leaves the client's further bytes in the kernel; Flush puts it
    // back when the answer has gone out.
    loop_.ModifyWatch(c.watch, c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.in.append(buffer, static_cast<size_t>(n));
        // Stopping here bounds the buffer: it passes the cap by at most one read of 16384 bytes.
        if (c.in.size() > options_.maxRequestBytes) break;
        continue;
      }
      // Zero means the peer has closed its side, and an error other than these three is final. A
      // call still running for this client finds no connection when it answers.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close(id);
        return;
      }
      if (errno != EINTR) break;
    }
    ServeBuffered(id);
  }
}

// Serves the complete requests in the buffer until one is missing bytes, a call is left running or
// the connection is to close. It is entered after new input and again after each handler answer.
void RpcServer::ServeBuffered(uint64_t id) {
  {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->serving) return;
    it->second->serving = true;
  }
  // Clears the flag on every way out of the function, and by id, since the connection may have
  // been freed meanwhile.
  struct Serving {
    RpcServer* server;
    uint64_t id;
    ~Serving() {
      auto it = server->connections_.find(id);
      if (it != server->connections_.end()) it->second->serving = false;
    }
  } serving{this, id};
  // An answer may close the connection: it is looked up again before every request.
  for (;;) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.busy || c.closeAfter) return;
    HttpRead read = ReadHttpRequest(c.in, options_.maxRequestBytes);
    if (read.state == HttpRead::State::kNeedMore) return;
    if (read.state != HttpRead::State::kComplete) {
      const int status = read.state == HttpRead::State::kTooLarge ? 413 : 400;
      // After a request that cannot be read there is no telling where the next one begins, so the
      // rest is dropped and the connection closes after the answer.
      c.in.clear();
      Answer(id, HttpAnswer(status, "text/html", ErrorPage(status), {}, false), false);
      return;
    }
    // Only this request's bytes leave the buffer; a second one sent right behind it is now at the
    // front for the next round.
    c.in.erase(0, read.consumed);
    const IncomingRequest& request = read.request;
    const bool keepAlive = request.KeepAlive();
    const int status = CheckGate(request, gate_);
    if (status != 0) {
      std::string headers;
      // The refusal carries the current id, so the client can repeat the request with it.
      if (status == 409) headers = std::string(kSessionHeader) + ": " + gate_.sessionId + "\r\n";
      if (status == 401) headers = "WWW-Authenticate: Basic realm=\"Mirelune\"\r\n";
      Answer(id, HttpAnswer(status, "text/html", ErrorPage(status), headers, keepAlive), keepAlive);
      continue;
    }
    ReadResult parsed = ReadRpcRequest(request.body);
    const std::string sessionHeader = std::string(kSessionHeader) + ": " + gate_.sessionId + "\r\n";
    // A refused call is still HTTP 200: the reason travels in the JSON result, with the tag when
    // it could be read.
    if (!parsed.call) {
      Answer(id,
             HttpAnswer(200, "application/json; charset=UTF-8",
                        WriteRpcAnswer(parsed.error, nlohmann::json::object(), parsed.tag),
                        sessionHeader, keepAlive),
             keepAlive);
      continue;
    }
    // Set before the handler runs, because the handler may call `done` before it returns, and that
    // clears it.
    c.busy = true;
    std::weak_ptr<bool> alive = alive_;
    auto tag = parsed.call->tag;
    // The call is a local of this round, so a handler that answers later must copy what it still
    // needs of it. The tag, keep-alive choice and header are captured by value for the same
    // reason.
    handler_(*parsed.call, [this, alive, id, tag, keepAlive, sessionHeader](RpcAnswer answer) {
      auto live = alive.lock();
      if (!live || !*live) return;
      auto found = connections_.find(id);
      if (found == connections_.end()) return;
      found->second->busy = false;
      Answer(id,
             HttpAnswer(200, "application/json; charset=UTF-8",
                        WriteRpcAnswer(answer.result, std::move(answer.arguments), tag),
                        sessionHeader, keepAlive),
             keepAlive);
      ServeBuffered(id);  // nothing when the answer came at once: the loop goes on
    });
  }
}

// Queues the bytes behind what is still unsent and tries to send at once. The connection may be
// gone on return, so callers must not use a reference they held before.
void RpcServer::Answer(uint64_t id, const std::string& bytes, bool keepAlive) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second->out += bytes;
  if (!keepAlive) it->second->closeAfter = true;
  Flush(id);
}

void RpcServer::Flush(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      // A large answer (a list of every job) is sent: the heap it took goes back to the
      // system at the next sweep, so an idle server holds no more than it needs.
      if (c.out.empty() && c.out.capacity() >= kTrimAfterBytes) {
        std::string().swap(c.out);
        trimDue_ = true;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket is full: the rest stays in `out`, and OnEvents calls Flush again when there is
      // room. A close that was asked for waits until then.
      loop_.ModifyWatch(c.watch, EPOLLIN | EPOLLOUT);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    Close(id);
    return;
  }
  loop_.ModifyWatch(c.watch, EPOLLIN);
  if (c.closeAfter) Close(id);
}

void RpcServer::CloseIdle() {
  const auto now = std::chrono::steady_clock::now();
  // Ids are gathered first because Close erases from the map that the loop walks.
  std::vector<uint64_t> idle;
  for (const auto& [id, c] : connections_)
    if (!c->busy && now - c->lastActive >= options_.idleTimeout) idle.push_back(id);
  for (uint64_t id : idle) Close(id);
  if (trimDue_) {
    trimDue_ = false;
    ::malloc_trim(0);
  }
}

// The one place a connection is released; an unknown id is ignored, so a second call does no harm.
// The watch goes before the descriptor, whose number the system may hand out again once closed.
void RpcServer::Close(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  loop_.RemoveWatch(it->second->watch);
  ::close(it->second->fd);
  connections_.erase(it);
}

}  // namespace mirelune::rpc
