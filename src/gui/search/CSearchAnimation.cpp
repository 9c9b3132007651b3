/*
 * Draws a wheel of twelve spokes and advances it one step per timer tick while playing, so a full
 * turn takes 1.2 seconds.
 */
#include "gui/search/CSearchAnimation.h"

#include <QPainter>

namespace mirelune {
namespace {

constexpr int kFrames = 12;
constexpr int kFrameMs = 100;

}  // namespace

CSearchAnimation::CSearchAnimation(QWidget* parent) : QWidget(parent) {
  setFixedSize(24, 24);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Wraps from 11 back to 0, keeping the frame within the spokes drawn.
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void CSearchAnimation::Play() { timer_.start(); }

void CSearchAnimation::Stop() { timer_.stop(); }

void CSearchAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < kFrames; ++i) {
    // The spoke of the current frame is darkest; the others fade behind it.
    const int age = (frame_ - i + kFrames) % kFrames;
    QColor color = palette().color(QPalette::WindowText);
    // While playing, age 0 is fully opaque, age 3 gives 0.75 and age 11 about 0.08. When stopped,
    // all spokes share 0.25.
    color.setAlphaF(Playing() ? 1.0 - age / static_cast<double>(kFrames) : 0.25);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -5), QPointF(0, -10));
    p.rotate(360.0 / kFrames);
  }
}

}  // namespace mirelune
