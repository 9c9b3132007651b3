/*
 * Turns SIGTERM and SIGINT into readable events on a descriptor that the event loop watches. Both
 * signals must already be blocked, or their default action would end the process before they could
 * be read.
 */
#include "core/app/ShutdownSignals.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

sigset_t ShutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void ShutdownSignals::BlockInThisProcess() {
  sigset_t set = ShutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignals::ShutdownSignals(EventLoop& loop, std::function<void(int)> onSignal) : loop_(loop) {
  sigset_t set = ShutdownSet();
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  watch_ = loop_.AddWatch(fd_, EPOLLIN, [this, cb = std::move(onSignal)](uint32_t) {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so this takes each pending signal in turn and ends when none
    // is left.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      cb(static_cast<int>(info.ssi_signo));
  });
}

ShutdownSignals::~ShutdownSignals() {
  if (watch_ >= 0) loop_.RemoveWatch(watch_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace mirelune
