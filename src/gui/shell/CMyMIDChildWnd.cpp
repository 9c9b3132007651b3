/*
 * Frames a tab's contents without margins, turns a close request into a hide, and reports showing
 * and hiding through one signal.
 */
#include "gui/shell/CMyMIDChildWnd.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace mirelune {

CMyMIDChildWnd::CMyMIDChildWnd(const QString& title, QWidget* view, QWidget* parent)
    : QWidget(parent) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  SetWidget(view);
}

void CMyMIDChildWnd::SetWidget(QWidget* view) {
  // Without this check, setting the current view again would delete the widget still in use.
  if (view == view_) return;
  QWidget* old = view_;
  view_ = view;
  if (view_ != nullptr) layout()->addWidget(view_);
  delete old;
}

void CMyMIDChildWnd::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void CMyMIDChildWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Q_EMIT VisibilityChanged();
}

void CMyMIDChildWnd::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Q_EMIT VisibilityChanged();
}

}  // namespace mirelune
