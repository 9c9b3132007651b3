// Receiver of window messages on the window thread. Any thread may Send (synchronous) or Post
// (asynchronous) to it; a worker that is stopped while it sends never deadlocks with the window
// thread that stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/app/Messages.h"

namespace mirelune {

class EventLoop;

// Runs call on the loop's thread and waits until it has finished: a direct call when already on
// that thread, otherwise queued behind the loop's posts. Returns true when call ran to its end.
// Returns false when the call was dropped with the loop, or abandoned because the waiting thread
// is a Worker that is being stopped (before the call started) or joined (at any time) - the
// window thread may be the one stopping or joining it. After an abandon the call either never
// runs or is still running on the loop thread, so it must keep its data in captures it owns,
// never in references to the caller's stack.
bool RunOnLoopAndWait(EventLoop& loop, std::function<void()> call);

// RunOnLoopAndWait returning fn's result; nullopt when the call was dropped or abandoned.
template <class F>
auto CallOnLoop(EventLoop& loop, F fn) -> std::optional<std::invoke_result_t<F&>> {
  using Result = std::invoke_result_t<F&>;
  auto out = std::make_shared<std::optional<Result>>();
  bool ran = RunOnLoopAndWait(loop, [out, fn = std::move(fn)]() mutable { out->emplace(fn()); });
  if (!ran) return std::nullopt;
  return std::move(*out);
}

class MessageTarget {
 public:
  explicit MessageTarget(EventLoop& windowLoop);
  // Destroy targets on the window thread: messages still queued for them are then dropped.
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  // Synchronous: a direct call on the window thread; from another thread the message is queued
  // to the window thread and the caller waits for the handler's result. Returns -1 when the
  // target was gone, the loop dropped the message, or the calling worker was stopped or joined
  // while waiting (the send is then abandoned; see RunOnLoopAndWait). A record passed by address
  // stays the sender's: the handler copies what it needs and, once it has stopped or joined its
  // sender, no longer touches it.
  intptr_t Send(Message m);
  // Asynchronous: queued to the window thread; dropped if the target is gone by then.
  void Post(Message m);

  EventLoop& Loop() const { return loop_; }

 protected:
  virtual intptr_t OnMessage(Message& m) = 0;

 private:
  EventLoop& loop_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace mirelune
