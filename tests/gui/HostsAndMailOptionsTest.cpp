// The options pages that tell how the network is reached and where mail goes, over a real
// application object: the servers list and "Connect" against a peer on loopback, a web cache of
// the user's own on loopback (the built-in ones never asked), the Search tab's hint, the listener
// following "Force Local IP", and the mail settings sending through a real mail server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "GuiTestSupport.h"
#include "core/app/AppCore.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/Bootstrap.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/net/TestPeers.h"
#include "core/settings/SecretBox.h"
#include "gui/dialogs/TellFriendDialog.h"
#include "gui/options/CMyPropertySheet.h"
#include "gui/options/CProperty_hosts.h"
#include "gui/options/CProperty_mail.h"
#include "gui/options/CProperty_shared.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CViewSearch.h"
#include "gui/shell/CMainFrame.h"
#include "gui/shell/CommandIds.h"
#include "support/FreePort.h"
#include "support/LoopbackSockets.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  Q_EMIT edit->textEdited(text);
}

// A listening TCP socket on 127.0.0.1 standing for a Gnutella peer.
class PeerListener {
 public:
  explicit PeerListener(const char* address = "127.0.0.1")
      : fd_(test::BoundSocket(SOCK_STREAM, address, 0)) {
    ::listen(fd_, 8);
  }
  ~PeerListener() { ::close(fd_); }
  uint16_t Port() const { return test::LocalPort(fd_); }
  // The first connection that arrives while the window thread runs, or -1.
  int WaitForConnection() {
    int accepted = -1;
    (void)QTest::qWaitFor(
        [&] {
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 0) == 1) accepted = ::accept(fd_, nullptr, nullptr);
          return accepted >= 0;
        },
        test::kGuiWaitMs);
    return accepted;
  }

 private:
  int fd_;
};

class HostsAndMailOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("MIRELUNE_HOME")) savedHome_ = old;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    ::setenv("MIRELUNE_HOME", (root_ / "home").c_str(), 1);
    app_ = std::make_unique<AppCore>();
    ASSERT_EQ(app_->Start((root_ / "work").string()), AppCore::StartResult::Started);
    context_.inform = [this](const QString& text, const QString&) { messages_.push_back(text); };
  }
  void TearDown() override {
    app_.reset();
    if (savedHome_.empty())
      ::unsetenv("MIRELUNE_HOME");
    else
      ::setenv("MIRELUNE_HOME", savedHome_.c_str(), 1);
  }
  std::unique_ptr<CMyPropertySheet> OpenHostsPage() {
    auto sheet = std::make_unique<CMyPropertySheet>(*app_, context_);
    sheet->show();
    sheet->ShowHostsPage();
    return sheet;
  }
  CGnuDoc& Doc() { return *app_->GnuDoc(); }
  std::string Base() { return Doc().BaseDirectory(); }
  void AttachLoop() { Doc().AttachLoop(loop_); }

  test::TempDir root_{"hostsoptions"};
  std::string savedHome_;
  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
  std::unique_ptr<AppCore> app_;
  OptionsContext context_;
  std::vector<QString> messages_;
};

