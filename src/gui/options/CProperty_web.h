// The "Web Server" options page: the folder the embedded web server serves (empty: off), its
// port, whether it answers on every interface or only on this computer, the CGI time limit, and
// the five search sites of a search's web source.
#pragma once

#include <array>

#include <QWidget>

#include "core/app/OptionsApply.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_web : public QWidget {
  Q_OBJECT

 public:
  CProperty_web(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied when the page was changed.
  PageProblem Check() const;
  void Apply();

  QLineEdit* Root() const { return root_; }
  QLineEdit* Port() const { return port_; }
  QLineEdit* CgiTimeLimit() const { return cgiLimit_; }
  QCheckBox* AllInterfaces() const { return allInterfaces_; }
  QLineEdit* Site(int i) const { return sites_.at(static_cast<size_t>(i)); }
  QLabel* State() const { return state_; }

 Q_SIGNALS:
  void Changed();

 private:
  void OnChooseRoot();
  void ShowState();
  WebPageValues Values() const;

  AppCore& app_;
  const OptionsContext& context_;
  QLineEdit* root_;
  QPushButton* chooseRoot_;
  QLineEdit* port_;
  QLineEdit* cgiLimit_;
  QCheckBox* allInterfaces_;
  QLabel* state_;
  std::array<QLineEdit*, 5> sites_{};
  bool changed_ = false;
};

}  // namespace mirelune
