// A mirelune-node process for loopback scenarios: its own per-user and working directories, a
// dead web cache, and a console driven line by line.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/ProgramPath.h"

namespace mirelune::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kNode = test::ProgramPath("mirelune-node");

// One mirelune-node with its own per-user and working directories, driven through its console.
class NodeProcess {
 public:
  NodeProcess(const fs::path& root, const std::string& name, uint16_t port, int tickMs)
      : home_(root / (name + "-home")), work_(root / (name + "-work")), port_(port) {
    fs::create_directories(home_);
    fs::create_directories(work_);
    // A web cache that refuses at once: nothing ever reaches the built-in public caches.
    std::ofstream(work_ / "WebCache.net") << "http://127.0.0.1:1/none\n";
    stderrPath_ = root / (name + ".stderr");
    tickMs_ = tickMs;
  }
  ~NodeProcess() {
    if (pid_ <= 0) return;
    if (in_ >= 0) ::close(in_);  // end of input: an orderly shutdown
    if (!WaitExit(10s)) {
      ::kill(pid_, SIGKILL);
      WaitExit(5s);
    }
    if (out_ >= 0) ::close(out_);
  }

  const fs::path& Work() const { return work_; }
  pid_t Pid() const { return pid_; }
  // Starts the program with this soft and hard open-file limit (as `prlimit --nofile=n:n`).
  void SetOpenFileLimit(rlim_t n) { fileLimit_ = n; }
  // Options given after --port and --tick-ms (such as --bind 127.0.0.2 or --no-deflate).
  void AddArguments(const std::vector<std::string>& arguments) {
    extraArgs_.insert(extraArgs_.end(), arguments.begin(), arguments.end());
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "--bind") bind_ = arguments[i + 1];
    }
  }
  // Where it listens: its --bind address (127.0.0.1 without one) and its port.
  std::string ListenAddress() const { return bind_ + ":" + std::to_string(port_); }
  uint16_t Port() const { return port_; }
  std::string Stderr() const {
    std::ifstream in(stderrPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Starts the program and waits for its first line.
  bool Start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::setenv("MIRELUNE_HOME", home_.c_str(), 1);
      ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
      ::setenv("MIRELUNE_NONINTERACTIVE", "1", 1);
      ::setenv("MIRELUNE_TRACE", "1", 1);
      if (::chdir(work_.c_str()) != 0) ::_exit(126);
      if (fileLimit_ > 0) {
        const rlimit limit{fileLimit_, fileLimit_};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
      }
      std::string port = std::to_string(port_), tick = std::to_string(tickMs_);
      std::vector<char*> args = {const_cast<char*>(kNode.c_str()), const_cast<char*>("--port"),
                                 port.data(), const_cast<char*>("--tick-ms"), tick.data()};
      for (std::string& a : extraArgs_) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    std::optional<std::string> first = ReadLine(20s);
    return first && first->find("node running in " + work_.string()) != std::string::npos;
  }

  // Sends one command; its reply lines without the closing ".", or nullopt when none came.
  std::optional<std::vector<std::string>> Command(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    std::vector<std::string> reply;
    for (;;) {
      std::optional<std::string> l = ReadLine(20s);
      if (!l) return std::nullopt;
      if (*l == ".") return reply;
      reply.push_back(*l);
    }
  }
  std::vector<std::string> Lines(const std::string& command) {
    return Command(command).value_or(std::vector<std::string>{"(no reply)"});
  }
  bool Has(const std::string& command, const std::string& line) {
    for (const std::string& l : Lines(command)) {
      if (l == line) return true;
    }
    return false;
  }
  // The fields of the line of `command` whose first field is `key`.
  std::vector<std::string> Field(const std::string& command, const std::string& key) {
    for (const std::string& l : Lines(command)) {
      std::vector<std::string> fields;
      std::stringstream ss(l);
      for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
      if (!fields.empty() && fields[0] == key) return fields;
    }
    return {};
  }

  // quit: the reply comes once every file is saved; then the process ends with 0.
  int Quit() {
    std::optional<std::vector<std::string>> reply = Command("quit");
    if (!reply || !reply->empty()) return -1;
    if (!WaitExit(20s)) return -1;
    return status_;
  }

 private:
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool WaitExit(std::chrono::milliseconds limit) {
    if (exited_) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path home_, work_, stderrPath_;
  uint16_t port_;
  int tickMs_ = 1000;
  rlim_t fileLimit_ = 0;
  std::vector<std::string> extraArgs_;
  std::string bind_ = "127.0.0.1";
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace mirelune::test
