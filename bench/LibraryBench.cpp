// Listing a library directory of 10,000 files (every category) and loading a 10,000-line
// playlist: the work behind a category change of the Library tab and a playlist load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/media/LibraryScanner.h"
#include "core/media/PlaylistFile.h"

namespace {

namespace fs = std::filesystem;
using mirelune::LibraryFile;
using mirelune::LibraryScanner;
using mirelune::PlaylistFile;

constexpr int kFiles = 10000;

// A private directory with the files, removed when the program ends.
class Fixture {
 public:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "mirelune-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directory(root_ / "lib");
    const char* extensions[] = {".jpg", ".mp3", ".avi", ".txt", ".exe", ".zip", ""};
    std::string playlist;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "file " + std::to_string(i) + extensions[i % 7];
      std::ofstream(root_ / "lib" / name) << i;
      playlist +=
          (root_ / "music" / ("track " + std::to_string(i) + (i % 2 ? ".mp3" : ".avi"))).string();
      playlist += "\r\n";
    }
    std::ofstream(root_ / "lib" / "clip~PreView~.mp3") << 1;
    std::ofstream(root_ / "big.m3u", std::ios::binary) << playlist;
  }
  ~Fixture() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path Library() const { return root_ / "lib"; }
  fs::path Playlist() const { return root_ / "big.m3u"; }

 private:
  fs::path root_;
};

const Fixture& Files() {
  static const Fixture fixture;
  return fixture;
}

// What a category change does without the widgets: scan, count and the row texts.
void BM_ListLibraryAllFiles(benchmark::State& state) {
  const fs::path dir = Files().Library();
  size_t rows = 0;
  for (auto _ : state) {
    const std::vector<LibraryFile> files = LibraryScanner::List(dir, LibraryScanner::kAllFiles);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(files.size());
    for (auto f = files.rbegin(); f != files.rend(); ++f)
      cells.push_back({f->name, LibraryScanner::SizeText(f->size),
                       LibraryScanner::TypeText(f->name), LibraryScanner::TimeText(f->modified)});
    benchmark::DoNotOptimize(LibraryScanner::Count(dir));
    rows = cells.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListLibraryAllFiles)->Unit(benchmark::kMillisecond);

void BM_LoadPlaylist(benchmark::State& state) {
  const fs::path file = Files().Playlist();
  size_t rows = 0;
  for (auto _ : state) rows = PlaylistFile::Read(file).size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LoadPlaylist)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
