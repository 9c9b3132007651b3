/*
 * Stacks the player surface over the image toolbar and ties them both ways: the surface decides
 * when the toolbar shows, and the toolbar's commands go back to the surface.
 */
#include "gui/cinema/CCinema_right.h"

#include <QVBoxLayout>

#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_hall_control.h"

namespace mirelune {

CCinema_right::CCinema_right(std::string libraryDirectory, QWidget* parent)
    : QWidget(parent),
      hall_(new CCinema_hall(std::move(libraryDirectory), this)),
      control_(new CCinema_hall_control(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(hall_, 1);
  layout->addWidget(control_);
  // Starts hidden; afterwards only the surface's signal shows or hides it here.
  control_->hide();
  connect(hall_, &CCinema_hall::ImageToolbarVisible, control_, &QWidget::setVisible);
  connect(control_, &CCinema_hall_control::Command, hall_, &CCinema_hall::ImageCommand);
}

}  // namespace mirelune
