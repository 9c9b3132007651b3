// The bar of tab buttons at the top of the main window: Cinema, Library, Web, Search, Transfers,
// then Option, TellFriend and About. A tab's button shows pressed while its frame is visible.
#pragma once

#include <vector>

#include <QToolBar>

namespace mirelune {

class CTabBar : public QToolBar {
  Q_OBJECT

 public:
  static constexpr int kTabCount = 5;

  explicit CTabBar(QWidget* parent = nullptr);

  QAction* Action(int command) const;
  // The button of tab `index` (0 Cinema .. 4 Transfers).
  QAction* TabAction(int index) const { return actions_.at(index); }
  void SetTabPressed(int index, bool pressed);

 Q_SIGNALS:
  void Command(int command);

 private:
  std::vector<QAction*> actions_;
};

}  // namespace mirelune
