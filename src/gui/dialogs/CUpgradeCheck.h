// The main window's upgrade check: runs once on a worker thread (the window never waits for the
// home server), hands the result back to the window thread as a queued call, fills the
// application's upgrade texts and, when a newer version is announced, asks (without blocking)
// whether to open the download page.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "core/tools/UpgradeCheck.h"

class QMessageBox;
class QWidget;

namespace mirelune {

class Worker;
struct UpgradeInfo;

class CUpgradeCheck : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Upgrade Check";

  // `window` parents the question box.
  explicit CUpgradeCheck(QWidget* window);
  // Stops a check still running (its transfer ends early) and waits for its thread.
  ~CUpgradeCheck() override;

  // What the check will ask and where its texts go (`info` may be null). Ignored once started.
  void Configure(UpgradeCheckInput input, UpgradeInfo* info);
  // Starts the check once; nothing happens unless configured.
  void Start();
  // The desktop's "open" for the download page (tests record it instead).
  void SetOpener(std::function<void(const QUrl&)> open) { open_ = std::move(open); }

  bool Finished() const { return finished_; }
  bool HomeServerReachable() const { return reachable_; }
  // The open question box, or null.
  QMessageBox* Question() const { return question_; }

 Q_SIGNALS:
  void Done(bool homeServerReachable);

 private:
  void OnResult(const UpgradeResult& result);

  QWidget* window_;
  std::optional<UpgradeCheckInput> input_;
  UpgradeInfo* info_ = nullptr;
  std::unique_ptr<Worker> worker_;
  std::function<void(const QUrl&)> open_;
  QPointer<QMessageBox> question_;
  bool started_ = false;
  bool finished_ = false;
  bool reachable_ = false;
};

}  // namespace mirelune
