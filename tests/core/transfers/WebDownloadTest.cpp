// The web-link download against real servers on loopback: nginx, the range server of the
// integration tests (which can also send more than it announces or trickle its bytes) and
// Python's http.server, which ignores ranges. Byte-exact results, resuming from what lies on disk,
// the chunks appended one by one, the failures, a stop in the middle, and a file past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/common/Worker.h"
#include "core/net/TestPeers.h"
#include "core/transfers/WebDownload.h"
#include "support/FreePort.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string RandomBytes(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  std::mt19937 random(seed);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint64_t SizeOnDisk(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A server process the test started, stopped by its PID (SIGTERM first, so nginx shuts down in
// order) when the test ends.
struct Server {
  std::unique_ptr<test::Subprocess> process;
  uint16_t port = 0;
  std::string prefix;  // the URL path before a served file's name

  ~Server() {
    if (!process) return;
    process->Signal(SIGTERM);
    process->Wait(10s);
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port) + prefix + name;
  }
};

enum class Kind { kNginx, kRange, kPlain };

// Serves the files of `root` (the range server: the one file `root / name`) on 127.0.0.1.
std::unique_ptr<Server> Start(Kind kind, const fs::path& root, const std::string& name,
                              const fs::path& work, const std::vector<std::string>& options = {}) {
  auto server = std::make_unique<Server>();
  server->port = test::FreePort();
  server->prefix = "/";
  const std::string port = std::to_string(server->port);
  std::vector<std::string> argv;
  if (kind == Kind::kNginx) {
    const fs::path conf = work / ("nginx-" + port);
    fs::create_directories(conf);
    std::ofstream out(conf / "nginx.conf");
    // As root the worker would become nobody, who may not enter the test's directory.
    if (::geteuid() == 0) out << "user root;\n";
    out << "daemon off;\nmaster_process off;\npid " << (conf / "nginx.pid").string() << ";\n"
        << "error_log " << (conf / "error.log").string() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      out << "  " << temp << "_temp_path " << (conf / temp).string() << ";\n";
    out << "  server { listen 127.0.0.1:" << port << "; root " << root.string() << "; }\n}\n";
    out.close();
    argv = {"/usr/sbin/nginx",
            "-p",
            conf.string(),
            "-e",
            (conf / "error.log").string(),
            "-c",
            (conf / "nginx.conf").string()};
  } else if (kind == Kind::kRange) {
    server->prefix = "/get/1/";
    argv = {"/usr/bin/python3", test::ProgramPath("range_server.py"), "127.0.0.1", port,
            (root / name).string()};
  } else {
    argv = {"/usr/bin/python3", "-m",          "http.server", "--bind",
            "127.0.0.1",        "--directory", root.string(), port};
  }
  argv.insert(argv.end(), options.begin(), options.end());
  server->process =
      std::make_unique<test::Subprocess>(argv, std::map<std::string, std::string>{}, work);
  EXPECT_TRUE(test::WaitForListener(server->port, 20s)) << server->process->Stderr();
  return server;
}

// A temporary directory holding the web root "www" that a server serves.
struct Site {
  explicit Site(const std::string& tag) : work(tag), root(work / "www") {
    fs::create_directories(root);
  }
  // Random bytes, published as root / name.
  std::string Publish(const std::string& name, size_t size, unsigned seed) const {
    std::string content = RandomBytes(size, seed);
    Put(root / name, content);
    return content;
  }

  test::TempDir work;
  fs::path root;
};

// What the progress callback saw: each text and the partial file's size when it came.
struct Seen {
  std::vector<std::string> texts;
  std::vector<uint64_t> sizes;
};

WebDownloadResult Fetch(const WebDownloadJob& job, Seen* seen) {
  return WebDownload(job, [&](const std::string& text) {
    seen->texts.push_back(text);
    seen->sizes.push_back(SizeOnDisk(job.partialPath));
  });
}

// The texts and sizes expected when a file of `length` bytes is fetched from `from` on.
Seen Expected(uint64_t from, uint64_t length, uint32_t sizeKb) {
  Seen seen;
  const uint64_t chunk = WebChunkSize(length);
  for (uint64_t at = from; at < length;) {
    at = std::min(at + chunk, length);
    seen.texts.push_back(WebProgressText(at, sizeKb));
    seen.sizes.push_back(at);
  }
  return seen;
}

