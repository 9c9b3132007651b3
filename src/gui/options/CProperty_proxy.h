// The "Proxy" options page: no proxy, the HTTP proxy or the SOCKS proxy, each with address, port
// and login. Only the chosen proxy's fields are enabled.
#pragma once

#include <array>

#include <QWidget>

#include "core/settings/OptionRules.h"

class QLineEdit;
class QRadioButton;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_proxy : public QWidget {
  Q_OBJECT

 public:
  CProperty_proxy(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied only once the page has been shown.
  PageProblem Check() const;
  void Apply();
  bool WasShown() const { return shown_; }

  // 0 "No Proxy", 1 "Use HTTP Proxy", 2 "Use SOCKS Proxy".
  QRadioButton* Choice(int used) const { return choices_.at(used); }
  // HTTP: address, port, user name, password; then the same four of SOCKS.
  QLineEdit* Field(int index) const { return fields_.at(index); }
  ProxyPageValues Values() const;

 Q_SIGNALS:
  void Changed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int Chosen() const;
  void EnableFields();

  AppCore& app_;
  const OptionsContext& context_;
  std::array<QRadioButton*, 3> choices_{};
  std::array<QLineEdit*, 8> fields_{};
  bool shown_ = false;
};

}  // namespace mirelune
