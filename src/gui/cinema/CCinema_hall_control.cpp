/*
 * Builds a centred row of image buttons and turns a press on any of them into one signal carrying
 * that button's command id. The id is stored as the action's data, which is also how a single
 * action is found again; the image itself is handled by whoever receives the signal.
 */
#include "gui/cinema/CCinema_hall_control.h"

#include <QHBoxLayout>
#include <QToolBar>

#include "gui/shell/CommandIds.h"
#include "gui/widgets/Icons.h"

namespace mirelune {

CCinema_hall_control::CCinema_hall_control(QWidget* parent)
    : QWidget(parent), bar_(new QToolBar(this)) {
  setFixedHeight(kHeight);
  bar_->setIconSize(QSize(18, 18));
  bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  struct Button {
    const char* text;
    int command;
    QIcon icon;
  };
  // The order here is the order on the bar, from left to right.
  const Button buttons[] = {
      {"Last One", cmd::kImagePrevious, ThemedIcon("go-previous", QStyle::SP_ArrowBack)},
      {"Next One", cmd::kImageNext, ThemedIcon("go-next", QStyle::SP_ArrowForward)},
      {"Zoom out", cmd::kImageZoomOut, ZoomIcon(ZoomGlyph::Out)},
      {"Zoom In", cmd::kImageZoomIn, ZoomIcon(ZoomGlyph::In)},
      {"Actual size", cmd::kImageActualSize, ZoomIcon(ZoomGlyph::ActualSize)},
      {"Fltwindow", cmd::kImageFitWindow, ZoomIcon(ZoomGlyph::FitWindow)},
  };
  for (const Button& b : buttons) {
    QAction* action = bar_->addAction(b.icon, QString::fromLatin1(b.text));
    action->setData(b.command);
    // Copied because b refers to the local array, which no longer exists when a button is pressed.
    const int command = b.command;
    connect(action, &QAction::triggered, this, [this, command] { Q_EMIT Command(command); });
  }
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->addStretch();
  layout->addWidget(bar_);
  layout->addStretch();
}

// Compares with the data set in the constructor; an id without a button gives null, which the
// caller has to check.
QAction* CCinema_hall_control::Action(int command) const {
  for (QAction* action : bar_->actions()) {
    if (action->data().toInt() == command) return action;
  }
  return nullptr;
}

}  // namespace mirelune
