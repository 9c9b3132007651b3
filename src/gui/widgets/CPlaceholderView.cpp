/*
 * Fills the page with the palette's Base colour, the one lists use, and centres an enlarged
 * caption on it.
 */
#include "gui/widgets/CPlaceholderView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mirelune {

CPlaceholderView::CPlaceholderView(const QString& caption, QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));
  setPalette(pal);
  // Without a caption, no layout or label is made.
  if (caption.isEmpty()) return;
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(caption, this);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  label->setFont(font);
  // A disabled label takes the palette's greyed text colour.
  label->setEnabled(false);
  layout->addWidget(label);
}

}  // namespace mirelune
