// A simple dialog with a title, a line of text and a Close button, for commands whose own
// dialog is not there yet.
#pragma once

#include <QDialog>

namespace mirelune {

class CPlaceholderDlg : public QDialog {
  Q_OBJECT

 public:
  CPlaceholderDlg(const QString& title, const QString& text, QWidget* parent = nullptr);
};

}  // namespace mirelune
