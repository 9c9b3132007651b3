// MessageTarget: sent and posted messages between workers and the window thread, and the stop
// and shutdown paths that must neither deadlock nor call a dead target.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/common/Worker.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// Records what it receives; the reply comes from a per-test function.
class RecordingTarget : public MessageTarget {
 public:
  using MessageTarget::MessageTarget;
  std::function<intptr_t(Message&)> reply;
  std::shared_ptr<std::vector<Message>> got = std::make_shared<std::vector<Message>>();
  int offLoopThread = 0;

 protected:
  intptr_t OnMessage(Message& m) override {
    if (!Loop().IsLoopThread()) ++offLoopThread;
    got->push_back(m);
    return reply ? reply(m) : 0;
  }
};

template <class Pred>
bool RunUntil(EventLoop& loop, Pred pred) {
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    loop.RunOnce(20ms);
  }
  return true;
}

// Lets a test wait until another thread has completely left EventLoop::Post: the wake hook
// runs at the end of Post, and clearing the hook waits for a running hook call to return.
class PostWatch {
 public:
  explicit PostWatch(EventLoop& loop) : loop_(loop) {
    loop_.SetWakeHook([this] { ++posts_; });
  }
  ~PostWatch() {
    if (!cleared_) loop_.SetWakeHook(nullptr);
  }
  bool WaitForPosts(int n) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (posts_.load() < n) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    loop_.SetWakeHook(nullptr);
    cleared_ = true;
    return true;
  }

 private:
  EventLoop& loop_;
  std::atomic<int> posts_{0};
  bool cleared_ = false;
};

TEST(MessageTargetTest, SendOnTheLoopThreadIsDirectPostIsQueued) {
  EventLoop loop;
  RecordingTarget target(loop);
  target.reply = [](Message& m) { return static_cast<intptr_t>(m.Number() * 2); };
  EXPECT_EQ(6, target.Send(MakeSearchChecked(3)));
  ASSERT_EQ(1u, target.got->size());

  target.Post(MakeSearchStatus("first"));
  target.Post(MakeSearchStatus("second"));
  EXPECT_EQ(1u, target.got->size());
  loop.DispatchReady();
  ASSERT_EQ(3u, target.got->size());
  EXPECT_EQ("first", (*target.got)[1].Text());
  EXPECT_EQ("second", (*target.got)[2].Text());
}

TEST(MessageTargetTest, SendFromAWorkerRunsOnTheLoopAndReturnsTheResult) {
  EventLoop loop;
  RecordingTarget target(loop);
  target.reply = [](Message& m) -> intptr_t {
    if (m.id == MessageId::WM_PLAYER_ADVANCE) {
      auto& a = *m.Triple();
      return a[kAdvanceKind] * 100 + a[kAdvanceDirection] * 10 + a[kAdvanceIndex];
    }
    return static_cast<intptr_t>(m.Text().size()) + m.JobNumber();
  };
  std::vector<intptr_t> results;
  Worker w("sender", [&](Worker&) {
    std::string text = "42 kBytes(10%)";
    results.push_back(target.Send(MakeDownloadStatus(0x10005, text)));
    text.assign("changed after the send");  // the message carried its own copy
    std::array<int, 3> advance = {2, 1, 7};
    results.push_back(target.Send(MakePlayerAdvance(&advance)));
  });
  w.Start();
  ASSERT_TRUE(RunUntil(loop, [&] { return !w.Running(); }));
  w.Join();
  EXPECT_EQ((std::vector<intptr_t>{14 + 5, 217}), results);
  EXPECT_EQ(0, target.offLoopThread);
  EXPECT_EQ("42 kBytes(10%)", (*target.got)[0].Text());
}

TEST(MessageTargetTest, CallOnLoopReturnsAValueToAPlainThread) {
  EventLoop loop;
  std::optional<std::string> got;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    got = CallOnLoop(loop, [&loop] { return std::string(loop.IsLoopThread() ? "loop" : "other"); });
    returned = true;
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return returned.load(); }));
  caller.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ("loop", *got);
}

