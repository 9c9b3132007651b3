// The longest stall of the event loop during two long pieces of disk work: the last merge of a
// large Gnutella download (a chunk of most of the file joined to the partial file through their
// overlap), and the check of a large torrent store's pieces when the torrent opens. Each runs once
// on the loop itself and once with the disk worker; a 1 ms timer on the loop measures the longest
// gap between two of its turns.
//
// The files are sparse (holes read as zeros, and the torrent's pieces are zeros), so making them
// takes no time; the merge still writes every byte of the chunk into the partial file and the
// check still reads and hashes every stored piece. A plain main(); the first argument is the size
// in MiB (default 1024), MIRELUNE_BENCH_KEEP=1 keeps the directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/StoreNames.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gtransfer/ChunkPlan.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double longestStallMs = 0;
  double seconds = 0;
  bool done = false;
};

// Runs `begin` on the loop's next turn and turns the loop until `finished`, measuring the longest
// gap between two turns of a 1 ms timer.
Figures MeasureOnLoop(EventLoop& loop, const std::function<void()>& begin,
                      const std::function<bool()>& finished) {
  Figures out;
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
  bool begun = false;
  loop.Post([&] {
    begin();
    begun = true;
  });
  const Clock::time_point giveUp = start + std::chrono::minutes(20);
  while (!(begun && finished()) && Clock::now() < giveUp)
    loop.RunOnce(std::chrono::milliseconds(1));
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  loop.RunOnce(std::chrono::milliseconds(2));  // the turn that took the result counts too
  loop.RemoveTimer(timer);
  out.longestStallMs = longest;
  out.done = begun && finished();
  return out;
}

