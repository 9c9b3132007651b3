// A tab's frame in the main window's tab area. Closing it only hides it, so the tab keeps its
// state and comes back with the next press of its button. One tab is shown at a time, as a
// whole: a page of a stacked area, never a window of its own, so nothing of a hidden tab (a
// native window included) stays on screen.
#pragma once

#include <QWidget>

namespace mirelune {

class CMyMIDChildWnd : public QWidget {
  Q_OBJECT

 public:
  // The frame takes `view` as its contents.
  CMyMIDChildWnd(const QString& title, QWidget* view, QWidget* parent = nullptr);

  QWidget* widget() const { return view_; }
  // Puts `view` in place of the current contents, which are deleted.
  void SetWidget(QWidget* view);

 Q_SIGNALS:
  // Shown or hidden (the main window updates the tab buttons).
  void VisibilityChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* view_ = nullptr;
};

}  // namespace mirelune
