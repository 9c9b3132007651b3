// "Tell your friend": a short recommendation mail with the installer's download address, sent
// through the mail server of the settings. From and To are remembered in the profile. The mail
// goes out on a pool thread; the window stays live and shows the outcome when it arrives.
#pragma once

#include <string>

#include <QDialog>
#include <QFutureWatcher>

#include "core/settings/Settings.h"
#include "core/tools/MailSender.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mirelune {

class HyperlinkLabel;
class SettingsStore;

class TellFriendDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kDefaultSubject = kRecommendationSubject;
  static constexpr const char* kDefaultBody = kRecommendationText;
  static constexpr const char* kProfileSection = "orrin_mail";

  // The profile key holding FROM and TO.
  static std::string ProfileKey();
  // home_server + path, or empty when no home server is set.
  static QString SiteAddress(const std::string& homeServer, const char* path);

  // `settings` gives the mail server, its account and the home server; `profile` (may be null)
  // remembers From and To.
  TellFriendDialog(const Settings& settings, SettingsStore* profile, QWidget* parent = nullptr);
  ~TellFriendDialog() override;

  QLineEdit* FromEdit() const { return from_; }
  QLineEdit* ToEdit() const { return to_; }
  QLineEdit* SubjectEdit() const { return subject_; }
  QPlainTextEdit* BodyEdit() const { return body_; }
  QPushButton* SendButton() const { return send_; }
  HyperlinkLabel* Link() const { return link_; }
  // From Send until its outcome has been shown.
  bool Sending() const { return sending_; }

  // Starts sending what the fields hold (as the Send button does).
  void Send();

 Q_SIGNALS:
  // The outcome of a send, after its message was shown: "Message sent. " when `ok`, otherwise
  // "Server cannot be connected" or what failed with the server's reply.
  void SendFinished(bool ok, const QString& message);

 private:
  void RefreshSend();
  void OnSent();

  Settings settings_;
  SettingsStore* profile_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLineEdit* subject_;
  QPlainTextEdit* body_;
  QPushButton* send_;
  QPushButton* cancel_;
  HyperlinkLabel* link_;
  QFutureWatcher<MailResult> watcher_;
  bool sending_ = false;
};

}  // namespace mirelune
