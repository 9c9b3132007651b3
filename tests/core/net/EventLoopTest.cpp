// EventLoop: watches on real sockets, timer order, removal from inside callbacks, posts from
// many threads and embedding through PollFd/NextDeadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// A connected pair of non-blocking stream sockets, closed at the end of the test.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd)); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void Send(const std::string& s) const {
    ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(fd[1], s.data(), s.size()));
  }
};

// Runs the loop until pred holds; fails the test instead of hanging.
template <class Pred>
bool RunUntil(EventLoop& loop, Pred pred) {
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    loop.RunOnce(50ms);
  }
  return true;
}

int Once(EventLoop& loop, std::chrono::milliseconds d, EventLoop::Callback cb) {
  return loop.AddTimer(d, std::move(cb), false);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(EventLoopTest, WatchDeliversReadThenWriteAfterModify) {
  EventLoop loop;
  SocketPair pair;
  std::string received;
  std::vector<uint32_t> seen;
  int id = loop.AddWatch(pair.fd[0], EPOLLIN, [&](uint32_t ev) {
    seen.push_back(ev);
    char buf[64];
    ssize_t n;
    while ((n = ::read(pair.fd[0], buf, sizeof buf)) > 0) received.append(buf, n);
  });
  ASSERT_GT(id, 0);
  pair.Send("hello");
  ASSERT_TRUE(RunUntil(loop, [&] { return received == "hello"; }));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0] & EPOLLIN);

  ASSERT_TRUE(loop.ModifyWatch(id, EPOLLOUT));
  seen.clear();
  ASSERT_TRUE(RunUntil(loop, [&] { return !seen.empty(); }));
  EXPECT_TRUE(seen[0] & EPOLLOUT);
  EXPECT_FALSE(seen[0] & EPOLLIN);

  loop.RemoveWatch(id);
  EXPECT_FALSE(loop.ModifyWatch(id, EPOLLIN));
  loop.RemoveWatch(id);  // twice, and unknown ids, are harmless
  loop.RemoveWatch(-1);
}

TEST(EventLoopTest, AddWatchRefusesABadFd) {
  EventLoop loop;
  EXPECT_EQ(-1, loop.AddWatch(-1, EPOLLIN, [](uint32_t) {}));
}

TEST(EventLoopTest, RemovingWatchesInsideCallbacks) {
  EventLoop loop;
  SocketPair a, b, self;
  int calls = 0, selfCalls = 0;
  int idA = 0, idB = 0, idSelf = 0;
  // Both become ready in the same batch; whichever runs first removes the other, whose
  // already collected event must not be delivered.
  idA = loop.AddWatch(a.fd[0], EPOLLIN, [&](uint32_t) {
    ++calls;
    loop.RemoveWatch(idB);
    loop.RemoveWatch(idA);
  });
  idB = loop.AddWatch(b.fd[0], EPOLLIN, [&](uint32_t) {
    ++calls;
    loop.RemoveWatch(idA);
    loop.RemoveWatch(idB);
  });
  // Removes itself; its captures must survive until it returns.
  auto tag = std::make_shared<std::string>("alive");
  idSelf = loop.AddWatch(self.fd[0], EPOLLIN, [&, tag](uint32_t) {
    loop.RemoveWatch(idSelf);
    ++selfCalls;
    EXPECT_EQ("alive", *tag);
  });
  a.Send("x");
  b.Send("x");
  self.Send("x");
  loop.RunOnce(1000ms);
  // Data is still unread, so any surviving watch would fire again.
  loop.RunOnce(0ms);
  loop.RunOnce(0ms);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(1, selfCalls);
}

TEST(EventLoopTest, TimersFireInDeadlineOrder) {
  EventLoop loop;
  std::vector<int> order;
  Once(loop, 30ms, [&] { order.push_back(30); });
  Once(loop, 10ms, [&] { order.push_back(10); });
  Once(loop, 20ms, [&] { order.push_back(20); });
  // Added last but due first; among themselves in the order they were added.
  for (int i = 1; i <= 3; ++i) Once(loop, 0ms, [&order, i] { order.push_back(i); });
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 6; }));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 10, 20, 30}), order);
  EXPECT_FALSE(loop.NextDeadline().has_value());
}

