/*
 * Cuts a cell's text to its column before Qt paints it. Qt's delegate code calls initStyleOption
 * for a cell; that fills the option from the model, asks the style for the text rectangle and
 * hands the text to Shorten, which returns it whole or as a prefix plus dots. No state is kept
 * between calls.
 */
#include "gui/widgets/CListItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

namespace mirelune {

QString CListItemDelegate::Shorten(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  static const QString kDots = QStringLiteral("...");
  const int room = width - metrics.horizontalAdvance(kDots);
  if (room <= 0) return kDots;
  // The longest prefix that fits, found by bisection.
  int lo = 0, hi = static_cast<int>(text.size());
  while (lo < hi) {
    // Rounding up makes mid at least lo + 1, so lo = mid makes progress; with lo 3 and hi 4,
    // rounding down would give 3 again and never end.
    const int mid = (lo + hi + 1) / 2;
    if (metrics.horizontalAdvance(text.left(mid)) <= room) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  // Never split a surrogate pair.
  if (lo > 0 && text.at(lo - 1).isHighSurrogate()) --lo;
  return text.left(lo) + kDots;
}

void CListItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (!option->features.testFlag(QStyleOptionViewItem::HasDisplay)) return;
  option->textElideMode = Qt::ElideNone;
  option->features &= ~QStyleOptionViewItem::WrapText;
  const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget);
  // The style pads the text on both sides inside that rectangle.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
  option->text = Shorten(option->text, option->fontMetrics, textRect.width() - 2 * margin);
}

}  // namespace mirelune
