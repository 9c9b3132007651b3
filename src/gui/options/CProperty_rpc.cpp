/*
 * Edits the remote control settings and reports what the server is doing. The constructor fills
 * the fields from the application's settings, OnEdited() marks the page changed, and Check() and
 * Apply() do their work only while that mark is set. Apply() passes the values together with the
 * session to ApplyRpcPage() and clears the mark on success. ShowWarning() judges the values now in
 * the fields, while ShowState() looks at the session's server and the stored settings.
 */
#include "gui/options/CProperty_rpc.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/rpc/RpcServer.h"
#include "core/session/EngineSession.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Trims, so a blank pasted around a port or an address is dropped. Values() reads the password
// without this helper.
std::string S(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

CProperty_rpc::CProperty_rpc(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      enabled_(new QCheckBox(QStringLiteral("Let remote clients drive the engine"), this)),
      port_(new QLineEdit(this)),
      bind_(new QLineEdit(this)),
      username_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      whitelist_(new QLineEdit(this)),
      warning_(new QLabel(this)),
      state_(new QLabel(this)) {
  const RpcPageValues page = RpcPageFromSettings(app_.settings);
  enabled_->setChecked(page.enabled);
  port_->setText(Q(page.port));
  bind_->setText(Q(page.bind));
  bind_->setToolTip(
      QStringLiteral("127.0.0.1: only programs on this computer; 0.0.0.0: every "
                     "interface"));
  username_->setText(Q(page.username));
  username_->setPlaceholderText(QStringLiteral("empty: no login"));
  password_->setEchoMode(QLineEdit::Password);
  // The field starts empty even when a password is stored, so the placeholder is what tells the
  // user that one exists.
  if (!app_.settings.rpc_password.empty())
    password_->setPlaceholderText(QStringLiteral("set (empty: unchanged)"));
  whitelist_->setText(Q(page.whitelist));
  whitelist_->setToolTip(
      QStringLiteral("Addresses separated by commas; * stands for any part, "
                     "as in 192.168.1.*"));
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("color: #b00000"));

  auto* server = new QGroupBox(QStringLiteral("Remote control (HTTP)"), this);
  auto* form = new QFormLayout(server);
  form->addRow(QString(), enabled_);
  form->addRow(QStringLiteral("Port"), port_);
  form->addRow(QStringLiteral("Listen address"), bind_);
  form->addRow(QStringLiteral("User name"), username_);
  form->addRow(QStringLiteral("Password"), password_);
  form->addRow(QStringLiteral("Allowed addresses"), whitelist_);
  form->addRow(QString(), warning_);
  form->addRow(QString(), state_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(server);
  layout->addStretch();

  // textEdited fires for typing but not for setText() or clear(), so filling the page and emptying
  // the password in Apply() do not mark it changed.
  for (QLineEdit* edit : {port_, bind_, username_, password_, whitelist_})
    connect(edit, &QLineEdit::textEdited, this, &CProperty_rpc::OnEdited);
  connect(enabled_, &QCheckBox::clicked, this, &CProperty_rpc::OnEdited);
  ShowWarning();
  ShowState();
}

void CProperty_rpc::OnEdited() {
  changed_ = true;
  ShowWarning();
  Q_EMIT Changed();
}

void CProperty_rpc::ShowWarning() {
  // The settings go along with the typed values because an empty password field does not tell
  // whether a password is stored. With the box unchecked there is no warning, whatever the
  // address.
  const bool open = enabled_->isChecked() && RpcOpenToOthers(Values(), app_.settings);
  warning_->setText(open ? QStringLiteral("Other computers may reach the remote control without "
                                          "a login: set a user name and password, or listen on "
                                          "127.0.0.1.")
                         : QString());
  warning_->setVisible(open);
}

// The order of the tests matters: a running server is reported first, then the stored switch, then
// a missing session. With the switch on and no session the line reads "Starts with the engine";
// with a session whose server is not running it reads "Not running". An error is appended to that
// text.
void CProperty_rpc::ShowState(const QString& error) {
  const rpc::RpcServer* server = context_.session != nullptr ? context_.session->Rpc() : nullptr;
  QString text;
  if (server != nullptr && server->Running()) {
    // A server that is not null came from the session, so the session can be used here without
    // another test.
    text = QStringLiteral("Listening on %1:%2")
               .arg(Q(context_.session->RpcAddress()))
               .arg(server->Port());
  } else if (app_.settings.rpc_enabled == 0) {
    text = QStringLiteral("Off");
  } else if (context_.session == nullptr) {
    text = QStringLiteral("Starts with the engine");
  } else {
    text = QStringLiteral("Not running");
  }
  if (!error.isEmpty()) text += QStringLiteral(" — ") + error;
  state_->setText(text);
}

RpcPageValues CProperty_rpc::Values() const {
  RpcPageValues page;
  page.enabled = enabled_->isChecked();
  page.port = S(port_);
  page.bind = S(bind_);
  page.username = S(username_);
  // The password as typed: blanks may belong to it.
  page.password = password_->text().toStdString();
  page.whitelist = S(whitelist_);
  return page;
}

PageProblem CProperty_rpc::Check() const {
  if (!changed_) return {};
  int field = -1;
  const std::string message = CheckRpcPage(Values(), app_.settings, &field);
  if (message.empty()) return {};
  // The order must match the numbers CheckRpcPage() reports: 0 is the port and 4 the allowed
  // addresses. Any other number gives no field.
  QLineEdit* const fields[] = {port_, bind_, username_, password_, whitelist_};
  return {Q(message), field >= 0 && field < 5 ? fields[field] : nullptr};
}

bool CProperty_rpc::Apply() {
  if (!changed_) return true;
  const std::string message = ApplyRpcPage(app_.settings, context_.session, Values());
  if (!message.empty()) {
    // The message box goes away, but the state line keeps the reason in view. Returning early also
    // leaves the typed password in its field for the next try.
    ShowState(Q(message));
    context_.Inform(this, Q(message));
    return false;
  }
  changed_ = false;
  // The password is stored; the field does not keep it.
  password_->clear();
  // Has to follow ApplyRpcPage(), since the settings now tell whether a password is stored.
  password_->setPlaceholderText(
      app_.settings.rpc_password.empty() ? QString() : QStringLiteral("set (empty: unchanged)"));
  // Both lines are refreshed last because they depend on the emptied password field, the new
  // settings and the server.
  ShowWarning();
  ShowState();
  return true;
}

}  // namespace mirelune
