// Runs the engine's EventLoop inside Qt's event loop on the GUI thread: a socket notifier on the
// loop's epoll fd and a single-shot timer for its next deadline, so every engine handler runs on
// the GUI thread.
#pragma once

#include <atomic>

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace mirelune {

class EventLoop;

class QtEventLoopBridge : public QObject {
  Q_OBJECT

 public:
  // Create on the loop's own thread, which must be the thread of this object.
  explicit QtEventLoopBridge(EventLoop& loop, QObject* parent = nullptr);
  ~QtEventLoopBridge() override;

 private:
  void Dispatch();
  // Points the timer at the loop's next deadline (or stops it when there is none).
  void Rearm();
  // From any thread: schedules one Rearm on this object's thread.
  void RequestRearm();

  EventLoop& loop_;
  QSocketNotifier* notifier_;
  QTimer timer_;
  std::atomic<bool> rearmQueued_{false};
};

}  // namespace mirelune
