// The about box: the program's name and version.
#pragma once

#include <QDialog>

namespace mirelune {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace mirelune
