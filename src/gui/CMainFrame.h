// The one top-level window, titled "Mirelune". It hosts the tabs; closing it shuts the program
// down in order.
#pragma once

#include <QMainWindow>

namespace mirelune {

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);

 Q_SIGNALS:
  void Shown();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool shownOnce_ = false;
};

}  // namespace mirelune
