// Descriptors through a compressed node link next to the same run on a plain one: two controllers
// on one loop, linked over loopback from 127.0.0.2 to 127.0.0.3; 100,000 queries go one way and
// their hits (one each, urn:sha1 and GGEP "H") come back. For each run: descriptors per second,
// wire and plain bytes each way, the compression ratio, and the CPU time (user + sys) of the whole
// process, share workers included. A plain main() that prints its figures.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/net/EventLoop.h"
#include "support/FreePort.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int kQueries = 100000;
// Queries in flight at once: the answering side's hit queue is trimmed past 50, so the window
// stays below that and no hit is lost.
constexpr int kWindow = 48;
constexpr int kFiles = 60;

using bench::CpuSeconds;
using bench::kArtists;
using bench::kTitles;
using bench::Seconds;

struct Figures {
  double seconds = 0, cpu = 0;
  uint64_t hits = 0, lost = 0;
  uint64_t queryWire = 0, queryPlain = 0, hitWire = 0, hitPlain = 0;
};

// Runs the loop (and both controllers' ticks every 100 ms) until `done` holds or 60 s pass.
template <typename Done>
bool RunUntil(EventLoop& loop, CGnuDoc& a, CGnuDoc& b, Done done) {
  const auto start = Clock::now();
  auto tick = Clock::now();
  while (!done()) {
    if (Seconds(start) > 60) return false;
    loop.RunOnce(std::chrono::milliseconds(5));
    if (Seconds(tick) > 0.1) {
      a.Tick();
      b.Tick();
      tick = Clock::now();
    }
  }
  return true;
}

CGnuNode* Connected(CGnuDoc& doc) {
  for (const auto& node : doc.Nodes().Nodes()) {
    if (node->GetState() == CGnuNode::State::kConnected) return node.get();
  }
  return nullptr;
}

bool OneRun(const fs::path& dir, bool compress, Figures* out) {
  for (const char* side : {"a", "b"}) {
    fs::create_directories(dir / side);
    // A web cache that refuses at once: nothing leaves the machine.
    WriteFileAtomic(dir / side / "WebCache.net", "http://127.0.0.1:1/none\n");
  }
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = kArtists[i % kArtists.size()] + " - " +
                             kTitles[i / kArtists.size() % kTitles.size()] + " " +
                             std::to_string(i) + ".mp3";
    std::ofstream(shared / name, std::ios::binary) << std::string(4096 + i * 97, 'a' + i % 26);
  }

  EventLoop loop;
  CGnuDoc a((dir / "a").string() + "/");
  CGnuDoc b((dir / "b").string() + "/");
  a.SetAnnouncedAddress("127.0.0.2", std::to_string(test::FreePort()));
  b.SetAnnouncedAddress("127.0.0.3", std::to_string(test::FreePort()));
  a.Config().compressLinks = compress;
  b.Config().compressLinks = compress;
  a.AttachLoop(loop);
  b.AttachLoop(loop);
  b.AddSharedDirectory(shared.string());
  if (!RunUntil(loop, a, b, [&] {
        const auto [hashed, total] = b.Share().HashedCounts();
        return total == kFiles && hashed == total;
      })) {
    std::fprintf(stderr, "the shared files were not hashed\n");
    return false;
  }
  a.Nodes().ConnectToHost("127.0.0.3", b.Nodes().ListeningPort());
  if (!RunUntil(loop, a, b, [&] { return Connected(a) != nullptr && Connected(b) != nullptr; })) {
    std::fprintf(stderr, "the two controllers did not connect\n");
    return false;
  }
  // One more tick each, so the hits carry the listening address and port.
  a.Tick();
  b.Tick();
  CGnuNode& asker = *Connected(a);
  CGnuNode& answerer = *Connected(b);
  if (asker.CompressesOut() != compress || answerer.CompressesOut() != compress) {
    std::fprintf(stderr, "the link is not %s\n", compress ? "compressed" : "plain");
    return false;
  }

  // The same queries in both runs: two words of one shared file's name, so each gets one hit.
  std::mt19937 random(7);
  const uint64_t askerWireOut = asker.WireBytesOut(), askerPlainOut = asker.PlainBytesOut();
  const uint64_t answererWireOut = answerer.WireBytesOut();
  const uint64_t answererPlainOut = answerer.PlainBytesOut();
  const uint64_t hitsBefore = asker.Stats().Received(kFunctionQueryHit);
  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  auto lastProgress = Clock::now();
  int sent = 0;
  uint64_t lost = 0, seen = 0;
  while (true) {
    const uint64_t hits = asker.Stats().Received(kFunctionQueryHit) - hitsBefore;
    if (hits != seen) {
      seen = hits;
      lastProgress = Clock::now();
    }
    if (sent == kQueries && hits + lost >= static_cast<uint64_t>(kQueries)) break;
    // A hit that never comes (none should) stops holding the window after a second.
    if (sent > static_cast<int>(hits + lost) && Seconds(lastProgress) > 1.0) {
      lost = static_cast<uint64_t>(sent) - hits;
      lastProgress = Clock::now();
    }
    while (sent < kQueries && sent - static_cast<int>(hits + lost) < kWindow) {
      const int file = static_cast<int>(random() % kFiles);
      const std::string text =
          kArtists[file % kArtists.size()] + " " + kTitles[file / kArtists.size() % kTitles.size()];
      Guid guid;
      if (!NewGuid(&guid)) return false;
      asker.SendDescriptor(BuildQuery(guid, 0, text, {}, OwnQueryFlags(false)), 3);
      ++sent;
    }
    loop.RunOnce(std::chrono::milliseconds(1));
    if (Seconds(start) > 600) {
      std::fprintf(stderr, "stopped after 600 s with %d queries sent\n", sent);
      return false;
    }
  }
  out->seconds = Seconds(start);
  out->cpu = CpuSeconds() - cpuBefore;
  out->hits = seen;
  out->lost = lost;
  out->queryWire = asker.WireBytesOut() - askerWireOut;
  out->queryPlain = asker.PlainBytesOut() - askerPlainOut;
  out->hitWire = answerer.WireBytesOut() - answererWireOut;
  out->hitPlain = answerer.PlainBytesOut() - answererPlainOut;
  return true;
}

