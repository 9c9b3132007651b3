// Socket layer figures on loopback: 1 GiB through a CAsyncSocketEx pair on one EventLoop next to
// a plain blocking socket pair, and 2,000 concurrent connections on one loop with the memory
// each one costs. A plain main() that prints its figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/CAsyncSocketEx.h"
#include "core/net/EventLoop.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;
// Compares event-driven sockets with plain blocking ones over loopback, then measures many
// connections at once. The asynchronous parts each run on a single thread: connect, accept, send
// and receive handlers do the work from inside one EventLoop, until a handler calls Quit or a
// shared counter reaches its target. Both transfers move kTotal bytes in chunks of at most kChunk,
// so their rates compare directly. A transfer that falls short is reported as 0, and the
// asynchronous one decides the exit status.
constexpr uint64_t kTotal = 1ull << 30;
constexpr size_t kChunk = 256 * 1024;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double MiBps(uint64_t bytes, double seconds) { return bytes / (1024.0 * 1024.0) / seconds; }

// --- 1 GiB through the asynchronous pair -----------------------------------------------

class Sender : public CAsyncSocketEx {
 public:
  using CAsyncSocketEx::CAsyncSocketEx;
  uint64_t sent = 0;
  std::vector<char> chunk = std::vector<char>(kChunk, 'm');
  void OnConnect(int error) override {
    if (error != 0) std::fprintf(stderr, "connect failed: %d\n", error);
  }
  void OnSend(int) override {
    while (sent < kTotal) {
      // The last chunk is trimmed so the total ends on exactly kTotal. A partial send may restart
      // at the front of the chunk because all its bytes are the same.
      int n = Send(chunk.data(), static_cast<int>(std::min<uint64_t>(kChunk, kTotal - sent)));
      if (n <= 0) return;  // would block: OnSend comes again
      sent += static_cast<uint64_t>(n);
    }
  }
};

class Receiver : public CAsyncSocketEx {
 public:
  using CAsyncSocketEx::CAsyncSocketEx;
  uint64_t received = 0;
  std::vector<char> buffer = std::vector<char>(kChunk);
  void OnReceive(int) override {
    for (;;) {
      // Reads until nothing is left, overwriting the buffer each time, since only the byte count
      // matters.
      int n = Receive(buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      received += static_cast<uint64_t>(n);
    }
    // Ends the loop.Run() that AsyncPair is waiting in.
    if (received >= kTotal) Loop().Quit();
  }
};

class Acceptor : public CAsyncSocketEx {
 public:
  // The accepted connection goes into a socket the caller already owns, which must outlive this
  // listener.
  Acceptor(EventLoop& loop, CAsyncSocket& into) : CAsyncSocketEx(loop), into_(into) {}
  void OnAccept(int) override { Accept(into_); }

 private:
  CAsyncSocket& into_;
};

// The listeners are created on port 0, which lets the system choose a port; this finds out which
// one to connect to.
unsigned ListenPort(CAsyncSocket& listener) {
  std::string address;
  unsigned port = 0;
  listener.GetSockName(&address, &port);
  return port;
}

double AsyncPair() {
  EventLoop loop;
  // Declared before the listener that refers to it, and after the loop that all three sockets use,
  // so destruction runs in the safe order.
  Receiver receiver(loop);
  Acceptor listener(loop, receiver);
  Sender sender(loop);
  if (!listener.Create(0, SOCK_STREAM, kFdAllEvents, "127.0.0.1") || !listener.Listen()) return 0;
  sender.Create();
  auto start = Clock::now();
  sender.Connect("127.0.0.1", ListenPort(listener));
  loop.Run();
  double s = Seconds(start);
  return receiver.received == kTotal ? MiBps(kTotal, s) : 0;
}

// --- the blocking baselines ---------------------------------------------------------------

std::pair<int, int> BlockingPair() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in);
  ::listen(listener, 1);
  // The bind used port 0; getsockname writes the chosen port back into the same address, which the
  // connect then uses.
  socklen_t length = sizeof in;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in);
  // Connecting before accepting works on one thread because the kernel completes the handshake
  // through the listen backlog.
  int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {client, server};
}

// Writer and reader on two threads (the kernel's best case: two cores).
double BlockingTwoThreads() {
  auto [client, server] = BlockingPair();
  auto start = Clock::now();
  // The descriptor is copied under a new name because C++17 does not let a lambda capture a
  // structured binding directly.
  std::thread writer([fd = client] {
    std::vector<char> chunk(kChunk, 'b');
    uint64_t sent = 0;
    while (sent < kTotal) {
      ssize_t n = ::send(fd, chunk.data(), std::min<uint64_t>(kChunk, kTotal - sent), 0);
      if (n <= 0) return;
      sent += static_cast<uint64_t>(n);
    }
  });
  std::vector<char> buffer(kChunk);
  uint64_t received = 0;
  while (received < kTotal) {
    ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<uint64_t>(n);
  }
  // Taken before the join, so ending the thread is not timed. The join must still come before the
  // close, as the writer uses the client descriptor.
  double s = Seconds(start);
  writer.join();
  ::close(client);
  ::close(server);
  return received == kTotal ? MiBps(kTotal, s) : 0;
}

