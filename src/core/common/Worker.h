// A thread with cooperative pause and stop. POSIX cannot suspend a thread from outside, so the
// body polls PausePoint() and waits with Sleep(); pausing takes effect at the next of those.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mirelune {

// The mutex and condition variable a worker waits on. Anything the worker waits for (its pause
// flag, a sleep, a message sent to the window thread) is signalled through it, so one
// RequestStop() wakes the worker wherever it waits.
struct WaitSlot {
  std::mutex m;
  std::condition_variable cv;
};

class Worker {
 public:
  // name becomes the thread's name (first 15 bytes). body runs once on the new thread.
  Worker(std::string name, std::function<void(Worker&)> body);
  // Requests stop and joins. Never call from the worker's own thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the thread. Ignored while the thread exists; after Join it starts a fresh run with the
  // stop flag cleared (the pause flag is kept, so a worker can be started paused).
  void Start();
  void Pause();
  void Resume();
  void RequestStop();
  // Ends the body's current (or next) Sleep early, as if its time were up; a paused worker
  // stays paused.
  void Wake();
  // Waits for the body to return. Ignored on the worker's own thread. While a Join waits, a
  // message the worker sends to the window thread is abandoned (see MessageTarget::Send), so
  // the window thread may join a worker that is blocked sending to it.
  void Join();

  bool Running() const { return running_.load(); }
  bool StopRequested() const { return stop_.load(); }
  bool Paused() const { return paused_.load(); }
  bool Joining() const { return joining_.load(); }
  const std::string& Name() const { return name_; }

  // For the body: blocks while paused; returns false once stop is requested.
  bool PausePoint();
  // For the body: waits d (and further while paused); returns false at once when stop is
  // requested, true otherwise.
  bool Sleep(std::chrono::milliseconds d);

  // The Worker whose thread calls this, or nullptr on any other thread.
  static Worker* Current();

  // The wait slot of this worker; shared so a waiter may outlive the Worker object.
  std::shared_ptr<WaitSlot> Slot() const { return slot_; }

 private:
  void Signal();
  void ThreadMain();

  const std::string name_;
  std::function<void(Worker&)> body_;
  std::shared_ptr<WaitSlot> slot_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> joining_{false};
  std::atomic<bool> wake_{false};
  std::mutex threadMutex_;  // serialises Start and Join
  std::thread thread_;
};

}  // namespace mirelune
