/*
 * Runs one check from Start through a worker thread to OnResult, which works on the window thread.
 * The worker gets its own copy of the input and touches this object just to queue the result.
 * Configure must come before Start, and started_ is not cleared again, so a second Start does
 * nothing.
 */
#include "gui/dialogs/CUpgradeCheck.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include "core/app/AppCore.h"
#include "core/common/Trace.h"
#include "core/common/Worker.h"

namespace mirelune {

CUpgradeCheck::CUpgradeCheck(QWidget* window)
    : QObject(window),
      window_(window),
      open_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

CUpgradeCheck::~CUpgradeCheck() {
  // Joined before QObject's destructor drops a result still queued for this object.
  if (worker_) {
    worker_->RequestStop();
    worker_.reset();
  }
}

void CUpgradeCheck::Configure(UpgradeCheckInput input, UpgradeInfo* info) {
  if (started_) return;
  input_ = std::move(input);
  info_ = info;
}

void CUpgradeCheck::Start() {
  if (started_ || !input_) return;
  started_ = true;
  if (input_->homeServer.empty()) {
    // Nothing to ask: not reached, and no thread for it.
    OnResult(UpgradeResult{});
    return;
  }
  Trace("upgrade check: asking %s", input_->homeServer.c_str());
  worker_ = std::make_unique<Worker>("upgrade check", [this, input = *input_](Worker& self) {
    UpgradeResult result = CheckUpgrade(input, true);
    // A check told to stop queues no result, as the destructor is then waiting for this thread.
    if (self.StopRequested()) return;
    QMetaObject::invokeMethod(
        this, [this, result] { OnResult(result); }, Qt::QueuedConnection);
  });
  worker_->Start();
}

void CUpgradeCheck::OnResult(const UpgradeResult& result) {
  // The result is the thread's last act, so this wait is short; without a home server there is no
  // worker to join.
  if (worker_) worker_->Join();
  finished_ = true;
  reachable_ = result.homeServerReachable;
  // The texts are filled in before Done goes out, so its receivers find them ready.
  if (info_ != nullptr) ApplyUpgradeResult(result, *info_);
  Trace("upgrade check: home server %s, version \"%s\"", reachable_ ? "reached" : "not reached",
        result.announced.version.c_str());
  Q_EMIT Done(reachable_);
  if (!result.newerVersion) return;

  const QString address = QString::fromStdString(UpgradeDownloadAddress(input_->homeServer));
  auto* box =
      new QMessageBox(QMessageBox::Question, QString::fromLatin1(kTitle),
                      QString::fromStdString(UpgradeQuestionText(result.announced.features)),
                      QMessageBox::Yes | QMessageBox::No, window_);
  // The features come from the server: shown as they are, never as markup.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, address] {
    // Any other way of closing the box, Escape included, opens nothing.
    if (box->clickedButton() == box->button(QMessageBox::Yes) && open_) open_(QUrl(address));
  });
  question_ = box;
  // Nothing waits for the answer.
  box->open();
}

}  // namespace mirelune
