// The audio player over libmpv with a null output: creating and destroying a player (both run on
// the window thread), the time from Open to a moving position, and the CPU used while playing.
// With an X display (run through scripts/with-x11): switching between two videos with the real
// video output, into one player kept for good or into a new player per file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/media/MediaPlayer.h"
#include "core/net/EventLoop.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Media {
  fs::path dir;
  std::string shortWav;  // 1 s
  std::string longWav;   // 6 s, for the CPU figure
  std::string clips[2];  // videos, made on first use
  ~Media() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

bool RunFfmpeg(const std::string& source, const std::string& out) {
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-v",   "error", "-y", "-f",
                                   "lavfi",           "-i",       source, out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Media& TestMedia() {
  static Media media = [] {
    Media m;
    std::string pattern = (fs::temp_directory_path() / "mirelune-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m.dir = pattern;
    m.shortWav = (m.dir / "short.wav").string();
    m.longWav = (m.dir / "long.wav").string();
    if (m.dir.empty() || !RunFfmpeg("sine=d=1", m.shortWav) || !RunFfmpeg("sine=d=6", m.longWav)) {
      m.shortWav.clear();
    }
    return m;
  }();
  return media;
}

// The two videos of the switching figures (made once).
bool MakeClips(Media& m) {
  if (m.dir.empty()) return false;
  if (!m.clips[0].empty()) return true;
  const std::string a = (m.dir / "testsrc.avi").string();
  const std::string b = (m.dir / "smptebars.mp4").string();
  if (!RunFfmpeg("testsrc=size=320x240:rate=25:duration=10", a) ||
      !RunFfmpeg("smptebars=size=320x240:rate=25:duration=10", b))
    return false;
  m.clips[0] = a;
  m.clips[1] = b;
  return true;
}

// The null output's buffer in ms: 10 as the tests use it, 200 is libmpv's own default.
mirelune::PlayerOptions NullOutput(int bufferMs = 10) {
  mirelune::PlayerOptions o;
  o.mpv = {{"ao", "null"}, {"ao-null-buffer", std::to_string(bufferMs / 1000.0)}};
  return o;
}

template <class Done>
bool RunUntil(mirelune::EventLoop& loop, Done done, std::chrono::seconds limit = 10s) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    loop.RunOnce(1ms);
  }
  return true;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_CreateAndDestroyPlayer(benchmark::State& state) {
  mirelune::EventLoop loop;
  for (auto _ : state) {
    mirelune::AudioPlayer player(loop, nullptr, nullptr, NullOutput());
    benchmark::DoNotOptimize(player.IsOpen());
  }
}
BENCHMARK(BM_CreateAndDestroyPlayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenUntilPlaying(benchmark::State& state) {
  Media& media = TestMedia();
  if (media.shortWav.empty()) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  mirelune::EventLoop loop;
  mirelune::AudioPlayer player(loop, nullptr, nullptr, NullOutput());
  for (auto _ : state) {
    player.Open(media.shortWav, 0);
    if (!RunUntil(loop, [&] { return player.IsOpen() && player.Position() > 0; })) {
      state.SkipWithError("the file never started playing");
      return;
    }
  }
}
BENCHMARK(BM_OpenUntilPlaying)->Unit(benchmark::kMillisecond)->UseRealTime();

// One run of ~3 s of playback with the 100 ms poll the player bar makes; reports the process's
// CPU time over that span as a share of one core. The argument is the null output's buffer.
void BM_CpuWhilePlaying(benchmark::State& state) {
  Media& media = TestMedia();
  if (media.shortWav.empty()) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  mirelune::EventLoop loop;
  mirelune::AudioPlayer player(loop, nullptr, nullptr,
                               NullOutput(static_cast<int>(state.range(0))));
  double cpuShare = 0;
  for (auto _ : state) {
    player.Open(media.longWav, 0);
    if (!RunUntil(loop, [&] { return player.IsOpen(); })) {
      state.SkipWithError("the file never opened");
      return;
    }
    const int timer = loop.AddTimer(100ms, [&] { player.Poll(); });
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + 3s;
    while (std::chrono::steady_clock::now() < end) loop.RunOnce(10ms);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuShare = (CpuSeconds() - cpuBefore) / wall * 100.0;
    loop.RemoveTimer(timer);
    player.Close();
  }
  state.counters["cpu_percent_of_one_core"] = cpuShare;
}
BENCHMARK(BM_CpuWhilePlaying)
    ->Arg(10)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// From Open to a loaded video, alternating between the two clips. Argument 1: one player for
// every file (how the Cinema tab plays); 0: a new player, and so a new video output, per file.
void BM_SwitchVideo(benchmark::State& state) {
  Media& media = TestMedia();
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display: run through scripts/with-x11");
    return;
  }
  if (!MakeClips(media)) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  const bool reuse = state.range(0) != 0;
  mirelune::EventLoop loop;
  std::unique_ptr<mirelune::VideoPlayer> player;
  int i = 0;
  for (auto _ : state) {
    if (!player || !reuse) {
      player.reset();
      player = std::make_unique<mirelune::VideoPlayer>(loop, nullptr, nullptr, NullOutput());
    }
    const int which = i++ % 2;
    player->Open(media.clips[which], which);
    if (!RunUntil(loop, [&] { return player->IsOpen(); })) {
      state.SkipWithError("the video never opened");
      return;
    }
  }
}
BENCHMARK(BM_SwitchVideo)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
