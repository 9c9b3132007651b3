#include "gui/shell/CTRAYFrameWnd.h"

#include <QMenu>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "gui/shell/CommandIds.h"
#include "gui/shell/SystemTrayHost.h"

namespace mirelune {

namespace {

QAction* AddCommand(QMenu* menu, const QString& text, int command) {
  QAction* action = menu->addAction(text);
  action->setData(command);
  return action;
}

}  // namespace

CTRAYFrameWnd::CTRAYFrameWnd(std::unique_ptr<TrayHost> tray, QWidget* parent)
    : QMainWindow(parent), tray_(std::move(tray)), trayMenu_(new QMenu(this)) {
  if (!tray_) tray_ = std::make_unique<SystemTrayHost>();

  // "Play" plays on from a pause; the main window enables it only then.
  connect(AddCommand(trayMenu_, QStringLiteral("Play"), cmd::kTrayPlay), &QAction::triggered, this,
          [this] { Q_EMIT TrayCommand(cmd::kPlay); });
  connect(AddCommand(trayMenu_, QStringLiteral("Pause"), cmd::kPause), &QAction::triggered, this,
          [this] { Q_EMIT TrayCommand(cmd::kPause); });
  connect(AddCommand(trayMenu_, QStringLiteral("Stop"), cmd::kStop), &QAction::triggered, this,
          [this] { Q_EMIT TrayCommand(cmd::kStop); });
  trayMenu_->addSeparator();
  connect(AddCommand(trayMenu_, QStringLiteral("Show"), cmd::kTrayShow), &QAction::triggered, this,
          &CTRAYFrameWnd::OnTrayShow);
  connect(AddCommand(trayMenu_, QStringLiteral("Close"), cmd::kTrayClose), &QAction::triggered,
          this, &QWidget::close);
  tray_->SetMenu(trayMenu_);
  tray_->SetEventHandler([this](TrayHost::Event event) { OnTrayNotify(event); });
  // The icon is there from the start, so the program can be found and reached in the tray
  // whether or not its window is shown.
  tray_->Show();
}

// The handler captures this window and the menu is its child, so the tray host has to let go of
// both before they are destroyed.
CTRAYFrameWnd::~CTRAYFrameWnd() {
  if (tray_->Visible()) tray_->Hide();
  tray_->SetEventHandler(nullptr);
  tray_->SetMenu(nullptr);
}

QAction* CTRAYFrameWnd::TrayAction(int command) const {
  for (QAction* action : trayMenu_->actions()) {
    if (!action->isSeparator() && action->data().toInt() == command) return action;
  }
  return nullptr;
}

void CTRAYFrameWnd::OnTrayNotify(TrayHost::Event event) {
  if (event != TrayHost::Event::DoubleClick) return;
  // The icon toggles the window: back when it was in the tray, into the tray when shown.
  if (isHidden()) {
    RestoreFromTray();
  } else {
    restoreState_ = windowState() & ~Qt::WindowMinimized;
    HideToTray();
  }
}

void CTRAYFrameWnd::OnTrayShow() {
  if (isHidden()) RestoreFromTray();
}

void CTRAYFrameWnd::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    // A maximised window that is minimised records Maximized here and so returns maximised.
    restoreState_ = static_cast<QWindowStateChangeEvent*>(event)->oldState() & ~Qt::WindowMinimized;
    // Changing the state again from inside its own change notification confuses some window
    // systems: do it as soon as this event is done.
    if (!hidePending_) {
      // A second minimise before the timer fires updates the state but queues no second hide.
      hidePending_ = true;
      QTimer::singleShot(0, this, [this] {
        hidePending_ = false;
        HideToTray();
      });
    }
  }
  QMainWindow::changeEvent(event);
}

void CTRAYFrameWnd::HideToTray() {
  // The window never stays minimised: it either goes to the tray or comes straight back.
  setWindowState(restoreState_);
  // Without a tray to come back from, the window stays.
  if (!tray_->Visible() && !tray_->Show()) return;
  hide();
}

void CTRAYFrameWnd::RestoreFromTray() {
  // Full screen is tested first because a window can carry both flags at once.
  if (restoreState_ & Qt::WindowFullScreen) {
    showFullScreen();
  } else if (restoreState_ & Qt::WindowMaximized) {
    showMaximized();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

}  // namespace mirelune