// Servers added and removed on the page reach "GnuServers.ini" only on OK (Cancel keeps them);
// "Connect" on a server opens a node connection to it at once.
TEST_F(HostsAndMailOptionsTest, ServersApplyOnOkAndConnectReachesTheChosenPeer) {
  AttachLoop();
  PeerListener peer;
  const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
  const std::string serversFile = Base() + P2pConfig::kServersFile;
  {
    auto sheet = OpenHostsPage();
    CProperty_hosts* page = sheet->HostsPage();
    EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()), QStringLiteral("Hosts"));
    for (const char* bad : {"nohost", "127.0.0.1:99999x", "bad host!!:6346"}) {
      Type(page->NewServer(), QString::fromLatin1(bad));
      page->AddServerButton()->click();
    }
    EXPECT_EQ(messages_.size(), 3u);
    EXPECT_EQ(page->Servers()->topLevelItemCount(), 0);
    Type(page->NewServer(), Q(server));
    page->AddServerButton()->click();
    ASSERT_EQ(page->Servers()->topLevelItemCount(), 1);
    EXPECT_TRUE(ReadConnectServers(serversFile).empty());
    sheet->OkButton()->click();
    EXPECT_FALSE(sheet->isVisible());
  }
  const std::vector<ConnectServer> listed = {{"127.0.0.1", peer.Port()}};
  EXPECT_EQ(ReadConnectServers(serversFile), listed);
  EXPECT_EQ(Doc().Config().connectServers, listed);

  auto sheet = OpenHostsPage();
  CProperty_hosts* page = sheet->HostsPage();
  ASSERT_EQ(page->Servers()->topLevelItemCount(), 1);
  page->Servers()->topLevelItem(0)->setSelected(true);
  page->ConnectButton()->click();
  EXPECT_EQ(page->Result()->text(), QStringLiteral("Connecting to ") + Q(server));
  const int fd = peer.WaitForConnection();
  ASSERT_GE(fd, 0);
  // The handshake is sent by the window thread's loop: read while it runs.
  std::string handshake;
  (void)QTest::qWaitFor(
      [&] {
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n > 0) handshake.append(buffer, static_cast<size_t>(n));
        }
        return handshake.find("\r\n\r\n") != std::string::npos;
      },
      test::kGuiWaitMs);
  EXPECT_TRUE(handshake.starts_with("GNUTELLA CONNECT/0.6\r\n")) << handshake;
  ::close(fd);

  // Removed, then Cancel: the server stays.
  page->RemoveServerButton()->click();
  EXPECT_EQ(page->Servers()->topLevelItemCount(), 0);
  sheet->CancelButton()->click();
  EXPECT_EQ(ReadConnectServers(serversFile), listed);
  EXPECT_EQ(Doc().Config().connectServers, listed);
}

