// The Cinema tab's player area: the player surface above the image toolbar.
#pragma once

#include <string>

#include <QWidget>

namespace mirelune {

class CCinema_hall;
class CCinema_hall_control;

class CCinema_right : public QWidget {
  Q_OBJECT

 public:
  explicit CCinema_right(std::string libraryDirectory, QWidget* parent = nullptr);

  CCinema_hall* Hall() const { return hall_; }
  CCinema_hall_control* Control() const { return control_; }

 private:
  CCinema_hall* hall_;
  CCinema_hall_control* control_;
};

}  // namespace mirelune
