#include "gui/shell/CMyMIDChildWnd.h"

#include <QCloseEvent>

namespace mirelune {

CMyMIDChildWnd::CMyMIDChildWnd(const QString& title, QWidget* view, QWidget* parent)
    : QMdiSubWindow(parent) {
  // The tab bar is the way between tabs: the frames need no caption of their own.
  setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
  setWindowTitle(title);
  setWidget(view);
  resize(800, 600);
}

void CMyMIDChildWnd::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

void CMyMIDChildWnd::showEvent(QShowEvent* event) {
  QMdiSubWindow::showEvent(event);
  Q_EMIT VisibilityChanged();
}

void CMyMIDChildWnd::hideEvent(QHideEvent* event) {
  QMdiSubWindow::hideEvent(event);
  Q_EMIT VisibilityChanged();
}

}  // namespace mirelune