// With nothing known, "Connect" asks the web caches: the built-in public ones are listed on the
// page but never asked on the loopback network; a cache of the user's own on this computer is,
// and its hosts are then connected to.
TEST_F(HostsAndMailOptionsTest, ConnectWithNothingKnownAsksOnlyCachesOnThisComputer) {
  AttachLoop();
  ASSERT_TRUE(Doc().Hosts().WebCaches().empty());
  auto sheet = OpenHostsPage();
  CProperty_hosts* page = sheet->HostsPage();
  EXPECT_EQ(page->Bootstrap()->toPlainText(), Q(BootstrapText(DefaultBootstrap())));
  page->ConnectButton()->click();
  EXPECT_TRUE(page->Result()->text().contains(QStringLiteral("MIRELUNE_LOOPBACK_ONLY")))
      << page->Result()->text().toStdString();
  Doc().Hosts().JoinWebCacheWorker();
  EXPECT_TRUE(Doc().Hosts().WebCaches().empty());

  PeerListener peer;
  const std::string peerLine = "127.0.0.1:" + std::to_string(peer.Port()) + "\n";
  std::atomic<int> asked{0};
  test::ServerThread cache([&](int fd) {
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request += c;
    ++asked;
    const std::string body =
        request.find("hostfile=1") != std::string::npos ? peerLine : "http://127.0.0.1:1/other\n";
    test::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
    ::shutdown(fd, SHUT_WR);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(cache.Port()) + "/gwc";
  // A refused entry keeps the sheet open on this page and changes nothing.
  page->Bootstrap()->setPlainText(Q(url + "\nnot a cache"));
  sheet->OkButton()->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_.front().contains(QStringLiteral("\"not\"")))
      << messages_.front().toStdString();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(Doc().Config().bootstrap, DefaultBootstrap());

  page->Bootstrap()->setPlainText(Q(url));
  sheet->OkButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(Doc().Config().bootstrap, (BootstrapList{{url}, {}}));
  P2pConfig saved;
  saved.Load(Base(), nullptr);
  EXPECT_EQ(saved.bootstrap, (BootstrapList{{url}, {}}));

  sheet = OpenHostsPage();
  page = sheet->HostsPage();
  page->ConnectButton()->click();
  EXPECT_TRUE(
      page->Result()->text().contains(QStringLiteral("(1 web cache(s), 0 UDP host cache(s))")))
      << page->Result()->text().toStdString();
  Doc().Hosts().JoinWebCacheWorker();
  EXPECT_GE(asked.load(), 1);
  Doc().Hosts().Tick();  // the fetched host joins the known hosts
  page->Refresh();
  ASSERT_EQ(page->KnownHosts()->topLevelItemCount(), 1);
  EXPECT_EQ(page->KnownHosts()->topLevelItem(0)->text(2), QStringLiteral("ultrapeer"));
  page->ConnectButton()->click();
  EXPECT_EQ(page->Result()->text(), QStringLiteral("Connecting to 1 host(s)"));
  const int fd = peer.WaitForConnection();
  ASSERT_GE(fd, 0);
  ::close(fd);

  // The built-in list comes back with one click, and is kept as the built-in list.
  page->BuiltInButton()->click();
  sheet->OkButton()->click();
  EXPECT_EQ(Doc().Config().bootstrap, DefaultBootstrap());
}

// "Connected nodes: 0" carries a hint that opens the options at the Hosts page.
TEST_F(HostsAndMailOptionsTest, SearchTabHintOpensTheHostsPage) {
  auto frame = std::make_unique<CMainFrame>(loop_, app_->libraryDirectory,
                                            std::make_unique<test::FakeTrayHost>(true),
                                            test::SilentPlayerOptions());
  frame->OpenTabs("", app_.get());
  frame->show();
  frame->OnCommand(cmd::kTabSearch);
  CSearchBar* bar = frame->SearchView()->Bar();
  EXPECT_TRUE(bar->HostsHint()->isVisible());
  bar->HostsHint()->click();
  auto* sheet = frame->findChild<CMyPropertySheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->Tabs()->currentWidget(), sheet->HostsPage());
  // Again while open: the same sheet, at the same page.
  sheet->Tabs()->setCurrentIndex(0);
  bar->HostsHint()->click();
  EXPECT_EQ(frame->findChildren<CMyPropertySheet*>().size(), 1);
  EXPECT_EQ(sheet->Tabs()->currentWidget(), sheet->HostsPage());
  frame.reset();
}

// "Force Local IP" and the port changed at run time move the listener; an address this computer
// does not have is announced while the listener takes every interface, and a port in use keeps
// the old listener (the message says where connections are taken).
TEST_F(HostsAndMailOptionsTest, ForceLocalIpMovesTheListener) {
  AttachLoop();
  NodeManager& nodes = Doc().Nodes();
  ASSERT_NE(nodes.ListeningPort(), 0u);
  const uint16_t port = test::FreePort();
  const auto apply = [&](const QString& address, const QString& portText) {
    messages_.clear();
    auto sheet = std::make_unique<CMyPropertySheet>(*app_, context_);
    sheet->show();
    sheet->Tabs()->setCurrentWidget(sheet->SharedPage());
    Type(sheet->SharedPage()->LocalIp(), address);
    Type(sheet->SharedPage()->Port(), portText);
    sheet->OkButton()->click();
  };
  const auto accepts = [](const char* address, uint16_t p) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(p);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    ::close(fd);
    return ok;
  };

  apply(QStringLiteral("127.0.0.5"), QString::number(port));
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(nodes.ListeningPort(), port);
  EXPECT_EQ(nodes.BindAddress(), "127.0.0.5");
  EXPECT_TRUE(accepts("127.0.0.5", port));
  EXPECT_FALSE(accepts("127.0.0.1", port));

  apply(QStringLiteral("192.0.2.7"), QString::number(port));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_.front().contains(QStringLiteral("192.0.2.7 is not an address")))
      << messages_.front().toStdString();
  EXPECT_EQ(nodes.ListeningPort(), port);
  EXPECT_EQ(nodes.BindAddress(), "");
  EXPECT_EQ(Doc().ForcedAddress(), htonl(0xC0000207u));  // announced all the same
  EXPECT_TRUE(accepts("127.0.0.1", port));

  PeerListener taken("127.0.0.6");
  apply(QStringLiteral("127.0.0.6"), QString::number(taken.Port()));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_.front().contains(
      QStringLiteral("still taken on every interface port %1").arg(port)))
      << messages_.front().toStdString();
  EXPECT_EQ(nodes.ListeningPort(), port);
  EXPECT_TRUE(accepts("127.0.0.1", port));
}

