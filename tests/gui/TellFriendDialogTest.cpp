// The recommendation dialog: Send follows From and To, the defaults, From and To remembered in
// the profile, a real send through aiosmtpd on loopback (the window stays live while it runs and
// shows the failure with the server's reply), and the link label's colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QAction>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "GuiTestSupport.h"
#include "core/net/TestPeers.h"
#include "core/settings/SettingsStore.h"
#include "gui/shell/CTabBar.h"
#include "gui/shell/CommandIds.h"
#include "gui/widgets/HyperlinkLabel.h"
#include "gui/dialogs/TellFriendDialog.h"
#include "support/FreePort.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kGuiWaitMs;

// Built once from the dialog's own constant, so the body checks below follow that text if it is
// reworded.
const QString kDefaultBody = QString::fromLatin1(TellFriendDialog::kDefaultBody);

class TellFriendDialogTest : public ::testing::Test {
 protected:
  // The user name and password match those StartServer gives the server. No port is set here, so a
  // test that sends has to call StartServer first, while the others run without any server.
  TellFriendDialogTest() : store_(dir_ / "store") {
    settings_.home_server = "http://127.0.0.1:8080/";
    settings_.mail_server = "127.0.0.1";
    settings_.mail_username = "friend";
    settings_.mail_password = "pw";
    settings_.timeout_web = 20000;
  }
  // Stops the server only if the test still owns one; the failure test has already stopped it and
  // reset the pointer.
  ~TellFriendDialogTest() override {
    if (server_) {
      server_->Signal(SIGTERM);
      server_->Wait(10s);
    }
  }

  // Starts aiosmtpd for friend/pw and points the settings at it.
  void StartServer() {
    // Tests call this before they build a dialog, so the settings handed to the dialog already
    // carry the port.
    settings_.mail_port = test::FreePort();
    fs::create_directories(dir_ / "mail");
    server_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{"/usr/bin/python3", test::ProgramPath("smtp_server.py"),
                                 "127.0.0.1", std::to_string(settings_.mail_port), "friend", "pw",
                                 (dir_ / "mail").string()},
        std::map<std::string, std::string>{}, dir_.path());
    // A started process does not listen at once, hence the wait. An ASSERT in a helper returns
    // from the helper alone: the test goes on after it, with the failure recorded.
    ASSERT_TRUE(test::WaitForListener(static_cast<uint16_t>(settings_.mail_port), 20s))
        << server_->Stderr();
  }

  // Clicks Send and waits for the outcome; {ok, message}.
  std::pair<bool, QString> SendAndWait(TellFriendDialog& dialog) {
    // The spy is in place before the click, so an outcome signalled early is still recorded.
    QSignalSpy finished(&dialog, &TellFriendDialog::SendFinished);
    QTest::mouseClick(dialog.SendButton(), Qt::LeftButton);
    // Straight after the click the send must still be going on, with the button disabled so that a
    // second click cannot start another.
    EXPECT_TRUE(dialog.Sending());
    EXPECT_FALSE(dialog.SendButton()->isEnabled());
    // wait() returns false if the signal came before it was called, because it looks for a new
    // one. Only an empty spy therefore means a timeout.
    if (!finished.wait(kGuiWaitMs) && finished.isEmpty()) return {false, QStringLiteral("timeout")};
    return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString()};
  }

  // Declared before the others, so it is destroyed after them: the store's path lies inside it and
  // the server works in it.
  test::TempDir dir_{"tellfriend"};
  SettingsStore store_;
  Settings settings_;
  std::unique_ptr<test::Subprocess> server_;
};

TEST_F(TellFriendDialogTest, DefaultsAndSendFollowsFromAndTo) {
  TellFriendDialog dialog(settings_, &store_);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tell your friend"));
  EXPECT_TRUE(dialog.FromEdit()->text().isEmpty());
  EXPECT_TRUE(dialog.ToEdit()->text().isEmpty());
  EXPECT_EQ(dialog.SubjectEdit()->text(), QStringLiteral("Mirelune"));
  // The body and the link label use two different paths under the home server. Its address ends in
  // a slash, and neither result may hold a double one.
  EXPECT_EQ(dialog.BodyEdit()->toPlainText(),
            kDefaultBody + QStringLiteral("\nhttp://127.0.0.1:8080/home/mirelune/setup.exe"));
  EXPECT_EQ(dialog.Link()->Address(), QStringLiteral("http://127.0.0.1:8080/Mirelune/setup.exe"));

  // Send needs both addresses: it stays off with none or with From alone, comes on with both and
  // goes off again when one is cleared.
  EXPECT_FALSE(dialog.SendButton()->isEnabled());
  QTest::keyClicks(dialog.FromEdit(), QStringLiteral("me@example.org"));
  EXPECT_FALSE(dialog.SendButton()->isEnabled());
  QTest::keyClicks(dialog.ToEdit(), QStringLiteral("you@example.net"));
  EXPECT_TRUE(dialog.SendButton()->isEnabled());
  dialog.FromEdit()->clear();
  EXPECT_FALSE(dialog.SendButton()->isEnabled());

  // Without a home server there is no address to recommend.
  settings_.home_server.clear();
  // A null store is accepted too: the dialog then simply has no remembered addresses to show.
  TellFriendDialog bare(settings_, nullptr);
  EXPECT_EQ(bare.BodyEdit()->toPlainText(), kDefaultBody);
  EXPECT_TRUE(bare.Link()->Address().isEmpty());
}

