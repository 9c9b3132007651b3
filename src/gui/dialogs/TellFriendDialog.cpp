/*
 * Composes a recommendation mail, sends it on a pool thread and reports the outcome back in the
 * window's thread. Send copies the fields and the mail account into a request, stores the
 * addresses and starts the job; a promise carries the result to watcher_, whose finished signal
 * runs OnSent. sending_ covers that round trip and blocks a second send, while RefreshSend derives
 * the button's state from it and from the two address fields.
 */
#include "gui/dialogs/TellFriendDialog.h"

#include <memory>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "core/app/Version.h"
#include "core/settings/SettingsStore.h"
#include "gui/widgets/HyperlinkLabel.h"
#include "gui/widgets/Icons.h"
#include "gui/dialogs/UserMessage.h"

namespace mirelune {
namespace {

// Gives an empty string for a null profile, a missing value or one that is not text, so the
// address field then starts blank.
QString Remembered(SettingsStore* profile, const char* name) {
  if (profile == nullptr) return {};
  auto value = profile->Query(TellFriendDialog::ProfileKey(), name);
  if (!value || value->kind != StoreValue::Kind::Text) return {};
  return QString::fromStdString(value->text);
}

}  // namespace

std::string TellFriendDialog::ProfileKey() {
  return std::string("Software\\Local AppWizard-Generated Applications\\") + kProgramName + "\\" +
         kProfileSection;
}

// Blanks around the server go first, then its trailing slashes, so the path's own leading slash is
// the only one left: "host// " with "/a" gives "host/a". A server made of slashes alone counts as
// unset.
QString TellFriendDialog::SiteAddress(const std::string& homeServer, const char* path) {
  QString site = QString::fromStdString(homeServer).trimmed();
  while (site.endsWith(u'/')) site.chop(1);
  if (site.isEmpty()) return {};
  return site + QString::fromLatin1(path);
}

TellFriendDialog::TellFriendDialog(const Settings& settings, SettingsStore* profile,
                                   QWidget* parent)
    : QDialog(parent), settings_(settings), profile_(profile) {
  setWindowTitle(QStringLiteral("Tell your friend"));

  from_ = new QLineEdit(Remembered(profile_, "FROM"), this);
  to_ = new QLineEdit(Remembered(profile_, "TO"), this);
  subject_ = new QLineEdit(QString::fromLatin1(kDefaultSubject), this);
  body_ = new QPlainTextEdit(this);
  body_->setPlainText(QString::fromStdString(RecommendationBody(settings_.home_server)));

  link_ = new HyperlinkLabel(this);
  link_->SetAddress(SiteAddress(settings_.home_server, "/Mirelune/setup.exe"));
  link_->setVisible(!link_->Address().isEmpty());

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("From "), from_);
  form->addRow(QStringLiteral("To"), to_);
  form->addRow(QStringLiteral("Subject:"), subject_);
  form->addRow(QStringLiteral("Body:"), body_);

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(48, 48));
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(form, 1);

  auto* buttons = new QDialogButtonBox(this);
  send_ = buttons->addButton(QStringLiteral("&Send Email"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  send_->setDefault(true);
  connect(send_, &QPushButton::clicked, this, &TellFriendDialog::Send);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(link_);
  layout->addWidget(buttons);

  connect(from_, &QLineEdit::textChanged, this, &TellFriendDialog::RefreshSend);
  connect(to_, &QLineEdit::textChanged, this, &TellFriendDialog::RefreshSend);
  // Connected before a future is set, so no finish is missed. The watcher signals through the
  // event loop of this thread, which lets OnSent touch the widgets.
  connect(&watcher_, &QFutureWatcher<MailResult>::finished, this, &TellFriendDialog::OnSent);
  RefreshSend();
}

// A send still running finishes on its pool thread; its result is dropped with the watcher.
TellFriendDialog::~TellFriendDialog() = default;

void TellFriendDialog::RefreshSend() {
  send_->setEnabled(!Sending() && !from_->text().isEmpty() && !to_->text().isEmpty());
}

void TellFriendDialog::Send() {
  // Send can be called without the button, so the conditions of RefreshSend are tested again here.
  if (Sending() || from_->text().isEmpty() || to_->text().isEmpty()) return;
  MailRequest request;
  request.server = settings_.mail_server;
  request.port = settings_.mail_port;
  request.user = settings_.mail_username;
  request.password = settings_.mail_password;
  request.from = from_->text().trimmed().toStdString();
  request.to = to_->text().trimmed().toStdString();
  request.subject = subject_->text().toStdString();
  request.body = body_->toPlainText().toStdString();
  // Zero or a negative setting keeps the request's own default; 5000 means five seconds.
  if (settings_.timeout_web > 0) request.timeout = std::chrono::milliseconds(settings_.timeout_web);

  // The addresses are remembered whatever becomes of the mail.
  if (profile_ != nullptr) {
    SettingsStore::Batch batch(*profile_);
    profile_->CreateKey(ProfileKey());
    // The profile gets the text as typed, while the request above holds it trimmed.
    profile_->SetText(ProfileKey(), "FROM", from_->text().toStdString());
    profile_->SetText(ProfileKey(), "TO", to_->text().toStdString());
  }

  sending_ = true;
  // A QPromise cannot be copied. Sharing it makes the job copyable and keeps the promise alive
  // until the job ends, even when the dialog is gone by then.
  auto promise = std::make_shared<QPromise<MailResult>>();
  watcher_.setFuture(promise->future());
  promise->start();
  // The job owns its request and uses no dialog member, so neither thread waits for the other.
  QThreadPool::globalInstance()->start([promise, request = std::move(request)] {
    promise->addResult(SendMail(request));
    promise->finish();
  });
  // The fields are locked because the request is already a copy: later edits would not reach this
  // mail. Cancel stays enabled.
  for (QWidget* field : {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_),
                         static_cast<QWidget*>(subject_), static_cast<QWidget*>(body_)})
    field->setEnabled(false);
  send_->setEnabled(false);
  setCursor(Qt::BusyCursor);
}

void TellFriendDialog::OnSent() {
  // Must come before RefreshSend, which would otherwise still see a send running and leave the
  // button disabled.
  sending_ = false;
  unsetCursor();
  for (QWidget* field : {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_),
                         static_cast<QWidget*>(subject_), static_cast<QWidget*>(body_)})
    field->setEnabled(true);
  RefreshSend();
  // A future that ended without a result, as a cancelled one does, has nothing for result() to
  // return; a default MailResult stands in for it.
  const MailResult result = watcher_.future().resultCount() > 0 ? watcher_.result() : MailResult{};
  QString message;
  if (result.ok) {
    message = QString::fromLatin1(kMailSent);
  } else if (result.error == kMailCannotConnect) {
    message = QString::fromLatin1(kMailCannotConnect);
  } else if (result.error == kMailNoServer) {
    // Not a dead end: say where the server is set.
    message = QStringLiteral(
        "The mail was not sent: no mail server is set. Set it with the \"Option\" button, page "
        "\"Mail\" (mail server, port, user name and password), then send again.");
  } else {
    message = QStringLiteral("The mail was not sent: %1").arg(QString::fromStdString(result.error));
  }
  // With a box on screen this returns only once the user closes it, so SendFinished follows the
  // click.
  ShowUserMessage(this, message);
  Q_EMIT SendFinished(result.ok, message);
  // A mail that went out closes the dialog; after a failure the user may correct and retry.
  if (result.ok) accept();
}

}  // namespace mirelune
