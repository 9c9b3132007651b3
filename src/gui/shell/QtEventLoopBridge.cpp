#include "gui/shell/QtEventLoopBridge.h"

#include <algorithm>
#include <chrono>

#include <QSocketNotifier>

#include "core/net/EventLoop.h"

namespace mirelune {

QtEventLoopBridge::QtEventLoopBridge(EventLoop& loop, QObject* parent)
    : QObject(parent),
      loop_(loop),
      notifier_(new QSocketNotifier(loop.PollFd(), QSocketNotifier::Read, this)) {
  timer_.setSingleShot(true);
  // A coarse timer may fire a little early; that only costs an empty dispatch and a re-arm.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &QtEventLoopBridge::Dispatch);
  connect(notifier_, &QSocketNotifier::activated, this, &QtEventLoopBridge::Dispatch);
  // Timers added and posts queued from now on (from any thread) re-arm through the hook.
  loop_.SetWakeHook([this] { RequestRearm(); });
  Rearm();
}

QtEventLoopBridge::~QtEventLoopBridge() {
  // After this returns the hook is neither running nor called again; a re-arm already queued
  // for this object is discarded by Qt together with the object.
  loop_.SetWakeHook(nullptr);
}

void QtEventLoopBridge::Dispatch() {
  loop_.DispatchReady();
  Rearm();
}

void QtEventLoopBridge::Rearm() {
  auto deadline = loop_.NextDeadline();
  if (!deadline) {
    timer_.stop();
    return;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - EventLoop::Clock::now());
  timer_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
}

void QtEventLoopBridge::RequestRearm() {
  // Coalesced: one queued re-arm covers any number of wake-ups before it runs.
  if (rearmQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rearmQueued_.store(false);
        Rearm();
      },
      Qt::QueuedConnection);
}

}  // namespace mirelune
