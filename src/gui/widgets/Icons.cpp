/*
 * Draws the program's own icons in code and wraps them as QIcon objects. The icon functions render
 * a glyph at several pixel sizes, so Qt can pick a close match rather than stretch one bitmap.
 * ThemedIcon draws nothing: it asks the desktop's theme first and the style second. A QApplication
 * must exist before these are called, since pixmaps, palette and style depend on it.
 */
#include "gui/widgets/Icons.h"

#include <cmath>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mirelune {

namespace {

QPixmap MoonPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Shapes are placed as fractions of the side, so one drawing serves each size: the corner radius
  // is 3.2 at 16 pixels and 25.6 at 128.
  const qreal s = size;
  QLinearGradient sky(0, 0, 0, s);
  sky.setColorAt(0, QColor(0x2b, 0x3f, 0x7a));
  sky.setColorAt(1, QColor(0x12, 0x1a, 0x3a));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
  // A crescent: a full disc less a shifted disc.
  QPainterPath disc;
  disc.addEllipse(QRectF(s * 0.2, s * 0.18, s * 0.6, s * 0.6));
  QPainterPath bite;
  // The bite's centre is at (0.64, 0.36) and the disc's at (0.5, 0.48), so the crescent is
  // thickest at the lower left.
  bite.addEllipse(QRectF(s * 0.36, s * 0.08, s * 0.56, s * 0.56));
  p.setBrush(QColor(0xf6, 0xe2, 0x8c));
  p.drawPath(disc.subtracted(bite));
  // Two small stars.
  p.setBrush(QColor(0xff, 0xff, 0xff, 200));
  p.drawEllipse(QPointF(s * 0.74, s * 0.72), s * 0.04, s * 0.04);
  p.drawEllipse(QPointF(s * 0.62, s * 0.84), s * 0.025, s * 0.025);
  return pixmap;
}

QPixmap ZoomPixmap(int size, ZoomGlyph glyph) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // The palette is read while drawing, so an icon made before a theme change keeps its old ink.
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  const QRectF lens(s * 0.08, s * 0.08, s * 0.6, s * 0.6);
  // Handle.
  p.setPen(QPen(ink, s * 0.14, Qt::SolidLine, Qt::RoundCap));
  // Drawn before the glass, which then covers the round cap where the handle meets it.
  p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.9, s * 0.9));
  // Glass.
  p.setPen(QPen(ink, s * 0.08));
  p.setBrush(QColor(0xdd, 0xea, 0xf7));
  p.drawEllipse(lens);
  const QPointF c = lens.center();
  // Half the glyph's width: 0.16 each way stays inside the lens, whose radius is 0.3.
  const qreal arm = s * 0.16;
  p.setPen(QPen(ink, s * 0.08, Qt::SolidLine, Qt::RoundCap));
  switch (glyph) {
    case ZoomGlyph::In:
      p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
      p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
      break;
    case ZoomGlyph::Out:
      p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
      break;
    case ZoomGlyph::ActualSize: {
      QFont font = p.font();
      // At 16 pixels 6.72 is cut to 6 and at 24 it is 10; at 32 the smaller factor gives 9, to
      // leave room for the longer text.
      font.setPixelSize(qMax(6, static_cast<int>(s * (size >= 32 ? 0.3 : 0.42))));
      font.setBold(true);
      p.setFont(font);
      p.setPen(ink);
      // Small sizes have room for the "1" alone.
      p.drawText(lens, Qt::AlignCenter, size >= 32 ? QStringLiteral("1:1") : QStringLiteral("1"));
      break;
    }
    case ZoomGlyph::FitWindow: {
      p.setPen(QPen(ink, s * 0.05));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(c.x() - arm, c.y() - arm * 0.75, arm * 2, arm * 1.5));
      break;
    }
  }
  return pixmap;
}

