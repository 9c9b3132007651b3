/*
 * Builds the tool bar from one table of texts and command numbers. Each action carries its number
 * as data, which Action() searches for, and a click sends that number out through the Command
 * signal. The bar switches no tabs itself: the pressed look is set from outside through
 * SetTabPressed.
 */
#include "gui/shell/CTabBar.h"

#include <algorithm>

#include <QToolButton>

#include "gui/shell/CommandIds.h"
#include "gui/widgets/Icons.h"

namespace mirelune {

namespace {

struct Button {
  const char* text;
  int command;
};

// The order matters: the first kTabCount entries are the tabs, and their positions are the indexes
// that TabAction and SetTabPressed take. Only these become checkable, so a new tab belongs before
// "Option", with kTabCount raised to match.
constexpr Button kButtons[] = {
    {"Cinema", cmd::kTabCinema},
    {"Library", cmd::kTabLibrary},
    {"Web", cmd::kTabWeb},
    {"Search", cmd::kTabSearch},
    {"Transfers", cmd::kTabTransfers},
    {"Option", cmd::kOption},
    {"TellFriend", cmd::kTellFriend},
    {"About", cmd::kAbout},
};

QIcon ButtonIcon(int command) {
  switch (command) {
    case cmd::kTabCinema:
      return TabIcon(TabGlyph::Cinema);
    case cmd::kTabLibrary:
      return ThemedIcon("folder-music", QStyle::SP_DirIcon);
    case cmd::kTabWeb:
      return TabIcon(TabGlyph::Web);
    case cmd::kTabSearch:
      return ThemedIcon("system-search", QStyle::SP_FileDialogContentsView);
    case cmd::kTabTransfers:
      return ThemedIcon("folder-download", QStyle::SP_ArrowDown);
    case cmd::kOption:
      return TabIcon(TabGlyph::Option);
    case cmd::kTellFriend:
      return TabIcon(TabGlyph::TellFriend);
    default:
      return ThemedIcon("help-about", QStyle::SP_MessageBoxInformation);
  }
}

}  // namespace

CTabBar::CTabBar(QWidget* parent) : QToolBar(QStringLiteral("Tabs"), parent) {
  setObjectName(QStringLiteral("TabBar"));
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(32, 32));
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

  int index = 0;
  for (const Button& b : kButtons) {
    QAction* action = addAction(ButtonIcon(b.command), QString::fromLatin1(b.text));
    action->setData(b.command);
    const int command = b.command;
    if (index < kTabCount) action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, command] { Q_EMIT Command(command); });
    actions_.push_back(action);
    ++index;
  }

  // Equal buttons, as wide as the widest text needs, between 50 and 150 pixels.
  int width = 0;
  for (QAction* action : actions_)
    width = std::max(width, widgetForAction(action)->sizeHint().width());
  // A widest hint of 30 gives 50 for all buttons, 90 gives 90, and 180 gives 150.
  width = std::clamp(width, 50, 150);
  for (QAction* action : actions_) widgetForAction(action)->setFixedWidth(width);
}

QAction* CTabBar::Action(int command) const {
  for (QAction* action : actions_) {
    if (action->data().toInt() == command) return action;
  }
  return nullptr;
}

void CTabBar::SetTabPressed(int index, bool pressed) {
  QAction* action = actions_.at(index);
  // setChecked does not emit triggered, so updating the look here sends no Command and cannot loop
  // back.
  if (action->isChecked() != pressed) action->setChecked(pressed);
}

}  // namespace mirelune
