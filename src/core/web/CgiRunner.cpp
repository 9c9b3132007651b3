/*
 * Runs a program with its standard streams on pipes, feeding its input and collecting its output
 * in one poll loop so that a full pipe in one direction cannot block the other. A third pipe tells
 * the parent, before the loop starts, whether the program could be executed. The loop ends when
 * the child is done or a limit is hit, and any kill is sent before the child is reaped.
 * FitEnvironment stands apart: RunCgi passes on the environment it is given without trimming it.
 */
#include "core/web/CgiRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace mirelune {
namespace {

// Sole owner of a descriptor, with -1 for none. It cannot be copied, so no two owners close the
// same number, and RunCgi's early returns need no cleanup of their own.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // Exec closes these descriptors by itself. The copies dup2 makes on 0, 1 and 2 lack the flag and
  // so stay open for the program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(int in, int out, int errorReport, const char* dir, char* const* argv,
                            char* const* envp) {
  ::setpgid(0, 0);
  // Ignored signals and the blocked mask survive exec, so both are reset lest the program inherit
  // the parent's. SIGKILL and SIGSTOP cannot be changed.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int failure = 0;
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) failure = errno;
  // An empty directory leaves the child in the parent's working directory.
  if (failure == 0 && dir[0] != '\0' && ::chdir(dir) != 0) failure = errno;
  if (failure == 0) {
    // Everything but the three standard descriptors and the error report goes.
    if (errorReport > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(errorReport - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(errorReport + 1), ~0u, 0u);
    ::execve(argv[0], argv, envp);
    // Reached only when execve failed, since on success it does not return.
    failure = errno;
  }
  [[maybe_unused]] ssize_t w = ::write(errorReport, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> FitEnvironment(const std::vector<std::string>& strings, size_t budget) {
  std::vector<std::string> out;
  size_t total = 0;
  for (const std::string& s : strings) {
    // With a budget of 10, "A=1" takes 4 bytes and "LONG=12345" would add 11, so the loop ends
    // there; a following "B=2" is dropped although it would fit.
    if (total + s.size() + 1 > budget) break;
    total += s.size() + 1;
    out.push_back(s);
  }
  return out;
}

CgiOutcome RunCgi(const CgiJob& job, const std::function<bool()>& stop) {
  CgiOutcome outcome;
  if (job.argv.empty()) return outcome;

  Fd inRead, inWrite, outRead, outWrite, reportRead, reportWrite;
  if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite) ||
      !MakePipe(reportRead, reportWrite)) {
    return outcome;
  }

  // Everything the child needs is made before fork.
  std::vector<std::string> argvStore = job.argv;
  std::vector<std::string> envStore = job.environment;
  // These pointers lead into the strings of the two stores, which must not be changed or resized
  // until the child has been forked.
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = job.workingDirectory.string();

  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    ExecChild(inRead.get(), outWrite.get(), reportWrite.get(), dir.c_str(), argv.data(),
              envp.data());
  }
  // The parent keeps its copy of the input pipe's read end open until the child is gone, so
  // writing to a child that stopped reading never raises SIGPIPE; it only fills the pipe.
  outWrite.Close();
  // As long as the parent held this write end, the read below would never see end of file and
  // would wait forever after a successful exec.
  reportWrite.Close();

  int childErrno = 0;
  ssize_t got;
  do {
    // Blocks until the child has run exec, which closes the pipe and gives 0 bytes, or has failed
    // and sent its errno.
    got = ::read(reportRead.get(), &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    int status;
    ::waitpid(pid, &status, 0);
    return outcome;  // kStartFailed
  }

  // poll promises room for some bytes, not for the whole input; a blocking write could hang here
  // past the time limit.
  SetNonBlocking(inWrite.get());
  SetNonBlocking(outRead.get());
  size_t written = 0;
  // With no body, the program sees end of file on its input at once.
  if (job.input.empty()) inWrite.Close();

  const auto deadline = std::chrono::steady_clock::now() + job.timeLimit;
  bool outputDone = false;
  bool exited = false;  // seen ended but not reaped, so its process group id stays taken
  CgiOutcome::End end = CgiOutcome::End::kExited;
  char buffer[16384];
  while (true) {
    if (!exited) {
      // With WNOHANG, waitid also returns 0 when the child is still running; the zeroed si_pid
      // then shows that nothing has ended.
      siginfo_t info = {};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        exited = true;
      }
    }
    // Both are needed: output may remain in the pipe after the exit, and a process the child
    // started may still hold the pipe open.
    if (outputDone && exited) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      end = CgiOutcome::End::kTimedOut;
      break;
    }
    if (stop && stop()) {
      end = CgiOutcome::End::kStopped;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (!outputDone) fds[n++] = {outRead.get(), POLLIN, 0};
    const bool writing = inWrite.get() >= 0;
    if (writing) fds[n++] = {inWrite.get(), POLLOUT, 0};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Bounds how late a stop request or the child's exit is noticed while the pipes are quiet.
    if (wait > 100) wait = 100;
    if (outputDone && !writing) wait = wait > 10 ? 10 : wait;  // only waiting for the exit now
    // The cast to milliseconds drops the fraction; the added one keeps the last part of a
    // millisecond from becoming a zero timeout that spins.
    if (::poll(fds, n, static_cast<int>(wait) + 1) < 0 && errno != EINTR) {
      end = CgiOutcome::End::kStartFailed;
      break;
    }

    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up also leads to a read, since data may still be buffered; only a read of 0 or a
      // real error ends the output.
      if (fds[i].fd == outRead.get() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t r = ::read(outRead.get(), buffer, sizeof buffer);
        if (r > 0) {
          outcome.output.append(buffer, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          outputDone = true;
        }
      } else if (fds[i].fd == inWrite.get() && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t w = ::write(inWrite.get(), job.input.data() + written,
                                  job.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == job.input.size()) {
          inWrite.Close();
        }
      }
    }
    // One read can overshoot the cap by almost a buffer, so the excess is cut. Output of exactly
    // the cap's size counts as capped too.
    if (outcome.output.size() >= job.outputCap) {
      outcome.output.resize(job.outputCap);
      end = CgiOutcome::End::kCapped;
      break;
    }
  }
  if (end != CgiOutcome::End::kExited) {
    // The child is not reaped yet, so the group id is still its own: this kills it and whatever
    // it started.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.end = end;
  return outcome;
}

}  // namespace mirelune
