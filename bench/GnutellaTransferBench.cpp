// Gnutella transfers between processes on loopback, each next to a well-known program in the
// same run:
// - download: a 512 MiB file shared by three mirelune-node uploaders, fetched by a fourth node
//   (search, download, until "finished") and by aria2c from the same three /get/ URLs;
// - upload: a 1 GiB file sent to curl by one node and by nginx, then by a node with an upload
//   limit, whose measured rate is set against that limit.
// A plain main() that prints its figures. Everything it writes lives in one temporary directory
// removed at the end; every program it starts is stopped by its PID.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/Aria2Args.h"
#include "support/FreePort.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kDownloadSize = 512ull << 20;
constexpr uint64_t kUploadSize = 1ull << 30;
constexpr const char* kDownloadName = "mirelunebench download.bin";
constexpr const char* kDownloadWords = "mirelunebench download";
constexpr const char* kUploadName = "mirelunebench-upload.bin";
constexpr int kLimitKb = 20480;      // BandwidthUp of the limited uploader, KB/s
constexpr int kLimitedSeconds = 30;  // how long the limited transfer should take
constexpr int kRounds = 5;           // each side of a comparison runs this often, alternating

std::atomic<bool> interrupted{false};

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}
double MiBps(uint64_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

struct Failure {
  std::string what;
};
void Require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

// Polls `condition` every `period` until it holds, `limit` passes or the bench is interrupted.
template <typename F>
bool PollUntil(F condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds period = std::chrono::milliseconds(50)) {
  const auto until = Clock::now() + limit;
  while (!interrupted) {
    if (condition()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(period);
  }
  throw Failure{"interrupted"};
}

// Random bytes, written in 1 MiB blocks.
void MakeRandomFile(const fs::path& path, uint64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block(1 << 17);
  for (uint64_t written = 0; written < size;) {
    for (uint64_t& w : block) w = random();
    const uint64_t n = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  Require(out.good(), "cannot write " + path.string());
}

// Runs a program to its end (killed after `limit`); its exit status, -1 when it was killed.
int Run(std::vector<std::string> argv, const fs::path& outputDir, std::string* out = nullptr,
        std::chrono::seconds limit = std::chrono::seconds(600)) {
  Subprocess p(std::move(argv), {}, outputDir);
  PollUntil([&] { return !p.Alive(); }, limit, std::chrono::milliseconds(5));
  const int status = p.Wait(std::chrono::milliseconds(0));
  if (out != nullptr) *out = p.Stdout() + p.Stderr();
  return status;
}

bool SameBytes(const fs::path& a, const fs::path& b, const fs::path& outputDir) {
  return Run({"/usr/bin/cmp", "-s", a.string(), b.string()}, outputDir) == 0;
}

// A kB field of /proc/PID/status, 0 when the process is gone.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

std::string UrlPath(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A node on its own loopback address that starts sharing `share` (WaitHashed waits for the hash);
// `ini` goes into its P2pConfig.ini before it starts.
std::unique_ptr<NodeProcess> SharingNode(const fs::path& root, const std::string& name,
                                         const std::string& address, const fs::path& share,
                                         const std::string& ini = "") {
  auto node = std::make_unique<NodeProcess>(root, name, FreePort(), 1000);
  node->AddArguments({"--bind", address});
  if (!ini.empty()) std::ofstream(node->Work() / "P2pConfig.ini") << ini;
  Require(node->Start(), name + " did not start: " + node->Stderr());
  node->Lines("share " + share.string());
  return node;
}

void WaitHashed(NodeProcess& node, const std::string& name) {
  Require(PollUntil([&] { return node.Has("hashed", "hashed\t1\t1"); }, std::chrono::seconds(900),
                    std::chrono::milliseconds(200)),
          name + " did not hash its file: " + node.Stderr());
}

// The /get/ URL of the node's one shared file.
std::string GetUrl(NodeProcess& node) {
  const std::vector<std::string> files = node.Lines("files");
  Require(files.size() == 1, "files: " + (files.empty() ? std::string("none") : files[0]));
  const std::string index = files[0].substr(0, files[0].find('\t'));
  const std::string name = files[0].substr(files[0].rfind('\t') + 1);
  return "http://" + node.ListenAddress() + "/get/" + index + "/" + UrlPath(name);
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
  return fields;
}

// --- download ----------------------------------------------------------------------------

struct DownloadFigures {
  std::vector<double> ours, aria2;  // seconds per round
  std::vector<double> firstByte;    // our rounds: seconds until the first byte was in
  std::vector<double> used;         // our rounds: sources asked for a range
  std::vector<double> known;        // our rounds: sources the download knew
  long baseKb = 0, peakKb = 0;      // the downloaders' VmHWM before and during
};

// A fresh node on 127.0.0.5 connects the sources, searches, and downloads the one result; the
// seconds from the download command to the finished state, checked against `original`.
double OurDownload(const fs::path& root, int round,
                   const std::vector<std::unique_ptr<NodeProcess>>& sources,
                   const fs::path& original, DownloadFigures& figures) {
  const std::string name = "downloader-" + std::to_string(round);
  auto d = std::make_unique<NodeProcess>(root, name, FreePort(), 1000);
  d->AddArguments({"--bind", "127.0.0.5"});
  Require(d->Start(), name + " did not start: " + d->Stderr());
  for (auto& s : sources) d->Lines("connect " + s->ListenAddress());
  Require(PollUntil(
              [&] {
                return d->Field("status", "nodes") == std::vector<std::string>{"nodes", "3"};
              },
              std::chrono::seconds(60)),
          name + " did not connect all three sources");
  const std::vector<std::string> search =
      d->Field(std::string("search ") + kDownloadWords, "search");
  Require(search.size() == 2, "search failed");
  Require(PollUntil([&] { return d->Lines("results " + search[1]).size() == 1; },
                    std::chrono::seconds(30)),
          "no result row");
  // The three sources answer within milliseconds of each other: a second more and every hit is
  // in, so the download knows all three hosts from its start.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  figures.baseKb = std::max(figures.baseKb, StatusKb(d->Pid(), "VmHWM"));

  const auto start = Clock::now();
  const std::vector<std::string> download = d->Field("download " + search[1] + " 1", "download");
  Require(download.size() == 2, "download did not start");
  const std::string job = download[1];
  // The controller's download ("downloads", "downloadhosts") while it runs; the Transfers
  // list's job ("jobs") says when it is complete, after which the download leaves the controller.
  std::vector<std::string> line, hosts, row;
  double firstByte = 0;
  const bool finished = PollUntil(
      [&] {
        figures.peakKb = std::max(figures.peakKb, StatusKb(d->Pid(), "VmHWM"));
        const std::vector<std::string> now = d->Field("downloads", job);
        if (!now.empty()) line = now;
        if (firstByte == 0 && line.size() >= 4 && line[3] != "0") firstByte = Seconds(start);
        const std::vector<std::string> h = d->Lines("downloadhosts " + job);
        if (!h.empty() && h[0].rfind("error", 0) != 0) hosts = h;
        row = d->Field("jobs", job);
        return row.size() >= 8 && row[6] == "completed";
      },
      std::chrono::seconds(900));
  const double seconds = Seconds(start);
  figures.peakKb = std::max(figures.peakKb, StatusKb(d->Pid(), "VmHWM"));
  Require(finished, "the download did not finish: " + (row.size() > 4 ? row[4] : "?"));
  int used = 0;
  for (const std::string& h : hosts) {
    const std::vector<std::string> f = Split(h);
    if (f.size() >= 3 && std::atoi(f[2].c_str()) > 0) ++used;
  }
  figures.used.push_back(used);
  figures.known.push_back(line.size() >= 5 ? std::atof(line[4].c_str()) : 0);
  figures.firstByte.push_back(firstByte);
  const fs::path ours = row.size() >= 8 ? fs::path(row[7]) : fs::path();
  Require(!ours.empty() && SameBytes(original, ours, root),
          "our download differs from the original: " + ours.string());
  fs::remove(ours);
  Require(d->Quit() == 0, name + " did not quit cleanly");
  return seconds;
}

// aria2c takes the file from the three sources' /get/ URLs, one connection to each.
double AriaDownload(const fs::path& root, const std::vector<std::unique_ptr<NodeProcess>>& sources,
                    const fs::path& original) {
  const fs::path dir = root / "aria2";
  fs::create_directories(dir);
  std::vector<std::string> argv = LoopbackAria2Args(FreePort(), dir, root / "aria2.log");
  for (const std::string a : {"--no-conf=true", "-x3", "-s3", "--out=aria2.bin",
                              "--allow-overwrite=true", "--auto-file-renaming=false"})
    argv.push_back(a);
  for (auto& s : sources) argv.push_back(GetUrl(*s));
  const auto start = Clock::now();
  std::string output;
  const int status = Run(argv, root, &output);
  const double seconds = Seconds(start);
  Require(status == 0, "aria2c failed: " + output);
  Require(SameBytes(original, dir / "aria2.bin", root), "aria2's copy differs");
  fs::remove(dir / "aria2.bin");
  return seconds;
}

DownloadFigures DownloadBench(const fs::path& root) {
  DownloadFigures figures;
  std::printf("download: making a %llu MiB random file\n",
              static_cast<unsigned long long>(kDownloadSize >> 20));
  std::fflush(stdout);
  std::vector<fs::path> shares;
  for (const char* s : {"a", "b", "c"}) {
    shares.push_back(root / (std::string("share-") + s));
    fs::create_directories(shares.back());
  }
  const fs::path original = shares[0] / kDownloadName;
  MakeRandomFile(original, kDownloadSize, 512);
  // The other two share the same bytes through hard links: one copy on disk and in the cache.
  fs::create_hard_link(original, shares[1] / kDownloadName);
  fs::create_hard_link(original, shares[2] / kDownloadName);

  std::vector<std::unique_ptr<NodeProcess>> sources;
  const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (int i = 0; i < 3; ++i)
    sources.push_back(
        SharingNode(root, std::string("source-") + char('a' + i), addresses[i], shares[i]));
  for (int i = 0; i < 3; ++i) WaitHashed(*sources[i], std::string("source-") + char('a' + i));

  for (int round = 1; round <= kRounds; ++round) {
    std::printf("download: round %d of %d\n", round, kRounds);
    std::fflush(stdout);
    figures.ours.push_back(OurDownload(root, round, sources, original, figures));
    figures.aria2.push_back(AriaDownload(root, sources, original));
  }
  for (auto& s : sources) s->Quit();
  return figures;
}

// --- upload ------------------------------------------------------------------------------

struct CurlResult {
  uint64_t bytes = 0;
  double seconds = 0;
};

// curl fetches `url` (a `range` of it when given) into /dev/null; bytes and total time.
// `sample` runs every 50 ms while it does.
CurlResult Curl(const std::string& url, const fs::path& outputDir, const std::string& range = "",
                const std::function<void()>& sample = {}) {
  std::vector<std::string> argv = {"/usr/bin/curl",
                                   "-sS",
                                   "--noproxy",
                                   "*",
                                   "-o",
                                   "/dev/null",
                                   "-w",
                                   "%{size_download} %{time_total} %{http_code}",
                                   url};
  if (!range.empty()) argv.insert(argv.begin() + 1, {"-r", range});
  Subprocess curl(argv, {}, outputDir);
  PollUntil(
      [&] {
        if (sample) sample();
        return !curl.Alive();
      },
      std::chrono::seconds(600));
  const int status = curl.Wait(std::chrono::milliseconds(0));
  const std::string output = curl.Stdout() + curl.Stderr();
  CurlResult r;
  int code = 0;
  std::istringstream(output) >> r.bytes >> r.seconds >> code;
  Require(status == 0 && (code == 200 || code == 206), "curl " + url + " failed: " + output);
  return r;
}

// The nginx master we started; its end stops its worker too.
struct Nginx {
  std::unique_ptr<Subprocess> master;
  ~Nginx() { Stop(); }
  void Stop() {
    if (!master) return;
    master->Signal(SIGTERM);
    master->Wait(std::chrono::seconds(10));
    master.reset();  // kills it when it has not ended by then
  }
};

// nginx serving `dir` on 127.0.0.1:port, in the foreground with its files in `confDir`.
void StartNginx(Nginx& nginx, const fs::path& confDir, const fs::path& dir, uint16_t port) {
  fs::create_directories(confDir);
  std::ofstream conf(confDir / "nginx.conf");
  // As root the worker would become nobody, who cannot enter the private temporary directory.
  if (::geteuid() == 0) conf << "user root;\n";
  conf << "daemon off;\nworker_processes 1;\npid " << (confDir / "nginx.pid").string() << ";\n"
       << "error_log " << (confDir / "error.log").string() << ";\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  client_body_temp_path " << (confDir / "body").string() << ";\n"
       << "  proxy_temp_path " << (confDir / "proxy").string() << ";\n"
       << "  fastcgi_temp_path " << (confDir / "fastcgi").string() << ";\n"
       << "  uwsgi_temp_path " << (confDir / "uwsgi").string() << ";\n"
       << "  scgi_temp_path " << (confDir / "scgi").string() << ";\n"
       << "  sendfile on;\n"
       << "  server { listen 127.0.0.1:" << port << "; root " << dir.string() << "; }\n"
       << "}\n";
  conf.close();
  nginx.master = std::make_unique<Subprocess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", confDir.string(), "-e",
                               (confDir / "error.log").string(), "-c",
                               (confDir / "nginx.conf").string()},
      std::map<std::string, std::string>{}, confDir);
  Subprocess& master = *nginx.master;
  const bool up = PollUntil([&] { return !master.Alive() || fs::exists(confDir / "nginx.pid"); },
                            std::chrono::seconds(20));
  Require(up && master.Alive(), "nginx did not start: " + master.Stderr());
}

struct UploadFigures {
  std::vector<double> ours, nginx;  // MiB/s per round
  double limitedRate = 0;           // bytes/s
  double limitedSeconds = 0;
  std::vector<double> perSecond;  // MiB the limited upload sent in each second
};

UploadFigures UploadBench(const fs::path& root) {
  UploadFigures figures;
  std::printf("upload: making a %llu MiB random file\n",
              static_cast<unsigned long long>(kUploadSize >> 20));
  std::fflush(stdout);
  const fs::path share = root / "share-upload";
  fs::create_directories(share);
  MakeRandomFile(share / kUploadName, kUploadSize, 1024);

  auto u = SharingNode(root, "uploader", "127.0.0.6", share);
  const uint16_t nginxPort = FreePort();
  Nginx nginx;
  StartNginx(nginx, root / "nginx", share, nginxPort);
  WaitHashed(*u, "the uploader");
  const std::string ours = GetUrl(*u);
  const std::string theirs = "http://127.0.0.1:" + std::to_string(nginxPort) + "/" + kUploadName;

  for (int round = 1; round <= kRounds; ++round) {
    std::printf("upload: round %d of %d\n", round, kRounds);
    std::fflush(stdout);
    const CurlResult a = Curl(ours, root);
    Require(a.bytes == kUploadSize, "our upload was short");
    figures.ours.push_back(MiBps(a.bytes, a.seconds));
    const CurlResult b = Curl(theirs, root);
    Require(b.bytes == kUploadSize, "nginx's upload was short");
    figures.nginx.push_back(MiBps(b.bytes, b.seconds));
  }
  nginx.Stop();
  Require(u->Quit() == 0, "the uploader did not quit cleanly");
  u.reset();

  std::printf("upload: limited to %d KB/s\n", kLimitKb);
  std::fflush(stdout);
  auto limited = SharingNode(root, "limited", "127.0.0.7", share,
                             "[Bandwidth]\r\nBandwidthUp=" + std::to_string(kLimitKb) + "\r\n");
  WaitHashed(*limited, "the limited uploader");
  const uint64_t want = static_cast<uint64_t>(kLimitKb) * 1024 * kLimitedSeconds;
  // The upload's position once a second shows how evenly the budget is spent.
  auto last = Clock::now();
  uint64_t lastPosition = 0;
  const auto sample = [&] {
    if (Clock::now() - last < std::chrono::seconds(1)) return;
    last = Clock::now();
    const std::vector<std::string> uploads = limited->Lines("uploads");
    const std::vector<std::string> f =
        uploads.empty() ? std::vector<std::string>{} : Split(uploads[0]);
    if (f.size() < 3) return;
    const uint64_t position = std::strtoull(f[2].c_str(), nullptr, 10);
    figures.perSecond.push_back((position - lastPosition) / 1048576.0);
    lastPosition = position;
  };
  const CurlResult r = Curl(GetUrl(*limited), root, "0-" + std::to_string(want - 1), sample);
  Require(r.bytes == want, "the limited upload was short");
  figures.limitedRate = r.bytes / r.seconds;
  figures.limitedSeconds = r.seconds;
  limited->Quit();
  return figures;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
// The figures with `decimals` digits after the point, separated by spaces.
std::string List(const std::vector<double>& v, int decimals) {
  std::string out;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

void OnSignal(int) { interrupted = true; }

int Main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (!only.empty() && only != "download" && only != "upload") {
    std::fprintf(stderr, "usage: %s [download|upload]\n", argv[0]);
    return 2;
  }
  for (const char* program :
       {"/usr/bin/aria2c", "/usr/bin/curl", "/usr/sbin/nginx", "/usr/bin/cmp"}) {
    if (::access(program, X_OK) != 0) {
      std::fprintf(stderr, "%s is missing: scripts/install-deps installs it\n", program);
      return 1;
    }
  }
  ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  for (const char* proxy :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    ::unsetenv(proxy);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  TempDir root("bench-transfer");
  if (root.path().empty()) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  try {
    if (only.empty() || only == "download") {
      const DownloadFigures d = DownloadBench(root.path());
      const double ours = Median(d.ours), aria2 = Median(d.aria2);
      std::printf("download %llu MiB from three sources, %d rounds each, median (rounds):\n",
                  static_cast<unsigned long long>(kDownloadSize >> 20), kRounds);
      std::printf(
          "  mirelune-node %.2f s, %.0f MiB/s (%s s; first byte after %s s; sources "
          "used %s of %s)\n",
          ours, MiBps(kDownloadSize, ours), List(d.ours, 2).c_str(), List(d.firstByte, 2).c_str(),
          List(d.used, 0).c_str(), List(d.known, 0).c_str());
      std::printf("  aria2c        %.2f s, %.0f MiB/s (%s s)\n", aria2, MiBps(kDownloadSize, aria2),
                  List(d.aria2, 2).c_str());
      std::printf(
          "  ours/aria2 %.2f (target <= 1.25); downloader peak memory (VmHWM) %ld KiB, "
          "%ld KiB before the download\n",
          ours / aria2, d.peakKb, d.baseKb);
      std::fflush(stdout);
    }
    if (only.empty() || only == "upload") {
      const UploadFigures u = UploadBench(root.path());
      const double ours = Median(u.ours), nginx = Median(u.nginx);
      std::printf("upload %llu MiB to curl, %d rounds each, median (rounds):\n",
                  static_cast<unsigned long long>(kUploadSize >> 20), kRounds);
      std::printf("  mirelune-node %.0f MiB/s (%s)\n", ours, List(u.ours, 0).c_str());
      std::printf("  nginx         %.0f MiB/s (%s)\n", nginx, List(u.nginx, 0).c_str());
      std::printf("  ours/nginx %.2f (target >= 0.7)\n", ours / nginx);
      const double limit = kLimitKb * 1024.0;
      std::printf(
          "upload limited to %d KB/s: %.0f B/s over %.1f s, %.1f %% of the limit "
          "(target within 5 %%); MiB sent in each second: %s\n",
          kLimitKb, u.limitedRate, u.limitedSeconds, 100.0 * u.limitedRate / limit,
          List(u.perSecond, 1).c_str());
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "bench failed: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace mirelune::test

int main(int argc, char** argv) { return mirelune::test::Main(argc, argv); }
