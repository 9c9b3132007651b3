// Kills mirelune-node with SIGKILL while it moves a finished file into a library on another file
// system (/dev/shm), for a web link and for a Gnutella download, and counts what was found:
// right after the kill the final name must be absent or hold the whole file, and after a restart
// the job must complete with the one whole file in the library and no leftovers.
//   bench_KillMoveBench [rounds per kind = 20] [file MB = 128]
#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

// MovingCopyIn matches directory entries against this prefix, and that is how the bench knows a
// move is under way. It has to agree with the name the node gives its partial copy: with another
// prefix no copy is ever seen, WatchMove returns 0 and hitDuringMove stays 0.
constexpr std::string_view kMoving = ".mirelune-moving-";

// One Tally covers one kind of transfer. Inspect raises exactly one of the three final counters
// per kill, so for finished rounds they add up to rounds. extraFiles counts files rather than
// rounds and can exceed it.
struct Tally {
  int rounds = 0;
  int hitDuringMove = 0;  // the kill came while the moving copy existed
  int finalAbsent = 0, finalWhole = 0, finalBroken = 0;
  int completedAfter = 0, wholeAfter = 0, extraFiles = 0;
};

// Reads the whole file into memory. A file that cannot be opened gives an empty string, which
// differs from any non-empty expected content.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory that cannot be opened counts as holding no copy. This is polled every 200
// microseconds, so the handle must be closed on each call or descriptors would run out.
bool MovingCopyIn(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kMoving)) found = true;
  }
  ::closedir(d);
  return found;
}

// How long a moving copy is seen in library (ms), watched until the final file is there.
int WatchMove(const fs::path& library, const fs::path& finalPath) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The default time point stands for "not seen yet"; only the first sighting replaces it, so the
  // time runs from there.
  std::chrono::steady_clock::time_point seen{};
  while (std::chrono::steady_clock::now() < until) {
    const bool moving = MovingCopyIn(library);
    if (moving && seen == std::chrono::steady_clock::time_point{})
      seen = std::chrono::steady_clock::now();
    // Both conditions are needed: the final file must be there and the moving copy gone before the
    // move counts as over.
    if (!moving && fs::exists(finalPath)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A copy too short for the polling to catch gives 0, which KillDuringMove accepts as its longest
  // delay.
  if (seen == std::chrono::steady_clock::time_point{}) return 0;
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seen)
          .count());
}

