/*
 * Builds a 1024 by 768 window around a centred label and emits Shown the first time the window
 * appears.
 */
#include "gui/CMainFrame.h"

#include <QLabel>

#include "core/common/Trace.h"

namespace mirelune {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Mirelune"));
  setAttribute(Qt::WA_QuitOnClose, true);
  auto* placeholder = new QLabel(QStringLiteral("Mirelune"), this);
  placeholder->setAlignment(Qt::AlignCenter);
  setCentralWidget(placeholder);
  resize(1024, 768);
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A show event comes again after each hide, so the flag limits Shown to one emission.
  if (!shownOnce_) {
    shownOnce_ = true;
    Trace("CMainFrame shown");
    Q_EMIT Shown();
  }
}

}  // namespace mirelune