TEST(EventLoopTest, RepeatingTimerStopsWhenRemovedInItsCallback) {
  EventLoop loop;
  int fired = 0;
  int id = 0;
  id = loop.AddTimer(1ms, [&] {
    if (++fired == 3) loop.RemoveTimer(id);
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return fired == 3; }));
  EXPECT_FALSE(loop.NextDeadline().has_value());
  loop.RunOnce(5ms);
  EXPECT_EQ(3, fired);
}

TEST(EventLoopTest, DueTimerRemovedByAnEarlierOneDoesNotFire) {
  EventLoop loop;
  bool laterFired = false;
  int later = 0;
  Once(loop, 1ms, [&] { loop.RemoveTimer(later); });
  later = Once(loop, 2ms, [&] { laterFired = true; });
  // Let both become due, so one dispatch sees them together.
  std::this_thread::sleep_for(10ms);
  loop.DispatchReady();
  EXPECT_FALSE(laterFired);
  EXPECT_FALSE(loop.NextDeadline().has_value());
}

TEST(EventLoopTest, PostsFromManyThreadsRunOnTheLoopThreadInOrder) {
  EventLoop loop;
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::vector<int>> got(kThreads);
  std::atomic<int> offThread{0};
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (loop.IsLoopThread()) ++offThread;
      for (int i = 0; i < kEach; ++i) {
        loop.Post([&, t, i] {
          if (!loop.IsLoopThread()) ++offThread;
          got[t].push_back(i);
          if (++total == kThreads * kEach) loop.Quit();
        });
      }
    });
  }
  EXPECT_TRUE(loop.IsLoopThread());
  loop.Run();
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, offThread.load());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(static_cast<size_t>(kEach), got[t].size());
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(i, got[t][i]) << "thread " << t;
  }
}

TEST(EventLoopTest, QuitFromAnotherThreadEndsRun) {
  EventLoop loop;
  std::thread quitter([&] {
    std::this_thread::sleep_for(20ms);
    loop.Quit();
  });
  loop.Run();  // would block for an hour without the wake-up
  quitter.join();
  // Quit before Run makes it return at once.
  loop.Quit();
  loop.Run();
}

TEST(EventLoopTest, PostsQueuedAtDestructionAreDroppedUnrun) {
  auto guard = std::make_shared<int>(0);
  bool ran = false;
  {
    EventLoop loop;
    loop.Post([&ran, guard] { ran = true; });
    EXPECT_EQ(2, guard.use_count());
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(1, guard.use_count());
}

// The contract the Qt bridge relies on: the poll fd shows queued posts and ready watches, the
// deadline shows timers, and the wake hook reports timers and posts from any thread.
TEST(EventLoopTest, EmbeddingThroughPollFdDeadlineAndWakeHook) {
  EventLoop loop;
  std::atomic<int> wakes{0};
  loop.SetWakeHook([&] { ++wakes; });

  EXPECT_FALSE(Readable(loop.PollFd()));
  std::thread poster([&] { loop.Post([] {}); });
  poster.join();
  EXPECT_EQ(1, wakes.load());
  EXPECT_TRUE(Readable(loop.PollFd()));
  loop.DispatchReady();
  EXPECT_FALSE(Readable(loop.PollFd()));

  SocketPair pair;
  int got = 0;
  loop.AddWatch(pair.fd[0], EPOLLIN, [&](uint32_t) {
    char c;
    got += static_cast<int>(::read(pair.fd[0], &c, 1));
  });
  pair.Send("x");
  EXPECT_TRUE(Readable(loop.PollFd()));
  loop.DispatchReady();
  EXPECT_EQ(1, got);
  EXPECT_FALSE(Readable(loop.PollFd()));

  EXPECT_FALSE(loop.NextDeadline().has_value());
  auto before = EventLoop::Clock::now();
  int timer = loop.AddTimer(1h, [] {});
  EXPECT_EQ(2, wakes.load());
  ASSERT_TRUE(loop.NextDeadline().has_value());
  EXPECT_GE(*loop.NextDeadline(), before + 1h);
  loop.RemoveTimer(timer);
  EXPECT_FALSE(loop.NextDeadline().has_value());

  loop.SetWakeHook(nullptr);
  loop.Post([] {});
  EXPECT_EQ(2, wakes.load());
}

}  // namespace
}  // namespace mirelune
