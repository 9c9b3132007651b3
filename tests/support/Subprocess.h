// Starts one of our programs for a test, with its output captured in files, and stops it by PID.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mirelune::test {

// The constructor forks and execs at once, so the object stands for a child from the start. Wait
// and Alive both poll waitpid, and whichever sees the end first records it in exited_ and status_:
// a child can be reaped only once, so later calls answer from those fields and the destructor
// skips its kill. Stdout and Stderr reread the capture files at each call, which also works while
// the child runs.
class Subprocess {
 public:
  // `env` entries are added to (or replace those of) the test's own environment.
  Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env,
             const std::filesystem::path& outputDir, const std::filesystem::path& cwd = {}) {
    static int counter = 0;
    // Pid plus counter keeps children that share outputDir from truncating each other's files:
    // test process 4100 gets stdout-4100-0 for its first child and stdout-4100-1 for its second.
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out_ = outputDir / ("stdout-" + tag);
    err_ = outputDir / ("stderr-" + tag);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      // 126 marks a failed chdir and 127 a failed exec, so Wait reports either as a plain exit
      // status. _exit leaves the atexit handlers and stdio buffers inherited from the test
      // untouched.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Subprocess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signo) const { ::kill(pid_, signo); }

  // The exit status (or 128 + signal), or -1 when it did not end in time.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (exited_) return status_;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // exit(3) gives 3 and death by SIGKILL (9) gives 137, the same as exit(137).
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool Alive() {
    if (exited_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  std::string Stdout() const { return Slurp(out_); }
  std::string Stderr() const { return Slurp(err_); }

 private:
  static std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::filesystem::path out_, err_;
};

// Polls `condition` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and a limit of zero still checks once.
  return condition();
}

}  // namespace mirelune::test
