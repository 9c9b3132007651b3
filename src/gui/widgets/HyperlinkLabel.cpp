/*
 * Makes a QLabel act as a link whose colour follows two flags. Enter and leave events switch
 * hovered_, a successful Open sets visited_, and each of them then calls Repaint, which writes
 * TextColor into the palette. A left release inside the label runs Open, which hands the address
 * to opener_.
 */
#include "gui/widgets/HyperlinkLabel.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>

namespace mirelune {

HyperlinkLabel::HyperlinkLabel(QWidget* parent)
    : QLabel(parent), opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setCursor(Qt::PointingHandCursor);
  setTextFormat(Qt::PlainText);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  Repaint();
}

void HyperlinkLabel::SetAddress(const QString& address) {
  address_ = address;
  setText(address);
  setToolTip(address);
}

bool HyperlinkLabel::Open() {
  const QUrl url(address_, QUrl::StrictMode);
  // An empty address, one that strict parsing rejects, or an unset opener fails before the call,
  // and visited_ stays as it was.
  if (address_.isEmpty() || !url.isValid() || !opener_ || !opener_(url)) return false;
  visited_ = true;
  Repaint();
  return true;
}

QColor HyperlinkLabel::TextColor() const {
  if (hovered_) return kHover;
  return visited_ ? kVisited : kUnvisited;
}

void HyperlinkLabel::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  Repaint();
  QLabel::enterEvent(event);
}

void HyperlinkLabel::leaveEvent(QEvent* event) {
  hovered_ = false;
  Repaint();
  QLabel::leaveEvent(event);
}

void HyperlinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the label before letting go opens nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Open();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void HyperlinkLabel::Repaint() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, TextColor());
  setPalette(p);
}

}  // namespace mirelune
