// A main window that goes to the system tray instead of minimising: its icon is there from the
// start, a double click on it hides the window into the tray or brings it back, and "Show" in
// its menu brings it back.
#pragma once

#include <memory>

#include <QMainWindow>

#include "gui/shell/TrayHost.h"

class QMenu;

namespace mirelune {

class CTRAYFrameWnd : public QMainWindow {
  Q_OBJECT

 public:
  // `tray` null: the desktop's system tray.
  explicit CTRAYFrameWnd(std::unique_ptr<TrayHost> tray, QWidget* parent = nullptr);
  ~CTRAYFrameWnd() override;

  TrayHost& Tray() { return *tray_; }
  // "Play" (disabled), "Pause", "Stop", "Show", "Close".
  QMenu* TrayMenu() const { return trayMenu_; }
  QAction* TrayAction(int command) const;

  void OnTrayNotify(TrayHost::Event event);
  // "Show": shows the window again when it is in the tray.
  void OnTrayShow();

 Q_SIGNALS:
  // A player command chosen in the tray menu ("Pause", "Stop").
  void TrayCommand(int command);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void HideToTray();
  void RestoreFromTray();

  std::unique_ptr<TrayHost> tray_;
  QMenu* trayMenu_;
  // The state to come back to: the one the window had before the minimise.
  Qt::WindowStates restoreState_ = Qt::WindowMaximized;
  bool hidePending_ = false;
};

}  // namespace mirelune
