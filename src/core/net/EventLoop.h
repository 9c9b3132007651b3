// The window thread's reactor: fd watches, timers and a thread-safe task queue over epoll. Every
// socket handler and timer of the engine runs on the thread that owns the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace mirelune {

// Watches and timers are managed from the loop thread (the calls are locked, so another thread
// may add a timer, but only the loop thread can be sure a removed callback is not running).
// Other threads hand work over with Post.
class EventLoop {
 public:
  using Callback = std::function<void()>;
  using IoCallback = std::function<void(uint32_t epollEvents)>;
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for the epoll events given (EPOLLIN, EPOLLOUT, ...; level-triggered). Returns the
  // watch id (> 0), or -1 when epoll refuses the fd. Ids are never reused. The loop does not own
  // the fd: remove the watch before closing it.
  int AddWatch(int fd, uint32_t events, IoCallback cb);
  bool ModifyWatch(int watchId, uint32_t events);
  // Safe from inside any callback, the watch's own included; events already collected for a
  // removed watch are not delivered. Unknown ids (and -1) are ignored.
  void RemoveWatch(int watchId);

  // Calls cb after period, and then every period when repeat is set. Timers due at the same time
  // fire in deadline order, then in the order they were added. Returns the timer id (> 0).
  int AddTimer(std::chrono::milliseconds period, Callback cb, bool repeat = true);
  // Safe from inside any callback; a removed timer never fires again.
  void RemoveTimer(int timerId);

  // Queues cb to run on the loop's thread. Thread-safe; callbacks run in the order posted.
  // Callbacks still queued when the loop is destroyed are dropped without being run.
  void Post(Callback cb);

  // True on the thread that created the loop.
  bool IsLoopThread() const;

  // Waits at most maxWait for a watched event, a due timer, a post or Quit, and dispatches what
  // is ready once.
  void RunOnce(std::chrono::milliseconds maxWait);
  // Dispatches until Quit. A Quit made before Run is entered makes it return at once.
  void Run();
  // Ends Run. Thread-safe.
  void Quit();

  // For embedding in another event loop: the epoll fd becomes readable whenever a watched fd is
  // ready or a post is queued; timers are not in it, so the host loop also waits for
  // NextDeadline(). Call DispatchReady() when either happens.
  int PollFd() const;
  std::optional<Clock::time_point> NextDeadline() const;
  // Non-blocking: dispatches whatever is ready now, the due timers and the queued posts. May be
  // re-entered from a callback (a nested host loop); a handler may then see a readiness event
  // twice, which level-triggered non-blocking handlers tolerate (EAGAIN).
  void DispatchReady();

  // Called (outside the loop's locks, possibly on another thread) whenever a timer is added or a
  // post is queued, so a host loop can re-arm its wake-up. The hook must not call back into the
  // loop. After SetWakeHook returns, the previous hook is no longer running nor called again.
  void SetWakeHook(std::function<void()> hook);

 private:
  struct Watch {
    int fd;
    uint32_t events;
    std::shared_ptr<IoCallback> cb;
  };
  struct Timer {
    Clock::time_point deadline;
    std::chrono::milliseconds period;
    bool repeat;
    std::shared_ptr<Callback> cb;
  };
  // Timer queue order: deadline, then id (ids grow, so equal deadlines keep their adding order).
  using TimerKey = std::pair<Clock::time_point, int>;

  void Dispatch(int timeoutMs);
  void DispatchTimers();
  void DispatchPosts();
  void Wake();
  void CallWakeHook();

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread::id owner_;
  std::atomic<bool> quit_{false};

  mutable std::mutex mutex_;  // guards everything below; never held while a callback runs
  int nextId_ = 1;
  std::map<int, Watch> watches_;
  std::map<int, Timer> timers_;
  std::set<TimerKey> timerQueue_;
  std::deque<Callback> posts_;

  std::mutex hookMutex_;  // held while the hook runs, so SetWakeHook can wait it out
  std::function<void()> wakeHook_;
};

}  // namespace mirelune
