// The "Hosts" options page: how this program finds the P2P network. The servers it connects to
// first at every start (add, remove: applied on OK), the hosts it knows now (connect to one,
// forget one, or "Connect" to the next ones), and the bootstrap list of public web caches and
// UDP host caches asked when no host is known.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_hosts : public QWidget {
  Q_OBJECT

 public:
  CProperty_hosts(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // The bootstrap list must read; checked and applied when the page was changed.
  PageProblem Check() const;
  void Apply();

  QTreeWidget* Servers() const { return servers_; }
  QLineEdit* NewServer() const { return newServer_; }
  QPushButton* AddServerButton() const { return addServer_; }
  QPushButton* RemoveServerButton() const { return removeServer_; }
  QTreeWidget* KnownHosts() const { return known_; }
  QPushButton* ConnectButton() const { return connect_; }
  QPushButton* ForgetButton() const { return forget_; }
  QPlainTextEdit* Bootstrap() const { return bootstrap_; }
  QPushButton* BuiltInButton() const { return builtIn_; }
  QLabel* State() const { return state_; }
  // What the last Connect did.
  QLabel* Result() const { return result_; }
  // Fills the known hosts and the state line again.
  void Refresh();

 Q_SIGNALS:
  void Changed();

 private:
  void Edited();
  void OnAddServer();
  void OnRemoveServer();
  void OnConnect();
  void OnForget();
  void ShowResult(const QString& text);

  AppCore& app_;
  const OptionsContext& context_;
  QTreeWidget* servers_;
  QLineEdit* newServer_;
  QPushButton* addServer_;
  QPushButton* removeServer_;
  QTreeWidget* known_;
  QPushButton* connect_;
  QPushButton* forget_;
  QPushButton* refresh_;
  QPlainTextEdit* bootstrap_;
  QPushButton* builtIn_;
  QLabel* loopbackNote_;
  QLabel* state_;
  QLabel* result_;
  bool serversChanged_ = false;
  bool bootstrapChanged_ = false;
};

}  // namespace mirelune
