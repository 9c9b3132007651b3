// Asks for a magnet link to open in the Transfers list. OK hands the link to the opener; a link
// the opener refuses keeps the dialog open with the reason under the field.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mirelune {

class MagnetLinkDialog : public QDialog {
  Q_OBJECT

 public:
  // Opens the link; "" when it was opened, otherwise why not.
  using Opener = std::function<std::string(const std::string& link)>;

  explicit MagnetLinkDialog(Opener opener, QWidget* parent = nullptr);

  // OK: the link is opened and the dialog closes, or the reason shows and it stays.
  void accept() override;

  QLineEdit* Link() const { return link_; }
  QLabel* Error() const { return error_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  Opener opener_;
  QLineEdit* link_;
  QLabel* error_;
  QPushButton* ok_;
};

}  // namespace mirelune
