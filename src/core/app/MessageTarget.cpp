#include "core/app/MessageTarget.h"

#include <condition_variable>
#include <mutex>

#include "core/common/Worker.h"
#include "core/net/EventLoop.h"

namespace mirelune {
namespace {

// State shared by the waiting caller and the queued task. The loop thread writes only here (and
// into whatever the call owns), never into the caller's stack.
struct PendingCall {
  std::shared_ptr<WaitSlot> slot;  // guards the flags below
  std::function<void()> call;
  bool started = false;
  bool finished = false;
  bool ran = false;
  bool abandoned = false;
};

// Held only by the queued task. Destroying it unrun (the loop dropped its queue) releases the
// waiter, so no caller waits forever for a loop that is gone.
class CallTicket {
 public:
  explicit CallTicket(std::shared_ptr<PendingCall> pending) : p_(std::move(pending)) {}
  ~CallTicket() { Finish(false); }
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;

  void Run() {
    {
      std::lock_guard<std::mutex> lock(p_->slot->m);
      if (p_->abandoned || p_->finished) return;
      p_->started = true;
    }
    p_->call();
    Finish(true);
  }

 private:
  void Finish(bool ran) {
    {
      std::lock_guard<std::mutex> lock(p_->slot->m);
      if (p_->finished) return;
      p_->finished = true;
      p_->ran = ran;
    }
    p_->slot->cv.notify_all();
  }

  std::shared_ptr<PendingCall> p_;
};

// A worker gives up waiting when it is being joined (whoever joins it would otherwise wait for
// this call forever) or when it is stopped before its call began. Once the handler runs, a mere
// stop request waits for it, so records the caller lent are not freed under the handler.
bool MustAbandon(const Worker& self, bool started) {
  return self.Joining() || (self.StopRequested() && !started);
}

}  // namespace

bool RunOnLoopAndWait(EventLoop& loop, std::function<void()> call) {
  if (loop.IsLoopThread()) {
    call();
    return true;
  }
  Worker* self = Worker::Current();
  if (self != nullptr && MustAbandon(*self, false)) return false;

  auto pending = std::make_shared<PendingCall>();
  pending->slot = self != nullptr ? self->Slot() : std::make_shared<WaitSlot>();
  pending->call = std::move(call);
  auto ticket = std::make_shared<CallTicket>(pending);
  loop.Post([ticket] { ticket->Run(); });
  ticket.reset();  // the queued task must hold the only reference

  WaitSlot& slot = *pending->slot;
  std::unique_lock<std::mutex> lock(slot.m);
  slot.cv.wait(lock, [&] {
    return pending->finished || (self != nullptr && MustAbandon(*self, pending->started));
  });
  if (pending->finished) return pending->ran;
  pending->abandoned = true;
  return false;
}

MessageTarget::MessageTarget(EventLoop& windowLoop)
    : loop_(windowLoop), alive_(std::make_shared<std::atomic<bool>>(true)) {}

MessageTarget::~MessageTarget() { alive_->store(false); }

intptr_t MessageTarget::Send(Message m) {
  if (loop_.IsLoopThread()) return OnMessage(m);
  // The message and the result live in the shared box, which the queued task owns too.
  struct Box {
    Message message;
    intptr_t result = -1;
  };
  auto box = std::make_shared<Box>(Box{std::move(m), -1});
  bool ran = RunOnLoopAndWait(loop_, [this, alive = alive_, box] {
    if (alive->load()) box->result = OnMessage(box->message);
  });
  return ran ? box->result : -1;
}

void MessageTarget::Post(Message m) {
  loop_.Post([this, alive = alive_, msg = std::move(m)]() mutable {
    if (alive->load()) OnMessage(msg);
  });
}

}  // namespace mirelune
