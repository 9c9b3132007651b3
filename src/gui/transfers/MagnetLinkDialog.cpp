/*
 * Builds a dialog with one field and lets the string returned by the opener decide whether OK
 * closes it. Editing the field hides the message of the last attempt.
 */
#include "gui/transfers/MagnetLinkDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirelune {

MagnetLinkDialog::MagnetLinkDialog(Opener opener, QWidget* parent)
    : QDialog(parent),
      opener_(std::move(opener)),
      link_(new QLineEdit(this)),
      error_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Open Magnet Link"));
  link_->setPlaceholderText(QStringLiteral("magnet:?xt=urn:btih:..."));
  link_->setMinimumWidth(420);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #c00000"));
  // A hidden label takes no room in the layout, so the dialog starts without a gap under the
  // field.
  error_->hide();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = box->button(QDialogButtonBox::Ok);
  connect(box, &QDialogButtonBox::accepted, this, &MagnetLinkDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &MagnetLinkDialog::reject);
  // A new link clears the last complaint.
  connect(link_, &QLineEdit::textEdited, error_, [this] { error_->hide(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Magnet link:"), this));
  layout->addWidget(link_);
  layout->addWidget(error_);
  layout->addWidget(box);
}

// Overrides the slot behind OK, so nothing closes the dialog as accepted until the base version is
// called at the end.
void MagnetLinkDialog::accept() {
  const std::string link = link_->text().trimmed().toStdString();
  // Blank input never reaches the opener. A missing opener gets its own message, since calling an
  // empty std::function throws.
  const std::string why = link.empty() ? std::string("Enter a magnet link")
                          : opener_    ? opener_(link)
                                       : std::string("Magnet links cannot be opened here");
  if (!why.empty()) {
    error_->setText(QString::fromStdString(why));
    error_->show();
    link_->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace mirelune
