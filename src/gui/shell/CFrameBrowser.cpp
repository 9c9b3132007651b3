/*
 * Wraps a view in the "Browser" frame, which stays open when asked to close.
 */
#include "gui/shell/CFrameBrowser.h"

#include <QCloseEvent>

namespace mirelune {

CFrameBrowser::CFrameBrowser(QWidget* view, QWidget* parent)
    : CMyMIDChildWnd(QStringLiteral("Browser"), view, parent) {}

void CFrameBrowser::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace mirelune
