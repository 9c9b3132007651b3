#include "node/Console.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>

#include "core/net/EventLoop.h"

namespace mirelune::node {

Console::Console(EventLoop& loop, AppCore& core, TransferJobList* transfers, TorrentList* torrents,
                 EngineSession* session)
    : loop_(loop), context_(loop, core, transfers, torrents, table_) {
  context_.session = session;
  watch_ = loop_.AddWatch(STDIN_FILENO, EPOLLIN, [this](uint32_t) { OnInput(); });
  if (watch_ < 0) {
    // Standard input that epoll cannot watch (a regular file, /dev/null): read it at once.
    loop_.Post([this] { ReadAll(); });
  }
}

Console::~Console() {
  if (watch_ >= 0) loop_.RemoveWatch(watch_);
  if (slow_.joinable()) slow_.join();
}

void Console::ReadAll() {
  while (!ended_) OnInput();
}

void Console::OnInput() {
  char buf[4096];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) {
    // End of input: the same orderly shutdown as quit (after a slow command's reply).
    if (watch_ >= 0) loop_.RemoveWatch(watch_);
    watch_ = -1;
    ended_ = true;
    if (!busy_) loop_.Quit();
    return;
  }
  pending_.append(buf, static_cast<size_t>(n));
  RunPending();
}

// The complete lines received so far, one after another; a command that waits for the network
// holds the ones after it until its reply is out.
void Console::RunPending() {
  size_t eol;
  while (!quitCommanded_ && !busy_ && (eol = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, eol);
    pending_.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Run(line);
  }
}

void Console::Run(const std::string& line) {
  Reply reply = table_.Run(context_, line);
  if (reply.quit) {
    quitCommanded_ = true;
    loop_.Quit();
    return;
  }
  Print(reply);
  if (reply.later) {
    RunLater(std::move(reply.later));
    return;
  }
  if (reply.awaited) {
    busy_ = true;
    reply.awaited([this](const Reply& done) { Finish(done); });
    return;
  }
  End();
}

void Console::Finish(const Reply& reply) {
  Print(reply);
  End();
  busy_ = false;
  RunPending();
  if (ended_ && !busy_) loop_.Quit();
}

void Console::RunLater(std::function<Reply()> work) {
  busy_ = true;
  if (slow_.joinable()) slow_.join();
  slow_ = std::thread([this, work = std::move(work)] {
    Reply reply = work();
    loop_.Post([this, reply = std::move(reply)] { Finish(reply); });
  });
}

void Console::Print(const Reply& reply) {
  for (const std::string& l : CommandTable::Lines(reply)) std::printf("%s\n", l.c_str());
}

void Console::End() {
  std::printf(".\n");
  std::fflush(stdout);
}

}  // namespace mirelune::node
