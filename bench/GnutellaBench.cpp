// Gnutella figures: FrameDescriptors over a 64 MB stream of mixed descriptors read in 128 KB
// pieces (with the carry-over a node connection keeps), and 500 inbound 0.6 handshakes against
// one controller on one loop. A plain main() that prints its figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Cycles through the five prebuilt descriptors until the stream holds at least `total` bytes. It
// appends only whole descriptors, so it may overshoot by part of one, and its end is always a
// descriptor boundary.
std::string MixedStream(size_t total) {
  Guid g{};
  g[0] = 7;
  std::string set;
  // The count given to BuildQueryHit below must match the number of results appended here.
  for (int i = 0; i < 5; ++i)
    AppendQueryHitResult(set, i, 1000 * i, "some file name " + std::to_string(i) + ".mp3",
                         "urn:sha1:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  QueryHitOrigin origin;
  const std::vector<std::string> kinds = {
      BuildPing(g, 7), BuildPong(g, 3, 6346, 0x0100007F, 10, 2048),
      BuildQuery(g, 2, "blue train coltrane"), BuildQueryHit(g, 4, origin, set, 5),
      BuildPush(g, 3, g, 5, 0x0100007F, 6346)};
  std::string stream;
  stream.reserve(total + 1024);
  size_t i = 0;
  while (stream.size() < total) stream += kinds[i++ % kinds.size()];
  return stream;
}

// Does almost nothing per descriptor, so the timed passes measure framing rather than handling.
struct Counter : DescriptorSink {
  uint64_t descriptors = 0;
  uint64_t bytes = 0;
  void OnDescriptor(const DescriptorView& d) override {
    ++descriptors;
    bytes += d.size;
  }
};

void FramingBench() {
  // 64u << 20 is 67,108,864 bytes; the figures divide by 1e6, so this prints as about 67.1 MB.
  const std::string stream = MixedStream(64u << 20);
  constexpr size_t kRead = 131072;
  std::vector<uint8_t> buffer(kRead);
  std::vector<uint8_t> carry;
  double best = 1e9;
  Counter last;
  for (int round = 0; round < 5; ++round) {
    Counter sink;
    carry.clear();
    const auto start = Clock::now();
    size_t at = 0;
    while (at < stream.size()) {
      // The unfinished tail of the previous read goes to the front, so a descriptor split between
      // two reads lies in one piece. With 100 bytes carried, the next read takes 130,972 and the
      // buffer is full again. The carry has to stay shorter than kRead, or `at` would stop
      // advancing.
      std::memcpy(buffer.data(), carry.data(), carry.size());
      const size_t n = std::min(kRead - carry.size(), stream.size() - at);
      std::memcpy(buffer.data() + carry.size(), stream.data() + at, n);
      at += n;
      const size_t length = carry.size() + n;
      const size_t keep = FrameDescriptors(buffer.data(), length, sink);
      // `keep` counts the bytes at the end of the buffer that were not consumed; they must be
      // saved before the next read overwrites them.
      carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(length - keep),
                   buffer.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // The fastest round is the one least disturbed by other work on the machine.
    best = std::min(best, Seconds(start));
    last = sink;
  }
  std::printf(
      "FrameDescriptors: %.1f MB in %llu descriptors, best of 5: %.3f s = %.0f MB/s "
      "(%.1f M descriptors/s)\n",
      stream.size() / 1e6, static_cast<unsigned long long>(last.descriptors), best,
      stream.size() / 1e6 / best, last.descriptors / 1e6 / best);
}

// Resident memory in KB: the second field of statm counts pages, so 1000 pages of 4096 bytes give
// 4000. Returns 0 if the file cannot be opened or parsed.
long RssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// One leaf handshake from source address `source`; the socket stays open (returned).
int Handshake(uint16_t port, uint32_t source) {
  const int fd = bench::ConnectFrom(source, port);
  if (fd < 0) return -1;
  const std::string request =
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Bench\r\nX-Ultrapeer: False\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char c[512];
  // The answer may arrive in several parts, so this reads up to the blank line that ends the
  // headers. A close or an error leaves it incomplete, and the status check below decides.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n <= 0) break;
    answer.append(c, static_cast<size_t>(n));
  }
  const std::string ack = "GNUTELLA/0.6 200 OK\r\n\r\n";
  ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
  // On success the caller owns the descriptor; otherwise the comma expression closes it and yields
  // -1.
  return answer.find(" 200 OK\r\n") != std::string::npos ? fd : (::close(fd), -1);
}

void HandshakeBench() {
  constexpr int kHandshakes = 500;
  constexpr int kClients = 4;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mirelune-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WriteFileAtomic(dir / "WebCache.net", "http://127.0.0.1:1/none\n");
  {
    // This block destroys the controller before its directory is removed, and `doc`, declared
    // after `loop`, goes first.
    EventLoop loop;
    CGnuDoc doc(dir.string() + "/");
    doc.SetAnnouncedAddress("127.0.0.1", "0");
    // Depends on the process id, within 20000 to 39999: pid 45123 gives 25123.
    doc.Config().forcedPort = 20000 + static_cast<int>(::getpid() % 20000);
    doc.AttachLoop(loop);
    const uint16_t port = static_cast<uint16_t>(doc.Nodes().ListeningPort());
    const long rssBefore = RssKb();

    std::atomic<int> done{0}, ok{0};
    // Sized once and never resized, so the threads can write their separate slots without a lock.
    std::vector<int> sockets(kHandshakes, -1);
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&, t] {
        for (int i = t; i < kHandshakes; i += kClients) {
          // Every peer from its own address: the node keeps one connection per host.
          sockets[static_cast<size_t>(i)] =
              Handshake(port, (127u << 24) | (1u << 16) | (static_cast<uint32_t>(i) + 1));
          // `ok` rises before `done`, so once the loop below sees every handshake done, `ok` is
          // final.
          if (sockets[static_cast<size_t>(i)] >= 0) ++ok;
          ++done;
        }
      });
    }
    // The clients block in recv, so this thread must keep turning the loop to answer them. A
    // client counts itself right after sending its ack, hence the extra wait for the node count to
    // catch up.
    while (done < kHandshakes || doc.Nodes().NodeCount() < ok) {
      loop.RunOnce(std::chrono::milliseconds(5));
      if (Seconds(start) > 60) break;
    }
    const double elapsed = Seconds(start);
    for (auto& c : clients) c.join();
    // The sockets are still open here, so the node count and memory include the live connections.
    // The time each is wall time divided by 500, not the latency of one handshake, as four clients
    // overlap.
    std::printf(
        "Inbound handshakes: %d of %d answered 200 OK and connected in %.3f s = %.0f/s "
        "(%.2f ms each, %d client threads); %d nodes connected, RSS +%ld KB (%.1f KB "
        "per connection)\n",
        ok.load(), kHandshakes, elapsed, ok / elapsed, elapsed * 1000 / kHandshakes, kClients,
        doc.Nodes().NodeCount(), RssKb() - rssBefore,
        double(RssKb() - rssBefore) / std::max(1, ok.load()));
    for (int fd : sockets) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirelune

int main() {
  // Set before any thread starts, because changing the environment while another thread reads it
  // is a data race.
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  mirelune::FramingBench();
  mirelune::HandshakeBench();
  return 0;
}
