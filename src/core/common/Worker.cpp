/*
 * Runs a body on its own thread and lets other threads pause, wake, stop and join it. Requests are
 * atomic flags; Signal then wakes whoever waits on the shared slot, and PausePoint and Sleep check
 * the flags again there. A stop request outranks a pause, so a paused worker can still be ended.
 * The body has to call these two, or read the stop flag, for a request to have effect.
 */
#include "core/common/Worker.h"

#include <pthread.h>

#include <utility>

namespace mirelune {
namespace {

thread_local Worker* t_currentWorker = nullptr;

constexpr size_t kMaxThreadName = 15;  // pthread_setname_np limit without the NUL

}  // namespace

Worker::Worker(std::string name, std::function<void(Worker&)> body)
    : name_(std::move(name)), body_(std::move(body)), slot_(std::make_shared<WaitSlot>()) {}

Worker::~Worker() {
  RequestStop();
  if (Current() == this) {
    // Misuse, but better than std::terminate from a joinable std::thread.
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.detach();
    return;
  }
  Join();
}

void Worker::Start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) return;
  stop_.store(false);
  // Set before the thread exists: set afterwards, it could overwrite the false that a short body
  // has already stored at its end.
  running_.store(true);
  thread_ = std::thread([this] { ThreadMain(); });
}

void Worker::Pause() {
  paused_.store(true);
  Signal();
}

void Worker::Resume() {
  paused_.store(false);
  Signal();
}

void Worker::RequestStop() {
  stop_.store(true);
  Signal();
}

void Worker::Join() {
  // A thread that joins itself would wait for its own end.
  if (Current() == this) return;
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (!thread_.joinable()) return;
  joining_.store(true);
  Signal();
  thread_.join();
  joining_.store(false);
}

bool Worker::PausePoint() {
  std::unique_lock<std::mutex> lock(slot_->m);
  slot_->cv.wait(lock, [this] { return stop_.load() || !paused_.load(); });
  return !stop_.load();
}

bool Worker::Sleep(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  std::unique_lock<std::mutex> lock(slot_->m);
  slot_->cv.wait_until(lock, deadline, [this] { return stop_.load() || wake_.load(); });
  // The wake is used up here. One that came before Sleep was called ends that Sleep at once, and
  // several before it count as one.
  wake_.store(false);
  slot_->cv.wait(lock, [this] { return stop_.load() || !paused_.load(); });
  return !stop_.load();
}

void Worker::Wake() {
  wake_.store(true);
  Signal();
}

Worker* Worker::Current() { return t_currentWorker; }

void Worker::Signal() {
  // Taking the mutex orders the flag change before any waiter's predicate check.
  { std::lock_guard<std::mutex> lock(slot_->m); }
  slot_->cv.notify_all();
}

void Worker::ThreadMain() {
  t_currentWorker = this;
  // pthread_setname_np refuses a longer name outright instead of cutting it.
  std::string shortName = name_.substr(0, kMaxThreadName);
  pthread_setname_np(pthread_self(), shortName.c_str());
  body_(*this);
  running_.store(false);
  t_currentWorker = nullptr;
}

}  // namespace mirelune