TEST(WebDownloadTest, ChunkSizesAndProgressTexts) {
  const struct {
    uint64_t length;
    size_t chunk;
  } chunks[] = {{0, 10240},       {500000, 10240},   {1024000, 10240},  {2048000, 20480},
                {5120000, 51200}, {10000000, 51200}, {10485760, 51200}, {5000000000ull, 51200}};
  for (const auto& c : chunks) EXPECT_EQ(c.chunk, WebChunkSize(c.length)) << c.length;

  const struct {
    uint64_t position;
    uint32_t sizeKb;
    const char* text;
  } texts[] = {
      {0, 488, "0%"},
      {10240, 488, "2%"},                // 10 / 488 = 2.05 %
      {500000, 488, "100%"},             // 488.28 KB of a list size rounded down
      {1023, 1, "99%"},                  // the fraction of a kilobyte counts
      {2048, 1, "100%"},                 // never past 100
      {2254857830ull, 4403629, "50%"},   // 4.2 GiB file: no 32-bit overflow
      {5000000000ull, 4882812, "100%"},  // and the end of it
      {0, 0, "0Bytes"},
      {10239, 0, "9Bytes"},  // kilobytes, rounded down, under the list's name "Bytes"
      {5000000000ull, 0, "4882812Bytes"},
  };
  for (const auto& c : texts)
    EXPECT_EQ(c.text, WebProgressText(c.position, c.sizeKb)) << c.position;
}

TEST(WebDownloadTest, SplitUrl) {
  const auto parts = SplitUrl("http://files.example:8080/dir/a b.mp3");
  ASSERT_TRUE(parts);
  EXPECT_EQ("files.example:8080", parts->host);
  EXPECT_EQ("/dir/a b.mp3", parts->path);
  EXPECT_EQ("a b.mp3", parts->fileName);
  const auto root = SplitUrl("http://h/");
  ASSERT_TRUE(root);
  EXPECT_EQ("/", root->path);
  EXPECT_EQ("", root->fileName);
  // A query or fragment names no file, even with a "/" in it.
  for (const char* url : {"http://h/d/song.mp3?x=1", "http://h/d/song.mp3#t=30",
                          "http://h/d/song.mp3?from=/other/x.bin"}) {
    const auto withQuery = SplitUrl(url);
    ASSERT_TRUE(withQuery) << url;
    EXPECT_EQ("song.mp3", withQuery->fileName) << url;
  }
  EXPECT_FALSE(SplitUrl("files.example/a.mp3"));
  EXPECT_FALSE(SplitUrl("http://files.example"));
}

