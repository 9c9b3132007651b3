// mirelune-node: the engine without windows, driven from a line console on standard input.
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app/AppCore.h"
#include "core/app/ShutdownSignals.h"
#include "core/app/Version.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/EventLoop.h"
#include "core/settings/Directories.h"

namespace {

using namespace mirelune;

class Console {
 public:
  Console(EventLoop& loop, AppCore& core) : loop_(loop), core_(core) {
    watch_ = loop_.AddWatch(STDIN_FILENO, EPOLLIN, [this](uint32_t) { OnInput(); });
  }
  ~Console() {
    if (watch_ >= 0) loop_.RemoveWatch(watch_);
  }

 private:
  void OnInput() {
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // End of input: keep running until a signal, unless the console was all there was.
      loop_.RemoveWatch(watch_);
      watch_ = -1;
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Run(line);
    }
  }

  void Run(const std::string& line) {
    if (line == "quit" || line == "exit") {
      loop_.Quit();
    } else if (line == "status") {
      CGnuDoc* doc = core_.GnuDoc();
      std::printf("working %s\nlibrary %s\ntemporary %s\naddress %s:%s\nticks %llu\n",
                  core_.workingDirectory.c_str(), core_.libraryDirectory.c_str(),
                  core_.temporaryDirectory.c_str(), core_.announcedAddress.c_str(),
                  core_.announcedPort.c_str(),
                  static_cast<unsigned long long>(doc ? doc->TickCount() : 0));
    } else if (line == "help" || line.empty()) {
      std::printf("commands: status, quit\n");
    } else {
      std::printf("unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }

  EventLoop& loop_;
  AppCore& core_;
  int watch_ = -1;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kVersionText);
      return 0;
    }
  }
  ShutdownSignals::BlockInThisProcess();

  EventLoop loop;
  AppCore core;
  if (core.Start(CurrentDirectory()) == AppCore::StartResult::AlreadyRunning) {
    std::fprintf(stderr, "%s\n", AppCore::kAlreadyRunning);
    return 1;
  }
  std::printf("%s %s node running in %s\n", kProgramName, kVersionText,
              core.workingDirectory.c_str());
  std::fflush(stdout);

  ShutdownSignals signals(loop, [&loop](int) { loop.Quit(); });
  int tick = loop.AddTimer(std::chrono::seconds(1), [&core] {
    if (CGnuDoc* doc = core.GnuDoc()) doc->Tick();
  });
  {
    Console console(loop, core);
    loop.Run();
  }
  loop.RemoveTimer(tick);
  core.Stop();
  std::printf("stopped\n");
  return 0;
}
