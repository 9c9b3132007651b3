// Worker: cooperative pause and stop, interruptible sleep, Current() and the thread name.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/common/Worker.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// Polls pred for up to ten seconds; tests fail instead of hanging.
template <class Pred>
bool WaitFor(Pred pred) {
  // The steady clock keeps the limit independent of changes to the system time. The predicate is
  // tested before the limit, so a condition that already holds returns at once.
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerTest, PausePointHoldsWhilePausedAndReleasesOnResume) {
  std::atomic<int> stage{0};
  Worker w("pauser", [&](Worker& self) {
    stage = 1;
    if (self.PausePoint()) stage = 2;
  });
  w.Pause();  // started paused
  w.Start();
  ASSERT_TRUE(WaitFor([&] { return stage == 1; }));
  // Time for a worker that wrongly ran through the pause to reach stage 2.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(1, stage.load());
  EXPECT_TRUE(w.Running());
  w.Resume();
  ASSERT_TRUE(WaitFor([&] { return stage == 2; }));
  w.Join();
  EXPECT_FALSE(w.Running());
}

// The stop may arrive before or after the body reaches PausePoint; both must give false. A result
// still at -1 would mean the body never got that far.
TEST(WorkerTest, StopReleasesAPausedWorkerWithFalse) {
  std::atomic<int> result{-1};
  Worker w("stopper", [&](Worker& self) { result = self.PausePoint() ? 1 : 0; });
  w.Pause();
  w.Start();
  w.RequestStop();
  w.Join();
  EXPECT_EQ(0, result.load());
  EXPECT_TRUE(w.StopRequested());
}

TEST(WorkerTest, StopInterruptsALongSleep) {
  std::atomic<bool> entered{false};
  std::atomic<int> result{-1};
  Worker w("sleeper", [&](Worker& self) {
    entered = true;
    result = self.Sleep(std::chrono::hours(1)) ? 1 : 0;
  });
  w.Start();
  // The flag is set just before Sleep, so the stop can fall shortly before the wait or during it,
  // and both must end it early.
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  w.RequestStop();
  w.Join();  // would take an hour without the interruption
  EXPECT_EQ(0, result.load());
}

TEST(WorkerTest, SleepDoesNotEndWhilePaused) {
  std::atomic<int> result{-1};
  Worker w("napper", [&](Worker& self) { result = self.Sleep(1ms) ? 1 : 0; });
  w.Pause();
  w.Start();
  // The 1 ms sleep is long over by now, so only the pause can be holding the result at -1.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(-1, result.load());
  w.Resume();
  ASSERT_TRUE(WaitFor([&] { return result != -1; }));
  EXPECT_EQ(1, result.load());
}

TEST(WorkerTest, CurrentAndThreadName) {
  EXPECT_EQ(nullptr, Worker::Current());
  // Plain variables are enough here, because they are read only after Join.
  Worker* seen = nullptr;
  std::string name;
  Worker w("a-rather-long-worker-name", [&](Worker&) {
    seen = Worker::Current();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  w.Start();
  w.Join();
  EXPECT_EQ(&w, seen);
  EXPECT_EQ("a-rather-long-w", name);  // the kernel keeps 15 bytes
  EXPECT_EQ(nullptr, Worker::Current());
}

TEST(WorkerTest, DestructorStopsAndJoinsALoopingBody) {
  // Declared outside the block, so the counter outlives the worker that refers to it.
  std::atomic<int> rounds{0};
  {
    Worker w("looper", [&](Worker& self) {
      while (self.Sleep(1ms)) ++rounds;
    });
    w.Start();
    ASSERT_TRUE(WaitFor([&] { return rounds > 2; }));
  }  // must return, not hang
  // A thread that survived the destructor would still raise the count within these 5 ms, about one
  // round per millisecond.
  int after = rounds.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(after, rounds.load());
}

TEST(WorkerTest, StartAfterJoinRunsAgainWithStopCleared) {
  int runs = 0;
  // Starts as true, so the final false must have been written by the body.
  bool stopSeen = true;
  Worker w("again", [&](Worker& self) {
    ++runs;
    stopSeen = self.StopRequested();
  });
  w.Start();
  w.Join();
  // Leaves a stop request on a worker that is not running; the second Start has to clear it, or
  // the body would see it.
  w.RequestStop();
  w.Start();
  w.Join();
  EXPECT_EQ(2, runs);
  EXPECT_FALSE(stopSeen);
}

}  // namespace
}  // namespace mirelune