// Waits for the moving copy (or the final file) to appear, then kills after a random delay.
bool KillDuringMove(NodeProcess& node, const fs::path& library, const fs::path& finalPath,
                    std::mt19937& random, int maxDelayMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool moving = false;
  while (std::chrono::steady_clock::now() < until) {
    if (MovingCopyIn(library)) {
      moving = true;
      break;
    }
    // The move was over before a copy was seen. The kill still happens, but the round does not
    // count as a hit.
    if (fs::exists(finalPath)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The delay spreads the kills over the copy's measured life. The + 1 includes the upper bound
  // and avoids a modulo by zero: a maximum of 150 gives 0 to 150 ms, a maximum of 0 always gives
  // 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(random() % (maxDelayMs + 1)));
  // Looked up right before the signal, because the copy may have ended during the delay. The move
  // can still finish between this look and the kill, so the hit count is a close estimate.
  const bool stillMoving = moving && MovingCopyIn(library);
  ::kill(node.Pid(), SIGKILL);
  return stillMoving;
}

// Belongs between the kill and the restart, because a restarted node may change the library. The
// size is compared first, so a truncated file is found broken without being read.
void Inspect(const fs::path& finalPath, const std::string& content, Tally& t) {
  if (!fs::exists(finalPath)) {
    ++t.finalAbsent;
  } else if (fs::file_size(finalPath) == content.size() && Slurp(finalPath) == content) {
    ++t.finalWhole;
  } else {
    ++t.finalBroken;
    std::fprintf(stderr, "broken file under the final name: %ju bytes\n",
                 static_cast<uintmax_t>(fs::file_size(finalPath)));
  }
}

std::string JobsText(NodeProcess& node) {
  std::string out;
  for (const std::string& l : node.Lines("jobs")) out += l + " | ";
  return out;
}

void After(NodeProcess& node, const std::string& job, const fs::path& library,
           const fs::path& finalPath, const std::string& content, Tally& t) {
  // Completed in its row, or gone from the list (a completed job is not saved) with its file.
  const bool done = WaitFor(
      [&] {
        const std::vector<std::string> f = node.Field("jobs", job);
        // An empty row alone is not enough, since the job may be missing without its file having
        // arrived. The size check comes before f[6] is read, so a short row just means another
        // poll.
        return f.empty() ? fs::exists(finalPath) && !MovingCopyIn(library)
                         : f.size() >= 8 && f[6] == "completed";
      },
      std::chrono::seconds(120));
  if (done) {
    ++t.completedAfter;
  } else {
    std::fprintf(stderr, "not completed: %s\n", JobsText(node).c_str());
  }
  // Checked even when the wait above timed out, so wholeAfter and completedAfter can differ.
  if (fs::exists(finalPath) && Slurp(finalPath) == content) ++t.wholeAfter;
  // Anything besides the final file counts, be it a leftover moving copy or a second copy under
  // another name.
  for (const auto& e : fs::directory_iterator(library)) {
    if (e.path() != finalPath) {
      ++t.extraFiles;
      std::fprintf(stderr, "extra file in the library: %s\n", e.path().filename().c_str());
    }
  }
}

void Print(const char* kind, const Tally& t) {
  std::printf(
      "%-9s kills %d (during the copy %d): final name absent %d, whole %d, BROKEN %d; after the "
      "restart completed %d, whole %d, extra files %d\n",
      kind, t.rounds, t.hitDuringMove, t.finalAbsent, t.finalWhole, t.finalBroken, t.completedAfter,
      t.wholeAfter, t.extraFiles);
  // Shows the first kind's result before the long second part starts, even when stdout is a pipe.
  std::fflush(stdout);
}

}  // namespace
}  // namespace mirelune::test

