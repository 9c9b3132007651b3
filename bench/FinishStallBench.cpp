// The longest stall of the event loop while a multi-file torrent finishes: its last piece comes
// in on the loop (as from a connection), and the finished files are written into the download
// directory. Run once with the files written on the loop itself and once with the disk worker;
// a 1 ms timer on the loop measures the longest gap between two of its turns in each run.
//
// The store's pieces are zeros kept in a sparse data file (written as holes, so that making a
// store of several GiB takes no time); the assembly copies every byte of it into real files and
// fsyncs them, as for any other content. Opening the torrent checks each piece's hash (on the
// disk worker when there is one) before the measured part. A plain main(); the first argument is
// the size in MiB (default 4096), MIRELUNE_BENCH_KEEP=1 keeps the directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPieceLength = 4 << 20;
constexpr int kFiles = 8;

std::string Str(const std::string& s) { return bench::BencodeText(s); }
std::string Int(uint64_t v) { return bench::BencodeNumber(v); }

// A torrent of kFiles files of equal length filled with zeros.
std::string TorrentOfZeros(const std::string& name, uint64_t size) {
  const std::string hashes = bench::ZeroPieceHashes(size, kPieceLength);
  std::string files = "l";
  uint64_t left = size;
  for (int f = 0; f < kFiles; ++f) {
    const uint64_t length = f + 1 == kFiles ? left : size / kFiles;
    left -= length;
    files += "d" + Str("length") + Int(length) + Str("path") + "l" +
             Str("part" + std::to_string(f) + ".bin") + "ee";
  }
  files += "e";
  const std::string info = "d" + Str("files") + files + Str("name") + Str(name) +
                           Str("piece length") + Int(kPieceLength) + Str("pieces") + Str(hashes) +
                           "e";
  return "d" + Str("announce") + Str("http://127.0.0.1:1/announce") + Str("info") + info + "e";
}

// Every piece but the last stored (the first two swapped, as a download leaves them), in a
// sparse data file.
bool StoreAllButLast(const fs::path& temp, const std::string& name, uint64_t size) {
  const int32_t pieces = static_cast<int32_t>((size + kPieceLength - 1) / kPieceLength);
  fs::create_directories(temp);
  const int fd = ::open((temp / (name + ".BT")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(pieces - 1) * kPieceLength) == 0;
  ::close(fd);
  std::string index;
  for (int32_t i = 0; i + 1 < pieces; ++i)
    index += "index=" + std::to_string(i == 0 ? 1 : i == 1 ? 0 : i) + "\n";
  return ok && WriteFileAtomic(temp / (name + ".nfo"), index);
}

struct Figures {
  double longestStallMs = 0;
  double finishSeconds = 0;
  bool written = false;
};

Figures Run(const fs::path& dir, uint64_t size, bool worker) {
  Figures out;
  EventLoop loop;
  std::unique_ptr<DiskWorker> disk;
  if (worker) disk = std::make_unique<DiskWorker>(loop);
  const std::string name = "finish";
  const fs::path torrent = dir / (name + ".torrent");
  fs::create_directories(dir);
  if (!WriteFileAtomic(torrent, TorrentOfZeros(name, size))) return out;
  TorrentList list(
      loop, dir, [] { return ProxyCode{}; }, [dir] { return (dir / "downloads").string(); });
  list.SetListenPort(0);
  list.SetDiskWorker(disk.get());
  if (!StoreAllButLast(list.TemporaryDirectory(), name, size)) {
    std::printf("  cannot make the store in %s\n", list.TemporaryDirectory().c_str());
    return out;
  }
  std::printf("  opening (every stored piece's hash is checked)...\n");
  std::fflush(stdout);
  CBTControl* t = list.StartTorrent(torrent).result == 0 ? list.Find(name) : nullptr;
  while (t != nullptr && t->Checking()) loop.RunOnce(std::chrono::milliseconds(5));
  if (t == nullptr || t->PiecesToFetch() != 1) {
    std::printf("  the torrent did not open with one piece to fetch\n");
    return out;
  }

  Clock::time_point lastTurn = Clock::now();
  double longest = 0;
  const int timer = loop.AddTimer(std::chrono::milliseconds(1), [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - lastTurn).count());
    lastTurn = now;
  });
  for (int i = 0; i < 50; ++i) loop.RunOnce(std::chrono::milliseconds(2));
  longest = 0;
  lastTurn = Clock::now();
  const Clock::time_point start = Clock::now();
  const int32_t last = t->Meta().PieceCount() - 1;
  const std::string piece(t->Meta().PieceLengthOf(last), '\0');
  loop.Post([&] { t->PieceVerified(piece.data(), static_cast<int32_t>(piece.size()), last); });
  const Clock::time_point giveUp = start + std::chrono::minutes(20);
  while (!t->Assembled() && !t->AssemblyFailed() && Clock::now() < giveUp)
    loop.RunOnce(std::chrono::milliseconds(1));
  out.finishSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The turn that took the result counts too.
  loop.RunOnce(std::chrono::milliseconds(2));
  loop.RemoveTimer(timer);
  out.longestStallMs = longest;
  out.written = t->Assembled();
  return out;
}

}  // namespace
}  // namespace mirelune

int main(int argc, char** argv) {
  using namespace mirelune;
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const uint64_t size = mib << 20;
  const fs::path dir =
      fs::temp_directory_path() / ("mirelune-finish-stall-" + std::to_string(::getpid()));
  std::printf("a %llu MiB torrent of %d files finishing (pieces of %d MiB)\n",
              static_cast<unsigned long long>(mib), kFiles, kPieceLength >> 20);
  int status = 0;
  for (const bool worker : {false, true}) {
    const char* how = worker ? "disk worker" : "on the loop";
    std::printf("%s:\n", how);
    const Figures f = Run(dir / how, size, worker);
    if (!f.written) status = 1;
    std::printf("  %s: longest loop stall %.1f ms, files written in %.2f s%s\n", how,
                f.longestStallMs, f.finishSeconds, f.written ? "" : " (NOT WRITTEN)");
    std::fflush(stdout);
    std::error_code ec;
    if (std::getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(dir / how, ec);
  }
  std::error_code ec;
  if (std::getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(dir, ec);
  return status;
}
