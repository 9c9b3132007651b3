// The "P2P Tab" options page: the directories shared with the network (with their file counts),
// "&Add" and "&Remove", and the address and port the P2P side announces.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_shared : public QWidget {
  Q_OBJECT

 public:
  CProperty_shared(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied only once the page has been shown. The list's additions and removals
  // reach the controller only here.
  PageProblem Check() const;
  void Apply();
  bool WasShown() const { return shown_; }

  QTreeWidget* List() const { return list_; }
  QLineEdit* LocalIp() const { return localIp_; }
  QLineEdit* Port() const { return port_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }

 Q_SIGNALS:
  void Changed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillList();
  void AddRow(const QString& text, const QString& count);
  void OnAdd();
  void OnRemove();

  AppCore& app_;
  const OptionsContext& context_;
  QTreeWidget* list_;
  QPushButton* add_;
  QPushButton* remove_;
  QLineEdit* localIp_;
  QLineEdit* port_;
  bool shown_ = false;
};

}  // namespace mirelune
