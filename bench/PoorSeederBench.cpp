// Torrent download figures from poor seeders on loopback, side by side with an aria2c leecher
// from the same seeder in the same run: one aria2c seeder held to 400 KiB/s (our rate against
// the cap, the longest stretch without progress), and the scripted seeder that answers only in
// bursts every 500 ms. opentracker is the tracker. A plain main(); an argument gives another
// size in MiB (default 8).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/common/Sha1.h"
#include "core/net/EventLoop.h"
#include "support/Aria2Args.h"
#include "support/FreePort.h"
#include "support/ScriptedSeeders.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::FreePort;
using test::Subprocess;
// Not const because main replaces it from the command line; Main sizes the content with it and
// Print derives the rate from it, so it must be final before Main runs.
uint64_t kSize = 8ull << 20;
// In bytes per second: the default 8 MiB takes 8388608 / 409600 = 20.48 s at this rate.
constexpr double kCap = 400 * 1024.0;  // aria2c's "400K"

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing download fails the content
  // comparison instead of throwing.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tracker lists 127.0.0.1:port for the torrent (the probe announces that same address).
bool Listed(const std::string& announce, const TorrentMetainfo& meta, uint16_t port) {
  AnnounceRequest probe;
  probe.announceUrl = announce;
  probe.infoHash = meta.InfoHash();
  probe.peerId = "-PROBE0-000000000000";
  probe.port = port;
  // A nonzero left announces the probe as an incomplete peer, not as another seed.
  probe.left = 1;
  // The pauses alone make 300 x 200 ms = 60 s before this gives up, with a new client for each
  // announce.
  for (int i = 0; i < 300; ++i) {
    TrackerClient client;
    client.Announce(probe);
    while (client.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (auto peer = client.GetNextPeer())
      if (peer->port == port) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

struct Figures {
  bool ok = false;
  double seconds = 0;  // first piece byte to complete
  // Measured only in Ours; Aria2Leecher leaves it 0, so the 0.00 printed for aria2c is not a
  // measurement.
  double longestStall = 0;
};

// Our engine with the program's one-second tick, from the tracker's peers.
Figures Ours(const fs::path& dir, const fs::path& torrent, const std::string& content) {
  Figures f;
  EventLoop loop;
  TorrentList list(
      loop, dir, [] { return ProxyCode{}; }, [&] { return (dir / "downloads").string(); });
  const int tick = loop.AddTimer(std::chrono::seconds(1), [&] { list.Tick(); });
  if (list.StartTorrent(torrent).result != 0) return f;
  list.ResumeTorrent(1, fs::path(torrent).stem().string(), nullptr);
  // The list finds a torrent by the file's stem: "poor" for poor.torrent, which is also the stem
  // of the downloaded poor.bin.
  CBTControl* t = list.Find(fs::path(torrent).stem().string());
  if (t == nullptr) return f;
  const auto start = Clock::now();
  Clock::time_point first{}, lastProgress{};
  uint64_t last = 0;
  while (!t->Complete() && Seconds(Clock::now() - start) < 600) {
    loop.RunOnce(std::chrono::milliseconds(20));
    // Bytes of unfinished pieces count too; otherwise a 256 KiB piece, which takes 0.64 s at the
    // cap, could pass for a stall.
    const uint64_t now = t->Downloaded() + t->Picker().BytesInProgress();
    // last is the highest sum so far. If the sum drops from 300000 to 200000, nothing counts as
    // progress until it passes 300000, and that whole wait is one stall.
    if (now > last) {
      const auto at = Clock::now();
      // A default time_point means "not yet". The wait for the first byte is therefore in neither
      // seconds nor longestStall. Times are taken once per loop turn, so they are only as fine as
      // its 20 ms wait.
      if (first == Clock::time_point{}) first = at;
      if (lastProgress != Clock::time_point{})
        f.longestStall = std::max(f.longestStall, Seconds(at - lastProgress));
      lastProgress = at;
      last = now;
    }
  }
  loop.RemoveTimer(tick);
  if (!t->Complete()) return f;
  f.seconds = Seconds(Clock::now() - first);
  f.ok = Slurp(dir / "downloads" / (fs::path(torrent).stem().string() + ".bin")) == content;
  return f;
}

// An aria2c leecher from the same tracker: process start to exit.
Figures Aria2Leecher(const fs::path& dir, const fs::path& torrent, const std::string& content) {
  // The clock here includes process start and the tracker announce, which Ours leaves out, so the
  // two times do not cover quite the same span.
  Figures f;
  fs::create_directories(dir);
  std::vector<std::string> argv = test::LoopbackAria2Args(FreePort(), dir, dir / "aria2.log");
  // With a seed time of 0 aria2c exits once the download is complete, which is what ends the Wait
  // below.
  argv.insert(argv.end(), {"--seed-time=0", torrent.string()});
  const auto start = Clock::now();
  Subprocess p(argv, {}, dir);
  if (p.Wait(std::chrono::seconds(600)) != 0) return f;
  f.seconds = Seconds(Clock::now() - start);
  f.ok = Slurp(dir / (fs::path(torrent).stem().string() + ".bin")) == content;
  return f;
}

void Print(const char* who, const Figures& f, double reference, const char* against) {
  // Uses the full size, so 8 MiB in 20.48 s prints 400.0 KiB/s and 100.0 % of the cap. A run that
  // returned early has seconds 0 and prints a rate of 0 instead of dividing by zero.
  const double rate = f.seconds > 0 ? static_cast<double>(kSize) / f.seconds : 0;
  std::printf("  %-7s %7.2f s %8.1f KiB/s  %5.1f %% of %s  longest stall %.2f s  %s\n", who,
              f.seconds, rate / 1024, reference > 0 ? 100 * rate / reference : 0, against,
              f.longestStall, f.ok ? "content ok" : "FAILED");
}

int Main() {
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  char pattern[] = "/tmp/mirelune-poor-seeder-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  // Declared ahead of the subprocesses, so it is destroyed after them and the directory outlives
  // their objects. Setting MIRELUNE_BENCH_KEEP to any value, even an empty one, keeps the files
  // and logs.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      if (getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  std::string content(kSize, '\0');
  // A fixed start value gives the same bytes on each run. It must not be zero, since shifts and
  // xors would then yield zeros forever.
  uint64_t x = 88172645463325252ull;
  for (char& c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  // Chosen before the torrent is made, because the announce URL with this port is written into it.
  const uint16_t trackerPort = FreePort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  fs::create_directories(dir / "seed");
  fs::create_directories(dir / "tracker");
  std::ofstream(dir / "seed" / "poor.bin", std::ios::binary) << content;
  const fs::path torrent = dir / "poor.torrent";
  // -p marks the torrent private, so peers should come from the tracker alone; -l 18 sets pieces
  // of 2^18 bytes, 256 KiB.
  Subprocess make({"/usr/bin/mktorrent", "-p", "-a", announce, "-l", "18", "-o", torrent.string(),
                   (dir / "seed" / "poor.bin").string()},
                  {}, dir);
  if (make.Wait(std::chrono::seconds(60)) != 0) return 1;
  TorrentMetainfo meta;
  meta.Parse(Slurp(torrent));
  // Written before opentracker starts, which is given this list with -w, by a name relative to its
  // -d directory.
  std::ofstream(dir / "tracker" / "whitelist.txt")
      << ToHex(meta.InfoHash().data(), meta.InfoHash().size()) << "\n";
  Subprocess tracker({"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", std::to_string(trackerPort),
                      "-P", std::to_string(trackerPort), "-A", "127.0.0.1", "-d",
                      (dir / "tracker").string(), "-w", "whitelist.txt", "-u", "nobody"},
                     {}, dir);
  std::printf("torrent of %.0f MiB, %d pieces of %d KiB, loopback\n", kSize / 1048576.0,
              meta.PieceCount(), meta.PieceLength() / 1024);
  bool ok = true;
  {
    const uint16_t port = FreePort();
    std::vector<std::string> argv = test::LoopbackAria2Args(port, dir / "seed", dir / "seed.log");
    // The integrity check makes aria2c hash the existing poor.bin and so start as a seed; a ratio
    // of 0.0 keeps it seeding however much it has uploaded.
    argv.insert(argv.end(), {"--check-integrity=true", "--seed-ratio=0.0",
                             "--max-upload-limit=400K", torrent.string()});
    Subprocess seeder(argv, {}, dir);
    if (!Listed(announce, meta, port)) return 1;
    std::printf("one aria2c seeder, --max-upload-limit=400K:\n");
    // The leechers run one after the other, so each has the whole cap to itself, and in separate
    // directories, so neither finds the other's data.
    const Figures ours = Ours(dir / "capped-ours", torrent, content);
    Print("ours", ours, kCap, "the cap");
    const Figures aria2 = Aria2Leecher(dir / "capped-aria2", torrent, content);
    Print("aria2c", aria2, kCap, "the cap");
    ok = ok && ours.ok && aria2.ok;
  }
  {
    // The raw 20 bytes, not hex; the explicit length matters because a hash may contain zero
    // bytes.
    const std::string hash(reinterpret_cast<const char*>(meta.InfoHash().data()), 20);
    test::ScriptedSeeder seeder(content, meta.PieceLength(), hash,
                                {test::ScriptedSeeder::Mode::kBursts});
    if (!Listed(announce, meta, seeder.Port())) return 1;
    std::printf("the scripted seeder answering in bursts every 500 ms:\n");
    const Figures aria2 = Aria2Leecher(dir / "burst-aria2", torrent, content);
    const Figures ours = Ours(dir / "burst-ours", torrent, content);
    // Both runs finish before anything is printed because our line needs this rate as its
    // reference. If aria2c failed it is 0, and Print then shows 0 %.
    const double aria2Rate = aria2.seconds > 0 ? static_cast<double>(kSize) / aria2.seconds : 0;
    Print("ours", ours, aria2Rate, "aria2c");
    Print("aria2c", aria2, aria2Rate, "aria2c");
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace mirelune

int main(int argc, char** argv) {
  // The argument is in MiB: 16 becomes 16 << 20 = 16777216 bytes.
  if (argc > 1) mirelune::kSize = std::strtoull(argv[1], nullptr, 10) << 20;
  return mirelune::Main();
}
