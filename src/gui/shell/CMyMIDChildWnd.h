// A tab's child frame in the main window's MDI area. Closing it only hides it, so the tab keeps
// its state and comes back with the next press of its button.
#pragma once

#include <QMdiSubWindow>

namespace mirelune {

class CMyMIDChildWnd : public QMdiSubWindow {
  Q_OBJECT

 public:
  // The frame takes `view` as its contents.
  CMyMIDChildWnd(const QString& title, QWidget* view, QWidget* parent = nullptr);

 Q_SIGNALS:
  // Shown or hidden (the main window updates the tab buttons).
  void VisibilityChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

}  // namespace mirelune