QPixmap TabPixmap(int size, TabGlyph glyph) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const QColor outline(0x2e, 0x34, 0x36);
  switch (glyph) {
    case TabGlyph::Cinema: {
      // A strip of film with a play mark.
      const QRectF strip(s * 0.06, s * 0.16, s * 0.88, s * 0.68);
      p.setPen(QPen(outline, s * 0.04));
      p.setBrush(QColor(0x3a, 0x3f, 0x44));
      p.drawRoundedRect(strip, s * 0.06, s * 0.06);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xee, 0xee, 0xec));
      for (int i = 0; i < 5; ++i) {
        // The holes start at 0.13, 0.29, 0.45, 0.61 and 0.77; the last ends at 0.85, inside the
        // strip's right edge at 0.94.
        const qreal x = s * (0.13 + i * 0.16);
        p.drawRect(QRectF(x, s * 0.2, s * 0.08, s * 0.06));
        p.drawRect(QRectF(x, s * 0.74, s * 0.08, s * 0.06));
      }
      QPolygonF play;
      play << QPointF(s * 0.4, s * 0.33) << QPointF(s * 0.66, s * 0.5)
           << QPointF(s * 0.4, s * 0.67);
      p.setBrush(QColor(0xf5, 0xc2, 0x11));
      p.drawPolygon(play);
      break;
    }
    case TabGlyph::Web: {
      // A globe.
      const QRectF globe(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
      // Centring the gradient up and left of the middle puts the highlight there and makes the
      // disc look round.
      QRadialGradient sea(globe.center() - QPointF(s * 0.12, s * 0.12), s * 0.6);
      sea.setColorAt(0, QColor(0x7c, 0xb8, 0xf0));
      sea.setColorAt(1, QColor(0x1f, 0x5f, 0xb0));
      p.setPen(QPen(QColor(0x1a, 0x4a, 0x8a), s * 0.04));
      p.setBrush(sea);
      p.drawEllipse(globe);
      // With the sea brush still set, the meridian ellipse below would be filled as well.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(255, 255, 255, 200), s * 0.035));
      p.drawEllipse(QRectF(s * 0.3, s * 0.08, s * 0.4, s * 0.84));
      p.drawLine(QPointF(s * 0.5, s * 0.08), QPointF(s * 0.5, s * 0.92));
      p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
      p.drawLine(QPointF(s * 0.16, s * 0.3), QPointF(s * 0.84, s * 0.3));
      p.drawLine(QPointF(s * 0.16, s * 0.7), QPointF(s * 0.84, s * 0.7));
      break;
    }
    case TabGlyph::Option: {
      // A gear.
      const QPointF c(s * 0.5, s * 0.5);
      QPainterPath gear;
      const int teeth = 8;
      // Sixteen slices of 22.5 degrees, even ones at the tooth radius and odd ones at the gap
      // radius. Slice 0 runs from -11.25 to 11.25 degrees and slice 1 starts at that same angle,
      // so the line joining them is the straight side of a tooth.
      for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? s * 0.46 : s * 0.34;
        const QPointF p0(c.x() + r * std::cos(a0), c.y() + r * std::sin(a0));
        const QPointF p1(c.x() + r * std::cos(a1), c.y() + r * std::sin(a1));
        if (i == 0)
          gear.moveTo(p0);
        else
          gear.lineTo(p0);
        gear.lineTo(p1);
      }
      gear.closeSubpath();
      QPainterPath hole;
      hole.addEllipse(c, s * 0.14, s * 0.14);
      QLinearGradient metal(0, 0, 0, s);
      metal.setColorAt(0, QColor(0xba, 0xbd, 0xb6));
      metal.setColorAt(1, QColor(0x72, 0x78, 0x7a));
      p.setPen(QPen(outline, s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(metal);
      // Subtracting the hole, rather than painting over it, leaves the background visible through
      // the gear.
      p.drawPath(gear.subtracted(hole));
      break;
    }
    case TabGlyph::TellFriend: {
      // An envelope.
      const QRectF env(s * 0.06, s * 0.2, s * 0.88, s * 0.6);
      p.setPen(
          QPen(QColor(0x8f, 0x59, 0x02), s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(QColor(0xfc, 0xe9, 0x4f));
      p.drawRoundedRect(env, s * 0.04, s * 0.04);
      QPolygonF flap;
      // The flap's tip falls at 0.2 + 0.6 * 0.58 = 0.548, just below the envelope's middle at 0.5.
      flap << env.topLeft() << QPointF(env.center().x(), env.top() + env.height() * 0.58)
           << env.topRight();
      p.setBrush(QColor(0xed, 0xd4, 0x00));
      p.drawPolygon(flap);
      break;
    }
  }
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  // Built on the first call and shared from then on; its colours are fixed, so it never needs
  // redrawing. ZoomIcon and TabIcon draw anew on each call.
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 24, 32, 48, 64, 128}) made.addPixmap(MoonPixmap(size));
    return made;
  }();
  return icon;
}

QIcon ZoomIcon(ZoomGlyph glyph) {
  QIcon icon;
  for (int size : {16, 22, 24, 32}) icon.addPixmap(ZoomPixmap(size, glyph));
  return icon;
}

QIcon TabIcon(TabGlyph glyph) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(TabPixmap(size, glyph));
  return icon;
}

QIcon ThemedIcon(const char* themeName, QStyle::StandardPixmap fallback) {
  QIcon themed = QIcon::fromTheme(QString::fromLatin1(themeName));
  // A theme that lacks the name gives a null icon, which would show as a blank, so the style's
  // standard image takes its place.
  if (!themed.isNull()) return themed;
  return QApplication::style()->standardIcon(fallback);
}

}  // namespace mirelune
