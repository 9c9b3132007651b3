// The "Remote control" options page: whether remote clients may drive the engine over HTTP, on
// which port and address, with which login and from which addresses. The stored password is
// never shown: its field stays empty, and an empty field keeps it. A warning shows while the
// server could be reached from other computers without a login.
#pragma once

#include <QWidget>

#include "core/session/RpcOptionsApply.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_rpc : public QWidget {
  Q_OBJECT

 public:
  CProperty_rpc(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied when the page was changed. Apply is false (the message shown, the
  // page stays changed) when the server could not follow the values.
  PageProblem Check() const;
  bool Apply();

  QCheckBox* Enabled() const { return enabled_; }
  QLineEdit* Port() const { return port_; }
  QLineEdit* Bind() const { return bind_; }
  QLineEdit* UserName() const { return username_; }
  QLineEdit* Password() const { return password_; }
  QLineEdit* Whitelist() const { return whitelist_; }
  QLabel* Warning() const { return warning_; }
  QLabel* State() const { return state_; }

 Q_SIGNALS:
  void Changed();

 private:
  RpcPageValues Values() const;
  void OnEdited();
  void ShowWarning();
  void ShowState(const QString& error = {});

  AppCore& app_;
  const OptionsContext& context_;
  QCheckBox* enabled_;
  QLineEdit* port_;
  QLineEdit* bind_;
  QLineEdit* username_;
  QLineEdit* password_;
  QLineEdit* whitelist_;
  QLabel* warning_;
  QLabel* state_;
  bool changed_ = false;
};

}  // namespace mirelune