// A file fetched whole or resumed, from each kind of server, with what the partial file held
// before; the progress texts come one per chunk, each after that chunk is on disk.
TEST(WebDownloadTest, FetchesAndResumesByteExact) {
  enum class Partial { kNone, kPrefix, kWhole, kLonger, kForeign };
  struct Case {
    const char* name;
    Kind server;
    size_t size;
    Partial partial;
    uint64_t resumeAt;  // where the fetch is expected to start
    bool sizeKnown = true;
    std::vector<std::string> options = {};
    std::string urlName = "file.bin";  // the name in the URL; the server has "file.bin"
  };
  const std::vector<Case> cases = {
      {"10 MB fresh from nginx", Kind::kNginx, 10000000, Partial::kNone, 0},
      {"fresh, size unknown", Kind::kRange, 500000, Partial::kNone, 0, false},
      {"prefix resumed by nginx", Kind::kNginx, 500000, Partial::kPrefix, 123457},
      {"prefix resumed by the range server", Kind::kRange, 500000, Partial::kPrefix, 123457},
      // The range server answers a range at the end with 416: success means none was asked.
      {"partial already whole", Kind::kRange, 500000, Partial::kWhole, 500000},
      {"partial longer than the file", Kind::kNginx, 500000, Partial::kLonger, 0},
      // http.server answers 200 to a range: the old bytes go, the whole body is written from 0.
      {"server ignores ranges", Kind::kPlain, 500000, Partial::kForeign, 0},
      // Announces the range but sends more: the file never grows past the length.
      {"server sends more than it announces",
       Kind::kRange,
       500000,
       Partial::kPrefix,
       123457,
       true,
       {"--extra", "70000"}},
      {"three spaces in the URL stand for %20",
       Kind::kNginx,
       500000,
       Partial::kNone,
       0,
       true,
       {},
       "file   .bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Site site("webdl");
    const std::string served = c.urlName == "file   .bin" ? "file .bin" : "file.bin";
    const std::string content = site.Publish(served, c.size, static_cast<unsigned>(c.size));
    auto server = Start(c.server, site.root, served, site.work.path(), c.options);

    WebDownloadJob job;
    job.url = server->Url(c.urlName);
    job.partialPath = site.work / "partial";
    job.sizeKb = c.sizeKnown ? static_cast<uint32_t>(c.size / 1024) : 0;
    switch (c.partial) {
      case Partial::kNone:
        break;
      case Partial::kPrefix:
        Put(job.partialPath, content.substr(0, c.resumeAt));
        break;
      case Partial::kWhole:
        Put(job.partialPath, content);
        break;
      case Partial::kLonger:
        Put(job.partialPath, content + "tail");
        break;
      case Partial::kForeign:
        Put(job.partialPath, std::string(100000, 'z'));
        break;
    }

    Seen seen;
    const WebDownloadResult result = Fetch(job, &seen);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(c.size, result.length);
    EXPECT_TRUE(Slurp(job.partialPath) == content) << SizeOnDisk(job.partialPath);
    const Seen expected = Expected(c.resumeAt, c.size, job.sizeKb);
    EXPECT_EQ(expected.texts, seen.texts);
    EXPECT_EQ(expected.sizes, seen.sizes);
  }
}

// A scripted server for what no real server does on request: its answer to the n-th request.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(int)> answer)
      : answer_(std::move(answer)), server_([this](int fd) { Serve(fd); }) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/f"; }

 private:
  void Serve(int fd) {
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request += c;
    test::WriteAll(fd, answer_(requests_++));
    ::shutdown(fd, SHUT_WR);
  }

  std::function<std::string(int)> answer_;
  std::atomic<int> requests_{0};
  test::ServerThread server_;  // last: its threads use the members above
};

TEST(WebDownloadTest, FailuresKeepThePartialFileSound) {
  const Site site("webdl-fail");
  const std::string content = site.Publish("file.bin", 30000, 3);
  auto nginx = Start(Kind::kNginx, site.root, "", site.work.path());

  // No length at all; then a length at first and an endless body afterwards.
  ScriptedServer noLength([&](int) { return "HTTP/1.0 200 OK\r\n\r\n" + content; });
  ScriptedServer overlong([&](int n) {
    if (n == 0) return "HTTP/1.0 200 OK\r\nContent-Length: 30000\r\n\r\n" + content;
    return "HTTP/1.0 200 OK\r\n\r\n" + content + std::string(40000, 'x');
  });

  const struct {
    const char* name;
    std::string url;
    std::string error;
  } cases[] = {
      {"no //", "127.0.0.1/file.bin", "bad URL"},
      {"no path", "http://127.0.0.1:" + std::to_string(nginx->port), "bad URL"},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/f",
       "server not reached"},
      {"missing file", nginx->Url("none.bin"), "HTTP 404"},
      {"no Content-Length", noLength.Url(), "no Content-Length"},
      {"body longer than announced", overlong.Url(), "more data than announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebDownloadJob job;
    job.url = c.url;
    job.partialPath = site.work / "partial";
    fs::remove(job.partialPath);
    Seen seen;
    const WebDownloadResult result = Fetch(job, &seen);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(c.error, result.error);
    // Whatever was kept is a prefix of the file, never longer than it.
    const std::string kept = Slurp(job.partialPath);
    EXPECT_LE(kept.size(), content.size());
    EXPECT_TRUE(content.starts_with(kept));
  }
}