TEST_F(TellFriendDialogTest, SendsRemembersAndReopensWithFromAndTo) {
  StartServer();
  {
    // The block destroys this dialog before the profile is read again, so the second one cannot
    // take its addresses from it.
    TellFriendDialog dialog(settings_, &store_);
    dialog.show();
    dialog.FromEdit()->setText(QStringLiteral("me@example.org"));
    dialog.ToEdit()->setText(QStringLiteral("you@example.net"));
    auto [ok, message] = SendAndWait(dialog);
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("Message sent. "));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
  }
  // Opened as binary so that the CRLF line ends checked below arrive unchanged.
  std::ifstream in(dir_ / "mail" / "mail-1", std::ios::binary);
  const std::string mail(std::istreambuf_iterator<char>(in), {});
  // This line ends in a bare newline, unlike the CRLF header looked for next.
  EXPECT_NE(mail.find("to: you@example.net\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\r\nSubject: Mirelune\r\n"), std::string::npos) << mail;
  // The newline between body and address in the edit field has become CRLF in the mail. The check
  // is on the end of the file, so nothing may follow the address but its line end.
  EXPECT_TRUE(mail.ends_with("\r\n\r\n" + kDefaultBody.toStdString() +
                             "\r\nhttp://127.0.0.1:8080/home/mirelune/setup.exe\r\n"))
      << mail;

  // Remembered in the profile (and in its file), shown at the next opening.
  SettingsStore reread(store_.File());
  // A second store over the same file, not store_, shows that the addresses were written out. Send
  // is enabled at once because both fields are filled on opening.
  TellFriendDialog again(settings_, &reread);
  EXPECT_EQ(again.FromEdit()->text(), QStringLiteral("me@example.org"));
  EXPECT_EQ(again.ToEdit()->text(), QStringLiteral("you@example.net"));
  EXPECT_TRUE(again.SendButton()->isEnabled());
}

TEST_F(TellFriendDialogTest, FailureShowsTheServersReplyAndKeepsTheDialog) {
  StartServer();
  // The server got its password on the command line and still expects "pw", so this login is
  // refused with SMTP reply 535.
  settings_.mail_password = "wrong";
  TellFriendDialog dialog(settings_, &store_);
  dialog.show();
  dialog.FromEdit()->setText(QStringLiteral("me@example.org"));
  dialog.ToEdit()->setText(QStringLiteral("you@example.net"));
  auto [ok, message] = SendAndWait(dialog);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(message.contains(QStringLiteral("535"))) << message.toStdString();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.SendButton()->isEnabled());
  EXPECT_TRUE(dialog.FromEdit()->isEnabled());
  EXPECT_FALSE(fs::exists(dir_ / "mail" / "mail-1"));

  // Nobody listening.
  server_->Signal(SIGTERM);
  // Waiting for the process to end makes sure the port is closed before the next attempt. The
  // reset keeps the destructor from signalling it again.
  server_->Wait(10s);
  server_.reset();
  // The same dialog must be able to send again after a failure. SendAndWait makes a new spy each
  // time, so this is the second outcome.
  std::tie(ok, message) = SendAndWait(dialog);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, QStringLiteral("Server cannot be connected"));
}

TEST(HyperlinkLabelTest, ColoursFollowHoverAndASuccessfulOpen) {
  HyperlinkLabel label;
  label.SetAddress(QStringLiteral("http://127.0.0.1:8080/Mirelune/setup.exe"));
  label.show();
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.TextColor(), QColor(0, 0, 255));

  QUrl opened;
  // The opener captures this by reference, so changing it later turns the same opener from failing
  // to succeeding.
  bool succeed = false;
  label.SetOpener([&](const QUrl& url) {
    opened = url;
    return succeed;
  });
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_EQ(opened, QUrl(QStringLiteral("http://127.0.0.1:8080/Mirelune/setup.exe")));
  EXPECT_FALSE(label.Visited());  // a failed open leaves it unused
  EXPECT_EQ(label.TextColor(), QColor(0, 0, 255));

  succeed = true;
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_TRUE(label.Visited());
  EXPECT_EQ(label.TextColor(), QColor(128, 0, 128));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(128, 0, 128));

  // Enter and Leave are sent by hand, so the result does not depend on where the real pointer is.
  // Leaving must bring back the visited colour, not the first blue.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&label, &leave);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(128, 0, 128));
}

TEST(TellFriendCommandTest, MainWindowOpensTheDialog) {
  test::MainWindowFixture fx;
  fx.Frame().OnCommand(cmd::kTellFriend);
  // The dialog is looked up after OnCommand has returned, so the command must show it without
  // blocking and make it a descendant of the main window.
  auto* dialog = fx.Frame().findChild<TellFriendDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->SubjectEdit()->text(), QStringLiteral("Mirelune"));
  dialog->reject();
}

}  // namespace
}  // namespace mirelune
