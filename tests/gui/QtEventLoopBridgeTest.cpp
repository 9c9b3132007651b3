// QtEventLoopBridge: with only Qt's event loop running, the engine loop's fd watches, timers and
// posts from other threads are dispatched on the GUI thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QThread>

#include "core/net/EventLoop.h"
#include "gui/shell/QtEventLoopBridge.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// The QApplication comes from the shared environment of GuiTestSupport.cpp.
constexpr int kWaitMs = 10000;

TEST(QtEventLoopBridgeTest, DeliversPipeEventsTimersAndPostsOnTheGuiThread) {
  ASSERT_NE(nullptr, QCoreApplication::instance());
  EventLoop loop;
  QtEventLoopBridge bridge(loop);
  QThread* gui = QCoreApplication::instance()->thread();

  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_NONBLOCK | O_CLOEXEC));
  std::vector<char> got;
  bool pipeOnGui = false;
  int watch = loop.AddWatch(fds[0], EPOLLIN, [&](uint32_t) {
    pipeOnGui = QThread::currentThread() == gui;
    char buf[16];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  });
  ASSERT_GT(watch, 0);
  ASSERT_EQ(3, ::write(fds[1], "abc", 3));
  EXPECT_TRUE(QTest::qWaitFor([&] { return got.size() == 3; }, kWaitMs));
  EXPECT_TRUE(pipeOnGui);

  // A timer added after the bridge armed itself: the wake hook must re-arm the Qt timer.
  std::vector<int> order;
  auto once = [&loop](std::chrono::milliseconds d, EventLoop::Callback cb) {
    loop.AddTimer(d, std::move(cb), false);
  };
  once(40ms, [&] { order.push_back(2); });
  once(5ms, [&] { order.push_back(1); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, kWaitMs));
  EXPECT_EQ((std::vector<int>{1, 2}), order);

  // A timer added from another thread, then a post from another thread.
  std::atomic<bool> timerOnGui{false}, postOnGui{false};
  std::atomic<int> done{0};
  std::thread timerAdder([&] {
    once(5ms, [&] {
      timerOnGui = QThread::currentThread() == gui;
      ++done;
    });
  });
  timerAdder.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done == 1; }, kWaitMs));
  std::thread poster([&] {
    loop.Post([&] {
      postOnGui = QThread::currentThread() == gui;
      ++done;
    });
  });
  poster.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done == 2; }, kWaitMs));
  EXPECT_TRUE(timerOnGui);
  EXPECT_TRUE(postOnGui);

  loop.RemoveWatch(watch);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(QtEventLoopBridgeTest, RepeatingTimerKeepsFiringUntilRemoved) {
  EventLoop loop;
  QtEventLoopBridge bridge(loop);
  int fired = 0;
  int id = 0;
  id = loop.AddTimer(2ms, [&] {
    if (++fired == 5) loop.RemoveTimer(id);
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 5; }, kWaitMs));
  QTest::qWait(20);
  EXPECT_EQ(5, fired);
  EXPECT_FALSE(loop.NextDeadline().has_value());
}

}  // namespace
}  // namespace mirelune