bool SparseFile(const fs::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

// ---- the Gnutella merge --------------------------------------------------------------------

class MergeOwner : public ChunkPlanOwner {
 public:
  void MarkAddressBad(uint32_t) override {}
  void FileComplete() override { complete = true; }
  void PieceFileError(const std::string& text) override { error = text; }
  void MergeDone() override { merged = true; }
  bool complete = false;
  bool merged = false;
  std::string error;
};

// A download of `size` bytes whose partial file holds its first eighth (and 4096 bytes more)
// and whose one chunk holds the rest: the merge copies seven eighths of the file.
Figures GnutellaMerge(const fs::path& dir, uint64_t size, bool worker) {
  EventLoop loop;
  std::unique_ptr<DiskWorker> disk;
  if (worker) disk = std::make_unique<DiskWorker>(loop);
  const fs::path chunks = dir / "Chunks";
  fs::create_directories(chunks);
  const auto length = static_cast<int64_t>(size);
  const int64_t joint = length / 8;
  MergeOwner owner;
  auto plan = std::make_unique<ChunkPlan>(owner);
  plan->SetFiles(dir, "big (partial).bin", chunks, "big.bin");
  plan->SetDiskWorker(disk.get());
  if (!SparseFile(dir / "big (partial).bin", static_cast<uint64_t>(joint + ChunkPlan::kOverlap)) ||
      !SparseFile(chunks / ChunkPlan::ChunkName("big.bin", joint),
                  static_cast<uint64_t>(length - joint))) {
    std::printf("  cannot make the files in %s\n", dir.c_str());
    return {};
  }
  plan->Restore(length, joint + ChunkPlan::kOverlap, ChunkPlan::kOverlap, 1);
  DownloadChunk chunk;
  chunk.Name = ChunkPlan::ChunkName("big.bin", joint);
  chunk.StartPos = joint;
  chunk.FileLength = length - joint;
  chunk.HostFamily = 1;
  plan->RestoreChunk(std::move(chunk));
  std::vector<RangeHolder*> none;
  // What the shell does when a connection closes and when a merge is counted.
  std::function<void()> merge = [&] {
    while (plan->CheckComplete(none)) {
    }
  };
  const Figures f = MeasureOnLoop(loop, merge, [&] {
    if (owner.merged) {
      owner.merged = false;
      merge();
    }
    return owner.complete || !owner.error.empty();
  });
  plan.reset();
  if (!owner.error.empty()) std::printf("  merge failed: %s\n", owner.error.c_str());
  Figures out = f;
  out.done = f.done && owner.complete && fs::file_size(dir / "big (partial).bin") == size;
  return out;
}

// ---- the torrent check at open -------------------------------------------------------------

constexpr int32_t kPieceLength = 4 << 20;

std::string Str(const std::string& s) { return bench::BencodeText(s); }
std::string Int(uint64_t v) { return bench::BencodeNumber(v); }

std::string TorrentOfZeros(const std::string& name, uint64_t size) {
  const std::string hashes = bench::ZeroPieceHashes(size, kPieceLength);
  const std::string info = "d" + Str("length") + Int(size) + Str("name") + Str(name + ".bin") +
                           Str("piece length") + Int(kPieceLength) + Str("pieces") + Str(hashes) +
                           "e";
  return "d" + Str("announce") + Str("http://127.0.0.1:1/announce") + Str("info") + info + "e";
}

// Every piece but the last stored, in a sparse data file: the open checks them all and the
// torrent is not complete (nothing is written after the check).
Figures TorrentCheck(const fs::path& dir, uint64_t size, bool worker) {
  EventLoop loop;
  std::unique_ptr<DiskWorker> disk;
  if (worker) disk = std::make_unique<DiskWorker>(loop);
  const std::string name = "check";
  const fs::path torrent = dir / (name + ".torrent");
  fs::create_directories(dir);
  const std::string bytes = TorrentOfZeros(name, size);
  TorrentMetainfo meta;
  if (!WriteFileAtomic(torrent, bytes) || !meta.Parse(bytes)) return {};
  TorrentList list(
      loop, dir, [] { return ProxyCode{}; }, [dir] { return (dir / "downloads").string(); });
  list.SetListenPort(0);
  list.SetDiskWorker(disk.get());
  const int32_t pieces = static_cast<int32_t>((size + kPieceLength - 1) / kPieceLength);
  const fs::path temp = list.TemporaryDirectory();
  fs::create_directories(temp);
  std::string index;
  for (int32_t i = 0; i + 1 < pieces; ++i) index += "index=" + std::to_string(i) + "\n";
  const StorePaths store = StorePathsOf(meta, temp);
  if (!SparseFile(store.data, static_cast<uint64_t>(pieces - 1) * kPieceLength) ||
      !WriteFileAtomic(store.index, index)) {
    std::printf("  cannot make the store in %s\n", temp.c_str());
    return {};
  }
  CBTControl* t = nullptr;
  Figures f = MeasureOnLoop(
      loop,
      [&] {
        if (list.StartTorrent(torrent).result == 0) t = list.Find(name);
      },
      [&] { return t == nullptr || !t->Checking(); });
  f.done = f.done && t != nullptr && t->PiecesToFetch() == 1;
  if (t != nullptr && t->PiecesToFetch() != 1)
    std::printf("  the torrent has %d pieces to fetch, not 1\n", t->PiecesToFetch());
  return f;
}

}  // namespace
}  // namespace mirelune

int main(int argc, char** argv) {
  using namespace mirelune;
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t size = mib << 20;
  const fs::path dir =
      fs::temp_directory_path() / ("mirelune-disk-stall-" + std::to_string(::getpid()));
  int status = 0;
  struct Work {
    const char* what;
    Figures (*run)(const fs::path&, uint64_t, bool);
  };
  const Work works[] = {
      {"Gnutella download of that size, last merge (7/8 of it copied)", GnutellaMerge},
      {"torrent of that size opening (every stored piece checked)", TorrentCheck},
  };
  std::printf("%llu MiB\n", static_cast<unsigned long long>(mib));
  for (const Work& w : works) {
    std::printf("%s:\n", w.what);
    for (const bool worker : {false, true}) {
      const char* how = worker ? "disk worker" : "on the loop";
      const fs::path here = dir / (std::string(w.run == GnutellaMerge ? "merge " : "check ") + how);
      fs::create_directories(here);
      const Figures f = w.run(here, size, worker);
      if (!f.done) status = 1;
      std::printf("  %-12s longest loop stall %8.1f ms, done in %.2f s%s\n", how, f.longestStallMs,
                  f.seconds, f.done ? "" : " (NOT DONE)");
      std::fflush(stdout);
      std::error_code ec;
      if (std::getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(here, ec);
    }
  }
  std::error_code ec;
  if (std::getenv("MIRELUNE_BENCH_KEEP") == nullptr) fs::remove_all(dir, ec);
  return status;
}