// The window thread stops and joins a worker while that worker waits to send to it: the send is
// abandoned instead of both threads waiting for each other.
TEST(MessageTargetTest, StoppingAndJoiningASenderAbandonsItsPendingSend) {
  EventLoop loop;
  RecordingTarget target(loop);
  std::vector<intptr_t> results;
  bool joined = false;
  std::unique_ptr<Worker> worker;
  target.reply = [&](Message&) -> intptr_t {
    // Queued ahead of the worker's next send.
    loop.Post([&] {
      worker->RequestStop();
      worker->Join();
      joined = true;
    });
    return 1;
  };
  worker = std::make_unique<Worker>("job", [&](Worker&) {
    results.push_back(target.Send(MakeDownloadStatus(1, "start...")));
    results.push_back(target.Send(MakeDownloadStatus(1, "1%")));
  });
  worker->Start();
  ASSERT_TRUE(RunUntil(loop, [&] { return joined; }));
  loop.RunOnce(0ms);  // the abandoned send's task, if still queued, must not call the target
  EXPECT_EQ((std::vector<intptr_t>{1, -1}), results);
  ASSERT_EQ(1u, target.got->size());
  EXPECT_EQ("start...", (*target.got)[0].Text());
}

// A handler that releases the very worker that sent its message ("done" from a job).
TEST(MessageTargetTest, HandlerMayJoinItsOwnSender) {
  EventLoop loop;
  RecordingTarget target(loop);
  std::unique_ptr<Worker> worker;
  std::atomic<intptr_t> sent{0};
  bool handled = false;
  target.reply = [&](Message&) -> intptr_t {
    worker->RequestStop();
    worker->Join();
    handled = true;
    return 5;
  };
  worker = std::make_unique<Worker>(
      "job", [&](Worker&) { sent = target.Send(MakeDownloadState(3, "done")); });
  worker->Start();
  ASSERT_TRUE(RunUntil(loop, [&] { return handled; }));
  EXPECT_EQ(-1, sent.load());
}

// Once the handler has begun, a stop request alone does not abandon the send: the sender waits,
// so a record it lent stays valid for the whole handler.
TEST(MessageTargetTest, StopDuringTheHandlerStillWaitsForIt) {
  EventLoop loop;
  RecordingTarget target(loop);
  std::unique_ptr<Worker> worker;
  std::atomic<intptr_t> sent{0};
  target.reply = [&](Message& m) -> intptr_t {
    worker->RequestStop();
    std::this_thread::sleep_for(20ms);  // give an early return a chance to show
    return (*m.Triple())[kAdvanceIndex];
  };
  worker = std::make_unique<Worker>("player", [&](Worker&) {
    std::array<int, 3> advance = {1, 0, 9};
    sent = target.Send(MakePlayerAdvance(&advance));
  });
  worker->Start();
  ASSERT_TRUE(RunUntil(loop, [&] { return !worker->Running(); }));
  worker->Join();
  EXPECT_EQ(9, sent.load());
}

TEST(MessageTargetTest, AStoppedWorkerDoesNotSendAtAll) {
  EventLoop loop;
  RecordingTarget target(loop);
  std::atomic<intptr_t> sent{0};
  Worker w("late", [&](Worker&) { sent = target.Send(MakeDownloadState(1, "false")); });
  w.RequestStop();
  w.Start();
  w.Join();
  loop.DispatchReady();
  EXPECT_EQ(-1, sent.load());
  EXPECT_TRUE(target.got->empty());
}

TEST(MessageTargetTest, DestroyedTargetIsNotCalledByQueuedMessages) {
  EventLoop loop;
  auto target = std::make_unique<RecordingTarget>(loop);
  RecordingTarget* raw = target.get();
  auto got = target->got;
  target->Post(MakeDownloadHosts(1, 4));
  loop.DispatchReady();
  ASSERT_EQ(1u, got->size());

  std::atomic<intptr_t> sent{0};
  PostWatch watch(loop);
  Worker w("sender", [&sent, raw](Worker&) { sent = raw->Send(MakeDownloadHosts(1, 5)); });
  w.Start();
  ASSERT_TRUE(watch.WaitForPosts(1));  // the send is queued; now the target goes away
  target->Post(MakeDownloadHosts(1, 6));
  target.reset();
  ASSERT_TRUE(RunUntil(loop, [&] { return !w.Running(); }));
  w.Join();
  EXPECT_EQ(-1, sent.load());
  ASSERT_EQ(1u, got->size());
  EXPECT_EQ(4, (*got)[0].Number());
}

TEST(MessageTargetTest, LoopDestroyedWithAQueuedSendReleasesTheSender) {
  auto loop = std::make_unique<EventLoop>();
  auto target = std::make_unique<RecordingTarget>(*loop);
  RecordingTarget* raw = target.get();
  std::atomic<intptr_t> sent{0};
  PostWatch watch(*loop);
  std::thread plain([&sent, raw] { sent = raw->Send(MakeSearchStatus("Done.")); });
  ASSERT_TRUE(watch.WaitForPosts(1));
  target.reset();
  loop.reset();
  plain.join();  // would hang if the dropped send never released its sender
  EXPECT_EQ(-1, sent.load());
}

}  // namespace
}  // namespace mirelune
