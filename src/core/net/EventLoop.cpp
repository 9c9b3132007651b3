#include "core/net/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

namespace mirelune {
namespace {

constexpr int kMaxEventsPerDispatch = 64;
constexpr uint64_t kWakeTag = 0;  // epoll tag of the eventfd; watch ids start at 1
constexpr auto kRunSlice = std::chrono::hours(1);

}  // namespace

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ < 0 || wakeFd_ < 0) {
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    throw std::runtime_error("EventLoop: cannot create epoll or eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

EventLoop::~EventLoop() {
  // Callbacks are destroyed outside the lock: their captures may call back into the loop.
  std::deque<Callback> posts;
  std::map<int, Watch> watches;
  std::map<int, Timer> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posts.swap(posts_);
    watches.swap(watches_);
    timers.swap(timers_);
    timerQueue_.clear();
  }
  posts.clear();
  timers.clear();
  watches.clear();
  ::close(wakeFd_);
  ::close(epollFd_);
}

int EventLoop::AddWatch(int fd, uint32_t events, IoCallback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  int id = nextId_++;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = static_cast<uint64_t>(id);
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return -1;
  watches_.emplace(id, Watch{fd, events, std::make_shared<IoCallback>(std::move(cb))});
  return id;
}

bool EventLoop::ModifyWatch(int watchId, uint32_t events) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = watches_.find(watchId);
  if (it == watches_.end()) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = static_cast<uint64_t>(watchId);
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, it->second.fd, &ev) != 0) return false;
  it->second.events = events;
  return true;
}

void EventLoop::RemoveWatch(int watchId) {
  std::shared_ptr<IoCallback> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watches_.find(watchId);
    if (it == watches_.end()) return;
    // Fails harmlessly when the fd was already closed (the kernel dropped it then).
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    doomed = std::move(it->second.cb);
    watches_.erase(it);
  }
}

int EventLoop::AddTimer(std::chrono::milliseconds period, Callback cb, bool repeat) {
  if (period.count() < 0) period = std::chrono::milliseconds(0);
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    auto deadline = Clock::now() + period;
    timers_.emplace(id, Timer{deadline, period, repeat, std::make_shared<Callback>(std::move(cb))});
    timerQueue_.emplace(deadline, id);
  }
  // A loop blocked in epoll_wait on another thread must recompute its time-out.
  if (!IsLoopThread()) Wake();
  CallWakeHook();
  return id;
}

void EventLoop::RemoveTimer(int timerId) {
  std::shared_ptr<Callback> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    timerQueue_.erase(TimerKey(it->second.deadline, timerId));
    doomed = std::move(it->second.cb);
    timers_.erase(it);
  }
}

void EventLoop::Post(Callback cb) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(std::move(cb));
  }
  Wake();
  CallWakeHook();
}

bool EventLoop::IsLoopThread() const { return std::this_thread::get_id() == owner_; }

void EventLoop::RunOnce(std::chrono::milliseconds maxWait) {
  long long timeout = std::clamp<long long>(maxWait.count(), 0, INT_MAX);
  if (auto deadline = NextDeadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = std::min(timeout, std::max<long long>(left, 0));
  }
  Dispatch(static_cast<int>(timeout));
}

void EventLoop::Run() {
  while (!quit_.load()) RunOnce(kRunSlice);
  quit_.store(false);
}

void EventLoop::Quit() {
  quit_.store(true);
  Wake();
}

int EventLoop::PollFd() const { return epollFd_; }

std::optional<EventLoop::Clock::time_point> EventLoop::NextDeadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timerQueue_.empty()) return std::nullopt;
  return timerQueue_.begin()->first;
}

void EventLoop::DispatchReady() { Dispatch(0); }

void EventLoop::SetWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  wakeHook_ = std::move(hook);
}

void EventLoop::Dispatch(int timeoutMs) {
  epoll_event events[kMaxEventsPerDispatch];
  int n = ::epoll_wait(epollFd_, events, kMaxEventsPerDispatch, timeoutMs);
  if (n < 0) n = 0;  // EINTR: just look at timers and posts
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) continue;  // drained with the posts
    int id = static_cast<int>(events[i].data.u64);
    std::shared_ptr<IoCallback> cb;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;  // removed by an earlier callback of this batch
      cb = it->second.cb;
    }
    (*cb)(events[i].events);
  }
  DispatchTimers();
  DispatchPosts();
}

void EventLoop::DispatchTimers() {
  const auto now = Clock::now();
  std::vector<int> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timerQueue_.begin(); it != timerQueue_.end() && it->first <= now; ++it)
      due.push_back(it->second);
  }
  for (int id : due) {
    std::shared_ptr<Callback> cb;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = timers_.find(id);
      // Gone, or already fired by a nested dispatch and re-armed.
      if (it == timers_.end() || it->second.deadline > now) continue;
      Timer& timer = it->second;
      timerQueue_.erase(TimerKey(timer.deadline, id));
      cb = timer.cb;
      if (timer.repeat) {
        // Keep the rhythm, but do not fire a burst to catch up after a long stall.
        auto next = timer.deadline + timer.period;
        if (next <= now) next = now + timer.period;
        if (timer.period.count() == 0) next = now + std::chrono::nanoseconds(1);
        timer.deadline = next;
        timerQueue_.emplace(next, id);
      } else {
        timers_.erase(it);
      }
    }
    (*cb)();
  }
}

void EventLoop::DispatchPosts() {
  uint64_t count;
  while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  // Only what was queued before this point runs now; callbacks posted meanwhile wait for the
  // next dispatch (the eventfd is readable again for them). One at a time, so a nested dispatch
  // keeps the order.
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    budget = posts_.size();
  }
  for (; budget > 0; --budget) {
    Callback cb;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posts_.empty()) break;
      cb = std::move(posts_.front());
      posts_.pop_front();
    }
    cb();
  }
}

void EventLoop::Wake() {
  uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventLoop::CallWakeHook() {
  std::lock_guard<std::mutex> lock(hookMutex_);
  if (wakeHook_) wakeHook_();
}

}  // namespace mirelune