// A full disk (here: a file size limit) ends the download; the file keeps a prefix.
TEST(WebDownloadTest, WriteFailureKeepsAPrefix) {
  const Site site("webdl-full");
  const std::string content = site.Publish("file.bin", 500000, 7);
  auto nginx = Start(Kind::kNginx, site.root, "", site.work.path());
  WebDownloadJob job;
  job.url = nginx->Url("file.bin");
  job.partialPath = site.work / "partial";

  rlimit old{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  Seen seen;
  const WebDownloadResult result = Fetch(job, &seen);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ("cannot write the partial file", result.error);
  const std::string kept = Slurp(job.partialPath);
  EXPECT_EQ(100000u, kept.size());
  EXPECT_TRUE(content.starts_with(kept));
  EXPECT_EQ(9u, seen.texts.size());  // the whole chunks below the limit
}

// A stop in the middle keeps what arrived; the next run resumes from it, here from nginx.
TEST(WebDownloadTest, StoppedDownloadResumes) {
  const Site site("webdl-stop");
  const std::string content = site.Publish("file.bin", 500000, 11);
  auto slow = Start(Kind::kRange, site.root, "file.bin", site.work.path(), {"--rate", "100000"});

  WebDownloadJob job;
  job.url = slow->Url("file.bin");
  job.partialPath = site.work / "partial";
  job.sizeKb = 488;
  std::atomic<int> chunks{0};
  WebDownloadResult stopped;
  Worker worker("webdl-test", [&](Worker&) {
    stopped = WebDownload(job, [&](const std::string&) { ++chunks; });
  });
  worker.Start();
  ASSERT_TRUE(test::WaitFor([&] { return chunks.load() > 0; }));
  worker.RequestStop();
  worker.Join();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ("stopped", stopped.error);
  const std::string kept = Slurp(job.partialPath);
  EXPECT_GE(kept.size(), 10240u);
  EXPECT_LT(kept.size(), content.size());
  EXPECT_TRUE(content.starts_with(kept));

  auto nginx = Start(Kind::kNginx, site.root, "", site.work.path());
  job.url = nginx->Url("file.bin");
  Seen seen;
  const WebDownloadResult resumed = Fetch(job, &seen);
  EXPECT_TRUE(resumed.ok) << resumed.error;
  EXPECT_TRUE(Slurp(job.partialPath) == content);
  EXPECT_EQ(Expected(kept.size(), content.size(), job.sizeKb).sizes, seen.sizes);
}

// Offsets and lengths past 4 GiB: the tail of a sparse 4 GiB + 300 000-byte file is resumed.
TEST(WebDownloadTest, ResumesPastFourGigabytes) {
  const Site site("webdl-big");
  const uint64_t head = 4ull << 30;
  const std::string tail = RandomBytes(300000, 5);
  const uint64_t length = head + tail.size();
  auto sparse = [&](const fs::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(size)));
    const size_t bytes = static_cast<size_t>(size - head);
    ASSERT_EQ(static_cast<ssize_t>(bytes),
              ::pwrite(fd, tail.data(), bytes, static_cast<off_t>(head)));
    ::close(fd);
  };
  sparse(site.root / "big.bin", length);
  auto nginx = Start(Kind::kNginx, site.root, "", site.work.path());

  WebDownloadJob job;
  job.url = nginx->Url("big.bin");
  job.partialPath = site.work / "partial";
  job.sizeKb = static_cast<uint32_t>(length / 1024);
  const uint64_t resumeAt = head + 100000;
  sparse(job.partialPath, resumeAt);

  Seen seen;
  const WebDownloadResult result = Fetch(job, &seen);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(length, result.length);
  ASSERT_EQ(length, SizeOnDisk(job.partialPath));
  std::ifstream in(job.partialPath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(head));
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == tail);
  const Seen expected = Expected(resumeAt, length, job.sizeKb);
  EXPECT_EQ(expected.texts, seen.texts);
  EXPECT_EQ(expected.sizes, seen.sizes);
}

TEST(WebLinkName, TheAddresssFileNameDecodedAndMadeASafeBaseName) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://127.0.0.1:8/d/clip%20one.mp4", "clip one.mp4"},
      {"http://127.0.0.1:8/d/song.mp3?x=1#y", "song.mp3"},
      {"http://127.0.0.1:8/%2Ftmp%2FX", "_tmp_X"},
      {"http://127.0.0.1:8/d/%2e%2e%2f%2e%2e%2fX", "_.._.._X"},
      {"http://127.0.0.1:8/d/%2e%2e", "_"},
      {"http://127.0.0.1:8/d/", ""},
      {"no address", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WebLinkName(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace mirelune
