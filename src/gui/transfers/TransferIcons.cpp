/*
 * Paints the small pictures that stand for a transfer's state, its kind and a host's activity. A
 * state number selects a coloured disc with a white glyph, a kind number selects a shared or
 * themed icon, and the row icon sets the two side by side on one transparent pixmap. Host states
 * reuse the state pictures through a mapping of their own. Numbers without a case still give a
 * picture: a blank one for states and hosts, the generic text icon for kinds.
 */
#include "gui/transfers/TransferIcons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/widgets/Icons.h"

namespace mirelune {

namespace {

constexpr int kGlyph = 16;
constexpr int kGap = 2;

enum class Glyph { kNone, kClock, kArrowDown, kPause, kCheck, kCross };

// Glyph strokes are placed as fractions of the side, so they follow kGlyph; the pen widths and the
// disc's inset are fixed pixels. kNone returns before anything is painted, leaving a transparent
// pixmap of full size.
QPixmap GlyphPixmap(Glyph glyph, const QColor& disc) {
  QPixmap pixmap(kGlyph, kGlyph);
  pixmap.fill(Qt::transparent);
  if (glyph == Glyph::kNone) return pixmap;
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = kGlyph;
  p.setPen(QPen(disc.darker(140), 1));
  p.setBrush(disc);
  // Inset by 1 so the 1-pixel outline, centred on the edge, stays inside: it covers 0.5 to 15.5 of
  // 16.
  p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::kClock:
      p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
      p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.7, s * 0.6));
      break;
    case Glyph::kArrowDown: {
      p.drawLine(QPointF(s / 2, s * 0.22), QPointF(s / 2, s * 0.74));
      QPainterPath head;
      head.moveTo(s * 0.28, s * 0.52);
      head.lineTo(s / 2, s * 0.76);
      head.lineTo(s * 0.72, s * 0.52);
      p.drawPath(head);
      break;
    }
    case Glyph::kPause:
      p.drawLine(QPointF(s * 0.38, s * 0.3), QPointF(s * 0.38, s * 0.7));
      p.drawLine(QPointF(s * 0.62, s * 0.3), QPointF(s * 0.62, s * 0.7));
      break;
    case Glyph::kCheck: {
      QPainterPath tick;
      tick.moveTo(s * 0.26, s * 0.52);
      tick.lineTo(s * 0.43, s * 0.7);
      tick.lineTo(s * 0.75, s * 0.3);
      p.drawPath(tick);
      break;
    }
    case Glyph::kCross:
      p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.7, s * 0.7));
      p.drawLine(QPointF(s * 0.7, s * 0.3), QPointF(s * 0.3, s * 0.7));
      break;
    case Glyph::kNone:
      break;
  }
  return pixmap;
}

QPixmap StatePixmap(int stateImage) {
  switch (stateImage) {
    case 1:
      return GlyphPixmap(Glyph::kClock, QColor(0x88, 0x8a, 0x85));
    case 2:
      return GlyphPixmap(Glyph::kArrowDown, QColor(0x4e, 0x9a, 0x06));
    case 3:  // paused
      return GlyphPixmap(Glyph::kPause, QColor(0xc4, 0xa0, 0x00));
    case 4:
      return GlyphPixmap(Glyph::kCheck, QColor(0x34, 0x65, 0xa4));
    case 5:
      return GlyphPixmap(Glyph::kCross, QColor(0xcc, 0x00, 0x00));
    default:
      return GlyphPixmap(Glyph::kNone, QColor());
  }
}

// The images of the kinds: 0 image, 1 audio, 2 video, 7 other search results, 6 web link,
// 5 Gnutella, 8 torrent.
QIcon KindIcon(int kindImage) {
  switch (kindImage) {
    case 0:
      return ThemedIcon("image-x-generic", QStyle::SP_FileIcon);
    case 1:
      return ThemedIcon("audio-x-generic", QStyle::SP_MediaVolume);
    case 2:
      return ThemedIcon("video-x-generic", QStyle::SP_MediaPlay);
    case 5:
      return ThemedIcon("network-workgroup", QStyle::SP_DriveNetIcon);
    case 6:
      return TabIcon(TabGlyph::Web);
    case 8:
      return ThemedIcon("emblem-shared", QStyle::SP_ArrowDown);
    default:
      return ThemedIcon("text-x-generic", QStyle::SP_FileIcon);
  }
}

}  // namespace

// With the present constants this is 34 by 16: 16 + 2 + 16 wide.
QSize TransferRowIconSize() { return QSize(2 * kGlyph + kGap, kGlyph); }

QIcon TransferRowIcon(int kindImage, int stateImage) {
  QPixmap pixmap(TransferRowIconSize());
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.drawPixmap(0, 0, StatePixmap(stateImage));
  p.drawPixmap(kGlyph + kGap, 0, KindIcon(kindImage).pixmap(kGlyph, kGlyph));
  // The painter lets go of the pixmap before the icon takes its copy.
  p.end();
  return QIcon(pixmap);
}

// The host numbers run the other way from the state images: 1 maps to image 2 (arrow) and 2 to
// image 1 (clock), so the status can't be passed straight through.
QIcon HostStatusIcon(int status) {
  switch (status) {
    case 1:
      return QIcon(StatePixmap(2));
    case 2:
      return QIcon(StatePixmap(1));
    default:
      return QIcon(GlyphPixmap(Glyph::kNone, QColor()));
  }
}

}  // namespace mirelune
