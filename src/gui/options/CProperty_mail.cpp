/*
 * Edits the home server and the mail account used for recommendations. The constructor fills the
 * fields from MailPageFromApp; a user's edit sets changed_ and emits Changed, and without that
 * flag Check and Apply do nothing. Both take the fields through Values, which cleans up all of
 * them but the password.
 */
#include "gui/options/CProperty_mail.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Drops blanks at both ends, as pasted text often has them: " mail.example.org " is read as
// "mail.example.org".
std::string S(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

CProperty_mail::CProperty_mail(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      homeServer_(new QLineEdit(this)),
      server_(new QLineEdit(this)),
      port_(new QLineEdit(this)),
      username_(new QLineEdit(this)),
      password_(new QLineEdit(this)) {
  const MailPageValues page = MailPageFromApp(app_);
  homeServer_->setText(Q(page.homeServer));
  homeServer_->setPlaceholderText(QStringLiteral("http://host[:port]; empty: none"));
  homeServer_->setToolTip(
      QStringLiteral("Asked for a newer version once per start; gives the Web tab's start page "
                     "and the download address a recommendation mail carries"));
  server_->setText(Q(page.server));
  server_->setPlaceholderText(QStringLiteral("e.g. mail.example.org"));
  port_->setText(Q(page.port));
  port_->setToolTip(QStringLiteral("25 or 587 (STARTTLS is used when the server offers it)"));
  username_->setText(Q(page.username));
  username_->setPlaceholderText(QStringLiteral("empty: no login"));
  password_->setText(Q(page.password));
  // Masks the display only; text() still returns the real characters, which Values relies on.
  password_->setEchoMode(QLineEdit::Password);

  auto* site = new QGroupBox(QStringLiteral("Home server"), this);
  auto* siteForm = new QFormLayout(site);
  siteForm->addRow(QStringLiteral("Home server"), homeServer_);
  auto* mail = new QGroupBox(QStringLiteral("Mail server (Tell a Friend)"), this);
  auto* mailForm = new QFormLayout(mail);
  mailForm->addRow(QStringLiteral("Mail server"), server_);
  mailForm->addRow(QStringLiteral("Port"), port_);
  mailForm->addRow(QStringLiteral("User name"), username_);
  mailForm->addRow(QStringLiteral("Password"), password_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(site);
  layout->addWidget(mail);
  layout->addStretch();

  for (QLineEdit* edit : {homeServer_, server_, port_, username_, password_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] {
      changed_ = true;
      Q_EMIT Changed();
    });
  }
}

// Filled by position, so the order here must follow the members of MailPageValues. All five are
// strings, and two swapped ones would compile without complaint.
MailPageValues CProperty_mail::Values() const {
  // The password as typed: blanks may belong to it.
  return {S(homeServer_), S(server_), S(port_), S(username_), password_->text().toStdString()};
}

PageProblem CProperty_mail::Check() const {
  if (!changed_) return {};
  int field = -1;
  const std::string message = CheckMailPage(Values(), &field);
  if (message.empty()) return {};
  // Indexed by the number from CheckMailPage: 2 means port_. User name and password have no entry,
  // so a number past 2, or -1, names no field.
  QLineEdit* const fields[] = {homeServer_, server_, port_};
  return {Q(message), field >= 0 && field < 3 ? fields[field] : nullptr};
}

void CProperty_mail::Apply() {
  if (!changed_) return;
  // Nothing is reported back from here, so a bad value has to be caught by Check before this call.
  ApplyMailPage(app_, Values());
  changed_ = false;
}

}  // namespace mirelune
