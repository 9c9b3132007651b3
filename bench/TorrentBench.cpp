// Torrent download figures on loopback: a 256 MB torrent fetched from one aria2 seeder by our
// engine and then, in the same run and from the same seeder, by a second aria2; prints both
// throughputs, their ratio and our peak memory. opentracker is the tracker. A plain main();
// an argument gives another size in MiB, MIRELUNE_BENCH_KEEP=1 keeps the directory and logs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::FreePort;
// Compares two downloads of one generated file over loopback, our TorrentList first and an aria2
// leecher second, so they don't compete for the seeder. Main creates the content and its torrent,
// starts the tracker and the seeder, and polls the tracker for the seeder's port before any timing
// starts. Child processes are held by Program objects, so leaving Main by any return ends those
// still running. Hashing waits until both timings are taken, and a content mismatch makes the exit
// status 1. main must set kSize before it calls Main.
uint64_t kSize = 256ull << 20;  // a size in MiB as the first argument replaces it

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// This is a high-water mark that never falls, so a baseline has to be read before the work it is
// compared with. Linux reports it in KiB, and RUSAGE_SELF leaves the child processes out.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A program of the swarm, killed by its PID when the object goes.
class Program {
 public:
  Program(std::vector<std::string> argv, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // execv wants a null-terminated array of mutable pointers. They point into the child's own
      // copy of argv, which stays alive until the exec replaces the process.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Program() {
    // A child that Poll has already reaped must not be signalled, since its PID may belong to
    // another process by then. Waiting after the kill keeps the child from staying a zombie.
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status once it has ended, -1 while it runs.
  int Poll() {
    if (done_) return status_;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. A child can be reaped only once, so the
    // result is stored for later calls.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    done_ = true;
    // A child ended by a signal has no exit code; 128 reads as a failure and can't be mistaken for
    // the -1 of a running one.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

// The 20 ms poll can add about that much to a time measured around this call, as the aria2
// leecher's is.
int RunToEnd(std::vector<std::string> argv, const fs::path& log) {
  Program p(std::move(argv), log);
  int status;
  while ((status = p.Poll()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FileSha1(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  Sha1 sha;
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and fails the stream, but gcount still gives its bytes,
  // so they are hashed before the loop ends. A file that can't be opened gives the digest of empty
  // input.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    sha.Update(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  Sha1Digest d = sha.Final();
  return ToHex(d.data(), d.size());
}

std::vector<std::string> Aria2(uint16_t port, const fs::path& dir, const fs::path& log) {
  return test::LoopbackAria2Args(port, dir, log);
}

int Main() {
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  char pattern[] = "/tmp/mirelune-torrent-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path dir = pattern;
  // Declared before the Program objects and so destroyed after them: the directory goes only once
  // the tracker and seeder are dead.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      if (getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  long baseRss = PeakRssKb();

  // The content, written in pieces so the bench itself stays small.
  fs::create_directories(dir / "seed");
  {
    std::ofstream out(dir / "seed" / "big.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    // A fixed seed gives the same content on every run. It must not be zero, because the xorshift
    // steps below would then yield only zeros.
    uint64_t x = 88172645463325252ull;
    // kSize is a whole number of MiB, so full blocks hit it exactly: 256 blocks for the default
    // size.
    for (uint64_t done = 0; done < kSize; done += block.size()) {
      for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  uint16_t trackerPort = FreePort();
  std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  fs::path torrent = dir / "big.torrent";
  // The value 20 for -l is a power of two, so pieces are 1 MiB and the default size has 256 of
  // them.
  if (RunToEnd({"/usr/bin/mktorrent", "-p", "-a", announce, "-l", "20", "-o", torrent.string(),
                (dir / "seed" / "big.bin").string()},
               dir / "mktorrent.log") != 0) {
    std::fprintf(stderr, "mktorrent failed\n");
    return 1;
  }
  TorrentMetainfo meta;
  meta.Parse(Slurp(torrent));
  fs::create_directories(dir / "tracker");
  // The temporary stream closes at the end of this statement, so the whitelist is on disk before
  // the tracker starts.
  std::ofstream(dir / "tracker" / "whitelist.txt")
      << ToHex(meta.InfoHash().data(), meta.InfoHash().size()) << "\n";
  Program tracker({"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", std::to_string(trackerPort),
                   "-P", std::to_string(trackerPort), "-A", "127.0.0.1", "-d",
                   (dir / "tracker").string(), "-w", "whitelist.txt", "-u", "nobody"},
                  dir / "tracker.log");
  uint16_t seederPort = FreePort();
  std::vector<std::string> seed = Aria2(seederPort, dir / "seed", dir / "seeder.log");
  // The integrity check lets aria2 find the file already complete, and a ratio of 0.0 keeps it
  // seeding however much it has uploaded, which both downloads need.
  seed.insert(seed.end(), {"--check-integrity=true", "--seed-ratio=0.0", torrent.string()});
  Program seeder(seed, dir / "seeder.out");

  // Wait until the tracker lists the seeder (the probe announces the seeder's own address, so it
  // leaves no dead peer behind).
  AnnounceRequest probe;
  probe.announceUrl = announce;
  probe.infoHash = meta.InfoHash();
  probe.peerId = "-PROBE0-000000000000";
  probe.port = seederPort;
  probe.left = 1;
  bool listed = false;
  // The pauses alone add up to 120 seconds (600 times 200 ms) before the bench gives up.
  for (int i = 0; i < 600 && !listed; ++i) {
    TrackerClient client;
    client.Announce(probe);
    while (client.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (auto peer = client.GetNextPeer()) listed = listed || peer->port == seederPort;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!listed) {
    std::fprintf(stderr, "the seeder never reached the tracker\n");
    return 1;
  }

  // Our engine, with the one-second tick of the program.
  double ours = 0, oursTransfer = 0;
  long ourPeakKb = 0;
  fs::path ourFile = dir / "node" / "downloads" / "big.bin";
  {
    EventLoop loop;
    TorrentList list(
        loop, dir / "node", [] { return ProxyCode{}; },
        [&] { return (dir / "node" / "downloads").string(); });
    int tick = loop.AddTimer(std::chrono::seconds(1), [&] { list.Tick(); });
    if (list.StartTorrent(torrent).result != 0) return 1;
    // The clock starts after StartTorrent has returned, so only the time from ResumeTorrent on is
    // counted.
    auto start = Clock::now();
    list.ResumeTorrent(1, "big", nullptr);
    CBTControl* t = list.Find("big");
    Clock::time_point firstData{};
    while (!t->Complete()) {
      loop.RunOnce(std::chrono::milliseconds(100));
      // A default time_point stands for no data yet. The check runs after RunOnce returns, so the
      // recorded moment can be slightly later than the first byte.
      if (firstData == Clock::time_point{} && t->PieceBytesReceived() > 0) firstData = Clock::now();
      if (Seconds(start) > 600) {
        std::fprintf(stderr, "our download did not finish: %s\n", t->ProgressText().c_str());
        return 1;
      }
    }
    // Complete() turns true inside the handler that stored the last piece, after the assembly.
    ours = Seconds(start);
    oursTransfer = Seconds(firstData);
    ourPeakKb = PeakRssKb();
    // The timer's callback refers to list, which is destroyed before loop because it was declared
    // after it.
    loop.RemoveTimer(tick);
  }

  // The second aria2 from the same seeder.
  double theirs = 0;
  {
    auto start = Clock::now();
    std::vector<std::string> leech = Aria2(FreePort(), dir / "leech", dir / "leecher.log");
    // A seed time of 0 makes aria2 exit when its download is done; otherwise RunToEnd would keep
    // waiting.
    leech.insert(leech.end(), {"--seed-time=0", torrent.string()});
    if (RunToEnd(leech, dir / "leecher.out") != 0) {
      std::fprintf(stderr, "aria2 leecher failed\n");
      return 1;
    }
    theirs = Seconds(start);
  }

  std::string want = FileSha1(dir / "seed" / "big.bin");
  bool oursOk = FileSha1(ourFile) == want;
  bool theirsOk = FileSha1(dir / "leech" / "big.bin") == want;
  double mb = kSize / (1024.0 * 1024.0);
  std::printf("torrent of %.0f MiB, %d pieces of %d KiB, one aria2 seeder on loopback\n", mb,
              meta.PieceCount(), meta.PieceLength() / 1024);
  std::printf(
      "ours:  %6.2f s  %7.1f MiB/s (start to complete, incl. the announce and the "
      "assembly)  %s\n",
      ours, mb / ours, oursOk ? "content ok" : "CONTENT DIFFERS");
  std::printf("ours:  %6.2f s  %7.1f MiB/s (first piece byte to complete)\n", oursTransfer,
              mb / oursTransfer);
  std::printf("aria2: %6.2f s  %7.1f MiB/s (process start to exit)  %s\n", theirs, mb / theirs,
              theirsOk ? "content ok" : "CONTENT DIFFERS");
  // Above 1 means our engine was faster: 3.0 s for aria2 against 2.0 s for ours prints 1.50.
  std::printf("ratio ours/aria2 (start to complete): %.2f\n", theirs / ours);
  std::printf("our peak memory: %ld KiB resident (%ld KiB before the download)\n", ourPeakKb,
              baseRss);
  return oursOk && theirsOk ? 0 : 1;
}

}  // namespace
}  // namespace mirelune

int main(int argc, char** argv) {
  // The shift turns MiB into bytes: an argument of 64 gives 67,108,864.
  if (argc > 1) mirelune::kSize = std::strtoull(argv[1], nullptr, 10) << 20;
  return mirelune::Main();
}
