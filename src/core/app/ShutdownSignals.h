// SIGTERM and SIGINT as ordinary events of the window thread: blocked in every thread and read
// from a signalfd that the event loop watches, so a signal closes the program in its normal order.
#pragma once

#include <functional>

namespace mirelune {

class EventLoop;

class ShutdownSignals {
 public:
  // Blocks SIGTERM and SIGINT for the calling thread and every thread it starts later; call first
  // thing in main(), before any thread exists.
  static void BlockInThisProcess();

  // Watches the blocked signals on `loop`; `onSignal` runs on the loop's thread with the number.
  ShutdownSignals(EventLoop& loop, std::function<void(int)> onSignal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  EventLoop& loop_;
  int fd_ = -1;
  int watch_ = -1;
};

}  // namespace mirelune
