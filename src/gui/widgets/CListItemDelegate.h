// Draws a list cell on one line, its text shortened with "..." when it does not fit the column.
#pragma once

#include <QStyledItemDelegate>

namespace mirelune {

class CListItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // `text` cut at the end and followed by "..." so that it fits `width` pixels in `metrics`.
  static QString Shorten(const QString& text, const QFontMetrics& metrics, int width);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace mirelune
