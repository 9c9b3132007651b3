// Queries answered per second on one node link: one controller sharing 60 files on a loop that
// ticks once a second (as the node does), and a peer on a plain blocking socket that does the leaf
// handshake, then keeps 48 queries in flight (below the 50 a hit queue holds before it is
// trimmed), each two words of one shared file's name, and counts the hits it frames back. Runs
// for a fixed time; prints answered queries per second and the process CPU (user + sys, share
// worker included) per answered query. A plain main() that prints its figures; the tick period
// can be given in milliseconds as the first argument (default 1000).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/net/EventLoop.h"
#include "support/FreePort.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kWindow = 48;
constexpr int kFiles = 60;
constexpr double kRunSeconds = 5.0;

using bench::CpuSeconds;
using bench::kArtists;
using bench::kTitles;
using bench::Seconds;

struct HitCounter : DescriptorSink {
  uint64_t hits = 0;
  void OnDescriptor(const DescriptorView& d) override {
    if (d.Function() == kFunctionQueryHit) ++hits;
  }
};

// The leaf handshake from 127.0.0.2; the connected socket, or -1.
int Handshake(uint16_t port) {
  const int fd = bench::ConnectFrom(0x7F000002, port);
  if (fd < 0) return -1;
  const std::string request =
      "GNUTELLA CONNECT/0.6\r\nUser-Agent: Bench\r\nX-Ultrapeer: False\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char c;
  // Byte by byte, so no descriptor after the answer is taken with it.
  while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) answer += c;
  const std::string ack = "GNUTELLA/0.6 200 OK\r\n\r\n";
  ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
  if (answer.find(" 200 OK\r\n") == std::string::npos) {
    ::close(fd);
    return -1;
  }
  timeval wait{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

struct PeerFigures {
  uint64_t sent = 0, hits = 0;
  double seconds = 0;
};

// Keeps kWindow queries in flight for kRunSeconds (after a first answered query).
void RunPeer(int fd, PeerFigures* out) {
  std::mt19937 random(7);
  auto query = [&] {
    const int file = static_cast<int>(random() % kFiles);
    const std::string text =
        kArtists[file % kArtists.size()] + " " + kTitles[file / kArtists.size() % kTitles.size()];
    Guid guid{};
    for (auto& b : guid) b = static_cast<uint8_t>(random());
    return BuildQuery(guid, 0, text, {}, OwnQueryFlags(false));
  };
  HitCounter counter;
  std::vector<uint8_t> buffer(CGnuNode::kReceiveBufferSize);
  size_t held = 0;
  const auto start = Clock::now();
  while (Seconds(start) < kRunSeconds) {
    std::string batch;
    while (out->sent - counter.hits < kWindow) {
      batch += query();
      ++out->sent;
    }
    if (!batch.empty() && ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
    const ssize_t n = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
    if (n == 0) break;
    if (n < 0) continue;  // the receive timeout: look at the clock again
    const size_t length = held + static_cast<size_t>(n);
    held = FrameDescriptors(buffer.data(), length, counter);
    std::memmove(buffer.data(), buffer.data() + length - held, held);
  }
  out->seconds = Seconds(start);
  out->hits = counter.hits;
}

int Run(int tickMs) {
  const fs::path dir =
      fs::temp_directory_path() / ("mirelune-querybench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "node");
  // A web cache that refuses at once: nothing leaves the machine.
  WriteFileAtomic(dir / "node" / "WebCache.net", "http://127.0.0.1:1/none\n");
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = kArtists[i % kArtists.size()] + " - " +
                             kTitles[i / kArtists.size() % kTitles.size()] + " " +
                             std::to_string(i) + ".mp3";
    std::ofstream(shared / name, std::ios::binary) << std::string(4096 + i * 97, 'a' + i % 26);
  }
  int result = 1;
  {
    EventLoop loop;
    CGnuDoc doc((dir / "node").string() + "/");
    doc.SetAnnouncedAddress("127.0.0.1", std::to_string(test::FreePort()));
    doc.AttachLoop(loop);
    doc.AddSharedDirectory(shared.string());
    auto tick = Clock::now();
    auto turn = [&] {
      loop.RunOnce(std::chrono::milliseconds(5));
      if (Seconds(tick) * 1000 >= tickMs) {
        doc.Tick();
        tick = Clock::now();
      }
    };
    const auto setup = Clock::now();
    while (doc.Share().HashedCounts().first < kFiles && Seconds(setup) < 60) turn();
    std::atomic<int> fd{-2};
    std::thread handshake(
        [&] { fd = Handshake(static_cast<uint16_t>(doc.Nodes().ListeningPort())); });
    while (fd == -2 || doc.Nodes().NodeCount() == 0) {
      if (Seconds(setup) > 60) break;
      turn();
    }
    handshake.join();
    if (fd < 0 || doc.Nodes().NodeCount() == 0) {
      std::fprintf(stderr, "no link came up\n");
    } else {
      PeerFigures figures;
      std::atomic<bool> done{false};
      const double cpuBefore = CpuSeconds();
      std::thread peer([&] {
        RunPeer(fd, &figures);
        done = true;
      });
      while (!done) turn();
      peer.join();
      const double cpu = CpuSeconds() - cpuBefore;
      const double answered = static_cast<double>(figures.hits);
      std::printf(
          "One link, tick every %d ms: %llu queries sent, %llu answered in %.2f s = %.0f "
          "queries/s; CPU %.3f s (user+sys, both ends) = %.1f us per query\n",
          tickMs, static_cast<unsigned long long>(figures.sent),
          static_cast<unsigned long long>(figures.hits), figures.seconds,
          answered / figures.seconds, cpu, answered > 0 ? cpu * 1e6 / answered : 0.0);
      result = 0;
    }
    if (fd >= 0) ::close(fd);
  }
  fs::remove_all(dir);
  return result;
}

}  // namespace
}  // namespace mirelune

int main(int argc, char** argv) {
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  const int tickMs = argc > 1 ? std::atoi(argv[1]) : 1000;
  return mirelune::Run(tickMs > 0 ? tickMs : 1000);
}
