/*
 * Lays out a wrapped text above a Close button and keeps no state of its own.
 */
#include "gui/dialogs/CPlaceholderDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace mirelune {

CPlaceholderDlg::CPlaceholderDlg(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  label->setMinimumWidth(320);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so the button box emits rejected for it, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(buttons);
}

}  // namespace mirelune