// The Mail page's values reach the store on OK (the password protected) and a Tell-a-Friend
// mail then goes out through that server; an unset server is no dead end.
TEST_F(HostsAndMailOptionsTest, MailPageSettingsSendTheTellAFriendMail) {
  const uint16_t mailPort = test::FreePort();
  fs::create_directories(root_ / "mail");
  test::Subprocess server({"/usr/bin/python3", test::ProgramPath("smtp_server.py"), "127.0.0.1",
                           std::to_string(mailPort), "friend", "s3cret", (root_ / "mail").string()},
                          {}, root_.path());
  ASSERT_TRUE(test::WaitForListener(mailPort, 20s)) << server.Stderr();

  auto sheet = std::make_unique<CMyPropertySheet>(*app_, context_);
  sheet->show();
  CProperty_mail* page = sheet->MailPage();
  sheet->Tabs()->setCurrentWidget(page);
  EXPECT_EQ(page->Port()->text(), QStringLiteral("25"));
  EXPECT_EQ(page->Password()->echoMode(), QLineEdit::Password);
  Type(page->HomeServer(), QStringLiteral("http://127.0.0.1:9"));
  Type(page->Server(), QStringLiteral("127.0.0.1"));
  Type(page->Port(), QString::number(mailPort));
  Type(page->UserName(), QStringLiteral("friend"));
  Type(page->Password(), QStringLiteral("s3cret"));
  sheet->OkButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  Settings stored;
  stored.Load(app_->Store(), app_->Secrets());
  EXPECT_EQ(stored.mail_server, "127.0.0.1");
  EXPECT_EQ(stored.mail_port, mailPort);
  EXPECT_EQ(stored.mail_username, "friend");
  EXPECT_EQ(stored.mail_password, "s3cret");
  EXPECT_EQ(stored.home_server, "http://127.0.0.1:9");
  const auto raw = app_->Store().Query(Settings::kOptionKey, "mail_password");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(SecretBox::IsProtected(raw->text));
  EXPECT_EQ(raw->text.find("s3cret"), std::string::npos);

  const auto send = [](TellFriendDialog& dialog) {
    QSignalSpy finished(&dialog, &TellFriendDialog::SendFinished);
    dialog.FromEdit()->setText(QStringLiteral("me@example.org"));
    dialog.ToEdit()->setText(QStringLiteral("you@example.net"));
    dialog.SendButton()->click();
    EXPECT_TRUE(finished.wait(test::kGuiWaitMs) || !finished.isEmpty());
    return finished.isEmpty() ? QString() : finished.at(0).at(1).toString();
  };
  TellFriendDialog dialog(stored, &app_->Store());
  dialog.show();
  EXPECT_EQ(send(dialog), QStringLiteral("Message sent. "));
  EXPECT_TRUE(fs::exists(root_ / "mail" / "mail-1"));

  stored.mail_server.clear();
  TellFriendDialog unset(stored, &app_->Store());
  unset.show();
  const QString message = send(unset);
  EXPECT_TRUE(message.contains(QStringLiteral("\"Option\"")) &&
              message.contains(QStringLiteral("\"Mail\"")))
      << message.toStdString();
  server.Signal(SIGTERM);
  server.Wait(10s);
}

}  // namespace
}  // namespace mirelune
