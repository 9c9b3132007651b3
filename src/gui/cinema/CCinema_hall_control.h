// The image toolbar under the player surface: previous, next, zoom out, zoom in, actual size and
// fit to window. Hidden until an image is shown.
#pragma once

#include <QWidget>

class QToolBar;

namespace mirelune {

class CCinema_hall_control : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 35;

  explicit CCinema_hall_control(QWidget* parent = nullptr);
  QAction* Action(int command) const;

 Q_SIGNALS:
  void Command(int command);

 private:
  QToolBar* bar_;
};

}  // namespace mirelune
