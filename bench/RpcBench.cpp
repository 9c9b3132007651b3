// The remote control under a client that lists everything: torrent-get of every field for
// 1,000 jobs (web links and Gnutella results, held so none starts), answer time and CPU per
// call, and the process's resident memory before the server starts and once it is on and idle.
// Runs a whole engine session in a private per-user directory; nothing leaves loopback.
// Usage: bench_RpcBench [JOBS] [CALLS] [off]: with "off" the same session runs without the
// remote control, for the resident memory it costs.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "core/app/AppCore.h"
#include "core/net/EventLoop.h"
#include "core/rpc/RpcJobs.h"
#include "core/rpc/RpcServer.h"
#include "core/session/EngineSession.h"
#include "core/transfers/TransferJobList.h"

namespace {

using namespace mirelune;

long RssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One whole answer to a request on a kept connection; its body length.
size_t Exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
  std::string in;
  char buffer[65536];
  size_t need = std::string::npos;
  while (need == std::string::npos || in.size() < need) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    in.append(buffer, static_cast<size_t>(n));
    const size_t head = in.find("\r\n\r\n");
    if (need == std::string::npos && head != std::string::npos) {
      const size_t at = in.find("Content-Length: ");
      need = head + 4 + std::stoul(in.substr(at + 16));
    }
  }
  return in.size();
}

std::string Post(const std::string& body, const std::string& id) {
  return "POST /transmission/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Transmission-Session-Id: " + id +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 50;
  const bool off = argc > 3 && std::string(argv[3]) == "off";
  ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  char pattern[] = "/tmp/mirelune-rpcbench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  ::setenv("MIRELUNE_HOME", (root / "home").c_str(), 1);
  std::filesystem::create_directories(root / "work");
  std::ofstream(root / "work" / "WebCache.net") << "http://127.0.0.1:1/none\n";

  EventLoop loop;
  AppCore core;
  core.settings.dht_enabled = 0;
  EngineSession session(loop, core);
  SessionOptions options;
  options.currentDirectory = (root / "work").string();
  options.announcedPort = "1";
  const long rssBefore = RssKb();
  options.rpcPort = off ? -1 : 0;
  if (session.Start(options) != EngineSession::StartResult::kStarted ||
      (session.Rpc() == nullptr) != off) {
    std::fprintf(stderr, "the session did not start with its remote control\n");
    return 1;
  }
  TransferJobList& list = *session.Jobs();
  list.PauseAll();
  for (int i = 0; i < jobs; ++i) {
    SearchHit hit;
    hit.kind = i % 2 == 0 ? SearchHit::kWebLink : SearchHit::kGnutella;
    hit.name = "file number " + std::to_string(i) + ".mp3";
    hit.location = "http://127.0.0.1:1/get/" + std::to_string(i) + "/" + hit.name;
    hit.sizeKb = 3000 + static_cast<uint32_t>(i);
    list.Add(hit);
  }
  if (off) {
    loop.AddTimer(
        std::chrono::seconds(2), [&] { loop.Quit(); }, false);
    loop.Run();
    std::printf("resident memory: %ld kB with %d jobs and the remote control off\n", RssKb(), jobs);
    session.Stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
  }
  const uint16_t port = session.Rpc()->Port();
  const std::string id = session.Rpc()->SessionId();

  nlohmann::json fields = nlohmann::json::array();
  for (const std::string& f : rpc::KnownFields()) fields.push_back(f);
  const std::string getAll = Post(
      nlohmann::json{{"method", "torrent-get"}, {"arguments", {{"fields", fields}}}}.dump(), id);

  double answerSeconds = -1;
  double cpuSeconds = -1;
  size_t bytes = 0;
  long rssIdle = -1;
  std::thread client([&] {
    const int fd = bench::ConnectFrom(0x7f000001, port);
    if (fd < 0) {
      loop.Post([&] { loop.Quit(); });
      return;
    }
    bytes = Exchange(fd, getAll);  // warm
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    for (int i = 0; i < calls; ++i) bytes = Exchange(fd, getAll);
    answerSeconds = bench::Seconds(t0) / calls;
    cpuSeconds = (bench::CpuSeconds() - cpu0) / calls;
    ::close(fd);
    // Past the server's next sweep, which gives back the heap of the answers.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    rssIdle = RssKb();
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  client.join();
  session.Stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("torrent-get of %zu fields for %d jobs: %.2f ms per answer, %.2f ms CPU, %zu bytes\n",
              fields.size(), jobs, answerSeconds * 1000, cpuSeconds * 1000, bytes);
  std::printf(
      "resident memory: %ld kB before the session, %ld kB with %d jobs and the server "
      "on and idle\n",
      rssBefore, rssIdle, jobs);
  return answerSeconds < 0 ? 1 : 0;
}