void Print(const char* label, const Figures& f) {
  const double descriptors = kQueries + static_cast<double>(f.hits);
  const uint64_t wire = f.queryWire + f.hitWire, plain = f.queryPlain + f.hitPlain;
  std::printf(
      "%-10s %d queries + %llu hits (%llu lost) in %.2f s = %.0f descriptors/s; "
      "queries %.1f MB plain -> %.1f MB wire, hits %.1f MB plain -> %.1f MB wire, "
      "ratio %.2f; CPU %.2f s (user+sys) = %.1f us per descriptor\n",
      label, kQueries, static_cast<unsigned long long>(f.hits),
      static_cast<unsigned long long>(f.lost), f.seconds, descriptors / f.seconds,
      f.queryPlain / 1e6, f.queryWire / 1e6, f.hitPlain / 1e6, f.hitWire / 1e6,
      wire > 0 ? static_cast<double>(plain) / static_cast<double>(wire) : 0.0, f.cpu,
      f.cpu * 1e6 / descriptors);
}

}  // namespace
}  // namespace mirelune

int main() {
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("mirelune-linkbench-" + std::to_string(::getpid()));
  mirelune::Figures compressed, plain;
  const bool ok = mirelune::OneRun(root / "deflate", true, &compressed) &&
                  mirelune::OneRun(root / "plain", false, &plain);
  std::filesystem::remove_all(root);
  if (!ok) return 1;
  mirelune::Print("deflate", compressed);
  mirelune::Print("plain", plain);
  std::printf("compressed vs plain: %.2fx the wall time, %.2fx the CPU time, %.1f%% of the bytes\n",
              compressed.seconds / plain.seconds, compressed.cpu / plain.cpu,
              100.0 * static_cast<double>(compressed.queryWire + compressed.hitWire) /
                  static_cast<double>(plain.queryWire + plain.hitWire));
  return 0;
}
