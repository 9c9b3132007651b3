// The "Mail" options page: the maker's site ("home server": the upgrade check, the Web tab's
// start page and the download address of a recommendation mail) and the mail server, port and
// account that send the Tell-a-Friend mail. The password shows as dots and is stored protected.
#pragma once

#include <QWidget>

#include "core/app/OptionsApply.h"

class QLineEdit;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_mail : public QWidget {
  Q_OBJECT

 public:
  CProperty_mail(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // Checked and applied when the page was changed.
  PageProblem Check() const;
  void Apply();

  QLineEdit* HomeServer() const { return homeServer_; }
  QLineEdit* Server() const { return server_; }
  QLineEdit* Port() const { return port_; }
  QLineEdit* UserName() const { return username_; }
  QLineEdit* Password() const { return password_; }

 Q_SIGNALS:
  void Changed();

 private:
  MailPageValues Values() const;

  AppCore& app_;
  const OptionsContext& context_;
  QLineEdit* homeServer_;
  QLineEdit* server_;
  QLineEdit* port_;
  QLineEdit* username_;
  QLineEdit* password_;
  bool changed_ = false;
};

}  // namespace mirelune