// --- 2,000 concurrent connections -------------------------------------------------------

constexpr int kConnections = 2000;
constexpr int kMessage = 64;

class EchoPeer : public CAsyncSocketEx {
 public:
  using CAsyncSocketEx::CAsyncSocketEx;
  void OnReceive(int) override {
    char buffer[512];
    // Sends back just what this read returned, so an echo may reach the client in pieces.
    int n = Receive(buffer, sizeof buffer);
    if (n > 0) Send(buffer, n);
  }
};

class Client : public CAsyncSocketEx {
 public:
  Client(EventLoop& loop, int* done) : CAsyncSocketEx(loop), done_(done) {}
  int got = 0;
  void OnConnect(int error) override {
    if (error != 0) {
      std::fprintf(stderr, "connect failed: %d\n", error);
      return;
    }
    // The rest of the array is zero-filled, so all 64 bytes sent are defined.
    char message[kMessage] = {'h', 'i'};
    Send(message, kMessage);
  }
  void OnReceive(int) override {
    char buffer[512];
    int n = Receive(buffer, sizeof buffer);
    // TCP may split the echo: reads of 40 and 24 bytes bring got to 40, then 64, and only the
    // second raises the shared counter.
    if (n > 0 && (got += n) == kMessage) ++*done_;
  }

 private:
  int* done_;
};

class ManyAcceptor : public CAsyncSocketEx {
 public:
  ManyAcceptor(EventLoop& loop, std::vector<std::unique_ptr<EchoPeer>>* peers)
      : CAsyncSocketEx(loop), peers_(peers) {}
  void OnAccept(int) override {
    // One event may stand for several waiting connections, so it accepts until none is left. The
    // peer made for the failed attempt is freed on return.
    for (;;) {
      auto peer = std::make_unique<EchoPeer>(Loop());
      if (!Accept(*peer)) return;
      peers_->push_back(std::move(peer));
    }
  }

 private:
  std::vector<std::unique_ptr<EchoPeer>>* peers_;
};

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts pages; with 4096-byte pages, each one is 4 KiB.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void ManyConnections() {
  EventLoop loop;
  std::vector<std::unique_ptr<EchoPeer>> peers;
  peers.reserve(kConnections);
  std::vector<std::unique_ptr<Client>> clients;
  clients.reserve(kConnections);
  ManyAcceptor listener(loop, &peers);
  if (!listener.Create(0, SOCK_STREAM, kFdAllEvents, "127.0.0.1") || !listener.Listen(4096)) {
    std::printf("many connections: cannot listen\n");
    return;
  }
  const unsigned port = ListenPort(listener);
  int done = 0;
  // Read before the first client exists, so the later difference covers both ends of the
  // connections.
  const long before = ResidentKiB();
  auto start = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<Client>(loop, &done);
    if (!c->Create()) {
      std::printf("many connections: Create failed at %d (error %d)\n", i, GetLastSocketError());
      return;
    }
    c->Connect("127.0.0.1", port);
    clients.push_back(std::move(c));
    // After each 100 connects, one pass without waiting lets the listener and clients handle
    // pending events.
    if (i % 100 == 99) loop.RunOnce(std::chrono::milliseconds(0));
  }
  // After 60 s the wait ends and the number echoed so far is printed.
  auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (done < kConnections && Clock::now() < giveUp) loop.RunOnce(std::chrono::milliseconds(50));
  const double s = Seconds(start);
  // Read while peers and clients are still alive. Growth of 8,000 KiB would print as 4 KiB per
  // connection and 2 KiB per socket.
  const long after = ResidentKiB();
  std::printf("connections: %d of %d echoed on one loop in %.3f s (%zu accepted)\n", done,
              kConnections, s, peers.size());
  std::printf(
      "memory: %ld KiB resident for %d connections (both ends in this process): "
      "%.2f KiB per connection, %.2f KiB per socket; sizeof(CAsyncSocketEx) = %zu\n",
      after - before, kConnections, (after - before) / double(kConnections),
      (after - before) / double(2 * kConnections), sizeof(CAsyncSocketEx));
}

}  // namespace
}  // namespace mirelune

int main() {
  using namespace mirelune;
  ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  // Both ends live in this process, so 2,000 connections need over 4,000 descriptors. A process
  // may raise its soft limit up to the hard one without privileges.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::printf("moving 1 GiB over loopback (%zu KiB sends)\n", kChunk / 1024);
  const double async = AsyncPair();
  const double twoThreads = BlockingTwoThreads();
  std::printf("CAsyncSocketEx pair, one EventLoop:      %8.0f MiB/s\n", async);
  std::printf("blocking pair, writer and reader thread: %8.0f MiB/s  (ratio %.2f)\n", twoThreads,
              twoThreads > 0 ? async / twoThreads : 0);
  ManyConnections();
  return async > 0 ? 0 : 1;
}
