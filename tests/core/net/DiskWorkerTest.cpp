// The disk worker: jobs off the loop's thread in order, results back on it, Settle for an owner
// that goes away, and what a worker destroyed with jobs queued does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// Runs the loop until pred holds (at most a few seconds).
template <typename Pred>
bool RunUntil(EventLoop& loop, Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) loop.RunOnce(10ms);
  return pred();
}

// A job that holds the worker until released, so the jobs behind it stay queued.
DiskWorker::Work Held(std::shared_future<void> release) {
  return [release] {
    release.wait();
    return DiskWorker::Done{};
  };
}

TEST(DiskWorkerTest, JobsRunInOrderOffTheLoopAndTheirResultsComeBackOnIt) {
  EventLoop loop;
  DiskWorker disk(loop);
  const std::thread::id loopThread = std::this_thread::get_id();
  std::vector<int> worked;  // written on the worker only, read once every result is back
  std::vector<int> results;
  bool allOnLoop = true;
  bool allOffLoop = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(disk.Submit([&, i] {
      allOffLoop = allOffLoop && std::this_thread::get_id() != loopThread;
      worked.push_back(i);
      return [&, i] {
        allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
        results.push_back(i);
      };
    }),
              0u);
  }
  ASSERT_TRUE(RunUntil(loop, [&] { return results.size() == 3; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), worked);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), results);
  EXPECT_TRUE(allOffLoop);
  EXPECT_TRUE(allOnLoop);
  EXPECT_EQ(0u, disk.Busy());
}

TEST(DiskWorkerTest, SettleWaitsForTheWorkAndRunsItsResultOnce) {
  EventLoop loop;
  DiskWorker disk(loop);
  std::promise<void> go;
  disk.Submit(Held(go.get_future().share()));
  int ran = 0;
  const uint64_t id = disk.Submit([&] { return [&] { ++ran; }; });
  EXPECT_EQ(2u, disk.Busy());
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    go.set_value();
  });
  disk.Settle(id);  // waits behind the held job
  release.join();
  EXPECT_EQ(1, ran);
  // The posted result finds it settled; settling again or an unknown id does nothing.
  for (int i = 0; i < 5; ++i) loop.RunOnce(5ms);
  disk.Settle(id);
  disk.Settle(0);
  EXPECT_EQ(1, ran);
}

TEST(DiskWorkerTest, ADestroyedWorkerFinishesItsQueuedWorkAndDropsTheResults) {
  EventLoop loop;
  int worked = 0;
  int results = 0;
  {
    DiskWorker disk(loop);
    std::promise<void> go;
    disk.Submit(Held(go.get_future().share()));
    for (int i = 0; i < 2; ++i) {
      disk.Submit([&] {
        ++worked;
        return [&] { ++results; };
      });
    }
    go.set_value();
  }
  EXPECT_EQ(2, worked);
  for (int i = 0; i < 5; ++i) loop.RunOnce(5ms);
  EXPECT_EQ(0, results);
}

TEST(DiskWorkerTest, WithoutAWorkerTheJobAndItsResultRunAtOnce) {
  int step = 0;
  EXPECT_EQ(0u, DiskWorker::Run(nullptr, [&] {
              step = 1;
              return [&] { step = 2; };
            }));
  EXPECT_EQ(2, step);
}

}  // namespace
}  // namespace mirelune
