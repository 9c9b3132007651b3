// The share index under load: hashing throughput over 1 GB of cached files against sha1sum on
// the same files, a rescan of 100,000 files (hashing excluded), and the median time to answer
// a keyword query over them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Random.h"
#include "core/gnutella/share/ShareResponder.h"
#include "core/gnutella/share/SharedFileIndex.h"

namespace {

using namespace mirelune;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds two file sets under a temporary directory and points a SharedFileIndex at them to time
// hashing, rescanning and answering keyword queries. The sets stay on disk between runs and are
// reused when complete, while each measurement works on a new index. Directories are added under
// the share lock before Start or Rescan runs. In the query benchmark this responder receives the
// answers and adds up their counts, which gives the average number of results per query.
class CountingResponder : public ShareResponder {
 public:
  bool SendQueryHit(const QueryJob&, std::string_view, int count) override {
    results += count;
    return true;
  }
  void ForwardQuery(const QueryJob&, const std::vector<uint64_t>&) override {}
  long results = 0;
};

fs::path BenchRoot() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "mirelune-share-bench";
  fs::create_directories(root);
  return root;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// 16 files of 64 MiB, read once so they sit in the page cache.
fs::path MakeGigabyte() {
  const fs::path dir = BenchRoot() / "gigabyte";
  fs::create_directories(dir);
  std::string block(1 << 20, '\0');
  for (int f = 0; f < 16; ++f) {
    const fs::path path = dir / ("blob" + std::to_string(f) + ".bin");
    // A blob of exactly 64 MiB is kept from an earlier run; a missing one, or one cut short, is
    // written again.
    if (fs::exists(path) && fs::file_size(path) == (64u << 20)) continue;
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 64; ++i) {
      RandomBytes(block.data(), block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::vector<char> sink(1 << 20);
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    // Each blob is a whole number of 1 MiB buffers, so the loop ends on a read that finds nothing
    // left.
    while (in.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
  }
  return dir;
}

void BM_HashingThroughputVersusSha1sum(benchmark::State& state) {
  const fs::path dir = MakeGigabyte();
  const double megabytes = 16 * 64;
  for (auto _ : state) {
    const fs::path base = BenchRoot() / "hash-base";
    // Emptied each time, so nothing an earlier iteration left here can shorten this one.
    fs::remove_all(base);
    fs::create_directories(base);

    auto t0 = Clock::now();
    // The shell expands the wildcard, and its start-up is part of the measured time.
    const std::string command = "sha1sum " + (dir / "*.bin").string() + " > /dev/null";
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
    const double sha1sumSeconds = Seconds(Clock::now() - t0);

    SharedFileIndex index;
    {
      std::lock_guard<std::mutex> lock(index.ShareLock());
      index.Directories().push_back({dir.string(), false});
    }
    t0 = Clock::now();
    index.Start(base.string() + "/");
    // Start returns before the hashing is done, so the counts are polled. Comparing both with 16,
    // not with each other, keeps an early 0 of 0 from ending the wait.
    for (;;) {
      auto [hashed, total] = index.HashedCounts();
      if (total == 16 && hashed == 16) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double indexSeconds = Seconds(Clock::now() - t0);
    index.Stop();
    // With manual timing the sha1sum run stays out of the iteration time. A ratio above 1 means
    // the index was faster: 2 s against 1 s gives 2.
    state.SetIterationTime(indexSeconds);
    state.counters["index_MBps"] = megabytes / indexSeconds;
    state.counters["sha1sum_MBps"] = megabytes / sha1sumSeconds;
    state.counters["ratio"] = sha1sumSeconds / indexSeconds;
  }
}
BENCHMARK(BM_HashingThroughputVersusSha1sum)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// 100,000 small files in 200 directories, names from a vocabulary of 400 words.
const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (int i = 0; i < 400; ++i) {
      std::string s;
      // Purely arithmetic, so file sets kept from earlier runs still match the queries. For i = 0,
      // v runs 13, 1, 0, 0, 0, 0 and the word is "negjmp".
      for (int k = 0, v = i * 7919 + 13; k < 6; ++k, v /= 7)
        s += static_cast<char>('a' + (v + k * 3) % 26);
      w.push_back(s);
    }
    return w;
  }();
  return words;
}

fs::path MakeManyFiles() {
  const fs::path dir = BenchRoot() / "many";
  // The marker is written last, so an interrupted set lacks it and is rebuilt from nothing.
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  const auto& words = Vocabulary();
  for (int i = 0; i < 100000; ++i) {
    const fs::path sub = dir / ("d" + std::to_string(i % 200));
    // The first 200 files go to 200 different directories, so each one exists before its first
    // file is opened.
    if (i < 200) fs::create_directories(sub);
    // File 401 carries words 1 and 1, file 802 words 2 and 2. Each word leads 250 names (100,000 /
    // 400), and the second word comes from the first 250.
    std::ofstream(
        sub / (words[i % 400] + " " + words[(i / 400) % 400] + " " + std::to_string(i) + ".mp3"))
        << i;
  }
  std::ofstream(dir / "done") << "";
  return dir;
}

void BM_Rescan100kFiles(benchmark::State& state) {
  const fs::path dir = MakeManyFiles();
  SharedFileIndex index;
  {
    std::lock_guard<std::mutex> lock(index.ShareLock());
    index.Directories().push_back({dir.string(), true});
  }
  for (auto _ : state) {
    index.Rescan();
    benchmark::DoNotOptimize(index.FileCount());
  }
  state.counters["files"] = index.FileCount();
}
BENCHMARK(BM_Rescan100kFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_KeywordQueryMedian(benchmark::State& state) {
  const fs::path dir = MakeManyFiles();
  SharedFileIndex index;
  CountingResponder responder;
  index.SetResponder(&responder);
  {
    std::lock_guard<std::mutex> lock(index.ShareLock());
    index.Directories().push_back({dir.string(), true});
  }
  index.Rescan();
  const auto& words = Vocabulary();
  std::vector<double> micros;
  size_t n = 0;
  for (auto _ : state) {
    QueryJob job;
    // Two words: one of 250 files, narrowed to those that also carry the second.
    job.text = words[n % 400] + " " + words[(n * 31) % 250];
    job.hops = 2;
    // The clock covers AnswerQuery alone; building the query text stays outside the median.
    const auto t0 = Clock::now();
    index.AnswerQuery(job);
    micros.push_back(Seconds(Clock::now() - t0) * 1e6);
    ++n;
  }
  std::sort(micros.begin(), micros.end());
  // With 2,000 samples this is element 1000, the upper of the two middle values.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["results"] = static_cast<double>(responder.results) / static_cast<double>(n);
}
BENCHMARK(BM_KeywordQueryMedian)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