int main(int argc, char** argv) {
  using namespace mirelune::test;
  ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128;
  std::string content(megabytes << 20, '\0');
  // The fixed seed gives the same file content in every run. The same generator later supplies the
  // kill delays.
  std::mt19937 random(1);
  for (size_t i = 0; i < content.size(); i += 4) {
    const uint32_t v = random();
    std::memcpy(&content[i], &v, std::min<size_t>(4, content.size() - i));
  }
  TempDir root("killmove");
  // The process id keeps the libraries of two simultaneous runs apart.
  const fs::path libraries =
      fs::path("/dev/shm") / ("mirelune-killmove-" + std::to_string(::getpid()));
  fs::create_directories(libraries);
  fs::create_directories(root / "www");
  std::ofstream(root / "www" / "song.bin", std::ios::binary) << content;

  // Measured in the web link part and reused for Gnutella, which moves the same content into the
  // same file system.
  int gnutellaMoveMs = 0;
  // Web links: a range server on loopback.
  {
    const uint16_t port = FreePort();
    Subprocess server(
        {"/usr/bin/python3", ProgramPath("range_server.py"), "127.0.0.1", std::to_string(port),
         (root / "www" / "song.bin").string(), "--rate", "60000000"},
        {}, root.path());
    WaitFor([&] { return server.Stdout().find("ready") != std::string::npos; });
    Tally t;
    int moveMs = 0;
    // Directory names use r + 1, so the measuring round works in web0 and the first kill round in
    // web1.
    for (int r = -1; r < rounds; ++r) {  // round -1 measures how long the copy takes
      const fs::path dir = root / ("web" + std::to_string(r + 1));
      const fs::path library = libraries / ("web" + std::to_string(r + 1));
      fs::create_directories(dir / "node-work");
      fs::create_directories(library);
      // The link must exist before the node starts, so that its library lies on /dev/shm while its
      // work directory stays under root.
      fs::create_directory_symlink(library, dir / "node-work" / "SSLibrary");
      const fs::path finalPath = library / "song.bin";
      const uint16_t nodePort = FreePort();
      auto node = std::make_unique<NodeProcess>(dir, "node", nodePort, 100);
      if (!node->Start()) return 1;
      node->Lines("get http://127.0.0.1:" + std::to_string(port) + "/get/1/song.bin");
      if (r < 0) {
        moveMs = WatchMove(library, finalPath);
        std::printf("the copy into the library lives about %d ms\n", moveMs);
        // The node goes before its directories are deleted, so it cannot write into them
        // meanwhile.
        node.reset();
        fs::remove_all(library);
        fs::remove_all(dir);
        continue;
      }
      ++t.rounds;
      if (KillDuringMove(*node, library, finalPath, random, moveMs)) ++t.hitDuringMove;
      node.reset();
      Inspect(finalPath, content, t);
      // Same directory, name and port as the killed node, so the new process finds the state that
      // one left on disk.
      node = std::make_unique<NodeProcess>(dir, "node", nodePort, 100);
      if (!node->Start()) return 1;
      After(*node, "0", library, finalPath, content, t);
      node.reset();
      fs::remove_all(library);
      fs::remove_all(dir);
    }
    Print("web link", t);
    gnutellaMoveMs = moveMs;
  }

  // Gnutella: one source node sharing the file, a fresh downloader each round.
  {
    const int moveMs = gnutellaMoveMs;
    auto source = std::make_unique<NodeProcess>(root.path(), "source", FreePort(), 50);
    source->AddArguments({"--bind", "127.0.0.2"});
    // About 80 MB/s (4 MB a "second" of 50 ms): the job's row is on disk before the move.
    std::ofstream(source->Work() / "P2pConfig.ini") << "[Bandwidth]\r\nBandwidthUp=4096\r\n";
    if (!source->Start()) return 1;
    source->Lines("share " + (root / "www").string());
    WaitFor([&] { return source->Has("hashed", "hashed\t1\t1"); }, std::chrono::seconds(300));
    Tally t;
    for (int r = 0; r < rounds; ++r) {
      const fs::path dir = root / ("gnu" + std::to_string(r));
      const fs::path library = libraries / ("gnu" + std::to_string(r));
      fs::create_directories(dir / "d-work");
      fs::create_directories(library);
      fs::create_directory_symlink(library, dir / "d-work" / "SSLibrary");
      const fs::path finalPath = library / "song.bin";
      const uint16_t nodePort = FreePort();
      // Used for the first start and for the restart, so both get the same directory, port and
      // address. Gives null when the node does not start.
      auto start = [&] {
        auto d = std::make_unique<NodeProcess>(dir, "d", nodePort, 50);
        d->AddArguments({"--bind", "127.0.0.5"});
        return d->Start() ? std::move(d) : nullptr;
      };
      auto d = start();
      if (!d) return 1;
      d->Lines("connect " + source->ListenAddress());
      // A search sent before the source is connected could miss its only possible answer.
      WaitFor([&] {
        return d->Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
      });
      const std::vector<std::string> search = d->Field("search song", "search");
      if (search.size() != 2) return 1;
      WaitFor([&] { return d->Lines("results " + search[1]).size() == 1; });
      const std::vector<std::string> download =
          d->Field("download " + search[1] + " 1", "download");
      if (download.size() != 2) return 1;
      // The restarted node can know of the download only from disk, so the kill must wait until
      // the list file exists.
      WaitFor([&] { return fs::exists(dir / "d-work" / "TempDirctory" / "~downloadlist~"); });
      ++t.rounds;
      if (KillDuringMove(*d, library, finalPath, random, moveMs)) ++t.hitDuringMove;
      d.reset();
      Inspect(finalPath, content, t);
      d = start();
      if (!d) return 1;
      // The id was given out before the kill; After looks for the job under that same id in the
      // restarted node.
      After(*d, download[1], library, finalPath, content, t);
      d.reset();
      fs::remove_all(library);
      fs::remove_all(dir);
    }
    Print("gnutella", t);
  }
  fs::remove_all(libraries);
  return 0;
}
