// The "Remote control" options page over a running engine session: what it loads and stores
// (the password protected and never shown back), the values it refuses, and its server started,
// moved, given a login and stopped at once on Apply, answering real HTTP requests; a port that
// is taken keeps the sheet open and the running server as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "core/app/AppCore.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/rpc/RpcServer.h"
#include "core/session/EngineSession.h"
#include "core/settings/SecretBox.h"
#include "gui/options/CMyPropertySheet.h"
#include "gui/options/CProperty_rpc.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "support/FreePort.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client's POST to the remote control, sent from another thread while this one runs the
// window loop the server lives on. The status (0: no connection) and the header block.
struct Answer {
  int status = 0;
  std::string head;
};

Answer Post(uint16_t port, const std::string& extraHeaders, const std::string& body) {
  auto reply = std::async(std::launch::async, [=] {
    Answer answer;
    const int fd = test::ConnectFrom("127.0.0.1", port);
    if (fd < 0) return answer;
    const std::string request =
        "POST /transmission/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      answer.head = test::ReadHeaderBlock(fd);
    }
    ::close(fd);
    if (answer.head.starts_with("HTTP/1.1 ")) answer.status = std::atoi(answer.head.c_str() + 9);
    return answer;
  });
  while (reply.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents();
  return reply.get();
}

// The value of a header of the block, empty when it is not there.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find(name + ": ");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 2;
  return head.substr(from, head.find("\r\n", from) - from);
}

class RpcOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("MIRELUNE_HOME")) savedHome_ = old;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    ::setenv("MIRELUNE_HOME", (root_ / "home").c_str(), 1);
    ASSERT_TRUE(WriteFileAtomic(root_ / "work" / "WebCache.net", "http://127.0.0.1:1/none\n"));
    SessionOptions options;
    options.currentDirectory = (root_ / "work").string();
    options.announcedAddress = "127.0.0.1";
    options.announcedPort = std::to_string(test::FreePort());
    ASSERT_EQ(session_.Start(options), EngineSession::StartResult::kStarted);
    ASSERT_EQ(session_.Rpc(), nullptr);  // off until the page turns it on
    context_.inform = [this](const QString& text, const QString&) { messages_.push_back(text); };
    context_.setDatFile = root_ / "set.dat";
    context_.session = &session_;
  }
  void TearDown() override {
    session_.Stop();
    if (savedHome_.empty())
      ::unsetenv("MIRELUNE_HOME");
    else
      ::setenv("MIRELUNE_HOME", savedHome_.c_str(), 1);
  }

  std::unique_ptr<CMyPropertySheet> OpenSheet() {
    auto sheet = std::make_unique<CMyPropertySheet>(core_, context_);
    sheet->show();
    sheet->Tabs()->setCurrentWidget(sheet->RpcPage());
    return sheet;
  }
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
  }
  // Enabled on `port` at 127.0.0.1 with the given login, as a user fills the page.
  static void Fill(CProperty_rpc* page, uint16_t port, const QString& user = {},
                   const QString& password = {}) {
    if (!page->Enabled()->isChecked()) page->Enabled()->click();
    Type(page->Port(), QString::number(port));
    Type(page->Bind(), QStringLiteral("127.0.0.1"));
    Type(page->UserName(), user);
    Type(page->Password(), password);
  }
  Settings Stored() {
    Settings stored;
    stored.Load(core_.Store(), core_.Secrets());
    return stored;
  }

  test::TempDir root_{"rpc-options"};
  std::string savedHome_;
  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
  AppCore core_;
  EngineSession session_{loop_, core_};
  OptionsContext context_;
  std::vector<QString> messages_;
};

// OK stores what the page holds, the password protected; the page shows it back as an empty
// field, which keeps it; a user name cleared forgets it. A listen address for other computers
// without a login is warned about.
TEST_F(RpcOptionsTest, PageLoadsAndStoresTheSettingsWithTheProtectedPassword) {
  auto sheet = OpenSheet();
  CProperty_rpc* page = sheet->RpcPage();
  EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()),
            QStringLiteral("Remote control"));
  EXPECT_FALSE(page->Enabled()->isChecked());
  EXPECT_EQ(page->Port()->text(), QStringLiteral("9091"));
  EXPECT_EQ(page->Bind()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(page->Whitelist()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(page->Password()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page->State()->text(), QStringLiteral("Off"));

  // The warning follows the address and the login as they are typed.
  page->Enabled()->click();
  Type(page->Bind(), QStringLiteral("0.0.0.0"));
  EXPECT_FALSE(page->Warning()->isHidden());
  Type(page->UserName(), QStringLiteral("remote"));
  Type(page->Password(), QStringLiteral("pa ss:word"));
  EXPECT_TRUE(page->Warning()->isHidden());
  Type(page->Bind(), QStringLiteral("127.0.0.1"));
  Type(page->UserName(), QString());
  EXPECT_TRUE(page->Warning()->isHidden());

  const uint16_t port = test::FreePort();
  Fill(page, port, QStringLiteral("remote"), QStringLiteral("pa ss:word"));
  Type(page->Whitelist(), QStringLiteral("127.0.0.1, 127.0.0.*"));
  sheet->OkButton()->click();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_FALSE(sheet->isVisible());
  Settings stored = Stored();
  EXPECT_EQ(stored.rpc_enabled, 1);
  EXPECT_EQ(stored.rpc_port, port);
  EXPECT_EQ(stored.rpc_bind, "127.0.0.1");
  EXPECT_EQ(stored.rpc_username, "remote");
  EXPECT_EQ(stored.rpc_password, "pa ss:word");
  EXPECT_EQ(stored.rpc_whitelist, "127.0.0.1, 127.0.0.*");
  const auto raw = core_.Store().Query(Settings::kOptionKey, "rpc_password");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(SecretBox::IsProtected(raw->text));
  EXPECT_EQ(raw->text.find("pa ss"), std::string::npos);

  // Shown again: the password field is empty and, left so, keeps the password.
  sheet = OpenSheet();
  page = sheet->RpcPage();
  EXPECT_TRUE(page->Enabled()->isChecked());
  EXPECT_EQ(page->UserName()->text(), QStringLiteral("remote"));
  EXPECT_TRUE(page->Password()->text().isEmpty());
  Type(page->Whitelist(), QStringLiteral("127.0.0.1"));
  sheet->OkButton()->click();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(Stored().rpc_password, "pa ss:word");
  EXPECT_EQ(Stored().rpc_whitelist, "127.0.0.1");

  sheet = OpenSheet();
  Type(sheet->RpcPage()->UserName(), QString());
  sheet->OkButton()->click();
  EXPECT_TRUE(Stored().rpc_username.empty());
  EXPECT_TRUE(Stored().rpc_password.empty());
}

// Each refused value names itself, shows the page with its field and changes nothing.
TEST_F(RpcOptionsTest, RefusedValuesApplyNothing) {
  struct Refused {
    std::function<QLineEdit*(CProperty_rpc*)> field;
    const char* text;
    const char* named;
  };
  const Refused cases[] = {
      {&CProperty_rpc::Port, "0", "port"},
      {&CProperty_rpc::Port, "70000", "port"},
      {&CProperty_rpc::Port, "90x", "port"},
      {&CProperty_rpc::Bind, "127.0.1", "\"127.0.1\""},
      {&CProperty_rpc::Bind, "localhost", "\"localhost\""},
      {&CProperty_rpc::UserName, "a:b", "colon"},
      {&CProperty_rpc::UserName, "nopassword", "needs a password"},
      {&CProperty_rpc::Whitelist, "127.0.0.1,every one", "allowed addresses"},
      {&CProperty_rpc::Whitelist, "300.0.0.1", "allowed addresses"},
  };
  const Settings before = core_.settings;
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    messages_.clear();
    auto sheet = OpenSheet();
    CProperty_rpc* page = sheet->RpcPage();
    page->Enabled()->click();
    sheet->Tabs()->setCurrentIndex(0);
    QLineEdit* field = c.field(page);
    Type(field, QString::fromUtf8(c.text));
    sheet->OkButton()->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_.front().contains(QString::fromUtf8(c.named)))
        << messages_.front().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->Tabs()->currentWidget(), page);
    EXPECT_TRUE(core_.settings == before);
    EXPECT_EQ(session_.Rpc(), nullptr);
  }
}

// Apply starts the server (a client is told the session id with 409, then served), a new port
// moves it, a login is asked for once set, and switching it off closes it.
TEST_F(RpcOptionsTest, ApplyStartsMovesLocksAndStopsTheServer) {
  const std::string body = R"({"method":"session-get","tag":7})";
  auto sheet = OpenSheet();
  CProperty_rpc* page = sheet->RpcPage();
  const uint16_t first = test::FreePort();
  Fill(page, first);
  sheet->ApplyButton()->click();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  ASSERT_NE(session_.Rpc(), nullptr);
  EXPECT_EQ(page->State()->text(), QStringLiteral("Listening on 127.0.0.1:%1").arg(first));
  Answer answer = Post(first, "", body);
  ASSERT_EQ(answer.status, 409) << answer.head;
  const std::string id = HeaderValue(answer.head, "X-Transmission-Session-Id");
  ASSERT_FALSE(id.empty()) << answer.head;
  EXPECT_EQ(Post(first, "X-Transmission-Session-Id: " + id + "\r\n", body).status, 200);

  // Applying with nothing changed keeps the server and its id.
  sheet->ApplyButton()->click();
  EXPECT_EQ(session_.Rpc()->SessionId(), id);

  const uint16_t second = test::FreePort();
  Type(page->Port(), QString::number(second));
  sheet->ApplyButton()->click();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(Post(first, "", body).status, 0);
  EXPECT_EQ(Post(second, "", body).status, 409);

  // A login on the same port: without it, 401; with it, the handshake.
  Type(page->UserName(), QStringLiteral("remote"));
  Type(page->Password(), QStringLiteral("s3cret"));
  sheet->ApplyButton()->click();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  EXPECT_EQ(Post(second, "", body).status, 401);
  // "remote:s3cret" in base64.
  EXPECT_EQ(Post(second, "Authorization: Basic cmVtb3RlOnMzY3JldA==\r\n", body).status, 409);
  EXPECT_EQ(Post(second, "Authorization: Basic cmVtb3RlOndyb25n\r\n", body).status, 401);

  page->Enabled()->click();
  sheet->OkButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(session_.Rpc(), nullptr);
  EXPECT_EQ(Post(second, "", body).status, 0);
  EXPECT_EQ(Stored().rpc_enabled, 0);
}

// A port another program listens on: the error shows on the page and in a message, OK keeps
// the sheet open, and the server that ran before serves on where it was.
TEST_F(RpcOptionsTest, ATakenPortShowsTheErrorAndKeepsTheRunningServer) {
  const int taken = test::BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(taken, 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  const uint16_t takenPort = test::LocalPort(taken);
  const std::string body = R"({"method":"session-get"})";

  auto sheet = OpenSheet();
  CProperty_rpc* page = sheet->RpcPage();
  Fill(page, takenPort);
  sheet->OkButton()->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_.front().contains(QString::number(takenPort)))
      << messages_.front().toStdString();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->Tabs()->currentWidget(), page);
  EXPECT_TRUE(page->State()->text().contains(QStringLiteral("cannot listen")))
      << page->State()->text().toStdString();
  EXPECT_EQ(session_.Rpc(), nullptr);
  EXPECT_EQ(core_.settings.rpc_enabled, 0);

  const uint16_t good = test::FreePort();
  Type(page->Port(), QString::number(good));
  sheet->ApplyButton()->click();
  ASSERT_NE(session_.Rpc(), nullptr);
  const std::string id = session_.Rpc()->SessionId();

  messages_.clear();
  Type(page->Port(), QString::number(takenPort));
  sheet->ApplyButton()->click();
  EXPECT_EQ(messages_.size(), 1u);
  ASSERT_NE(session_.Rpc(), nullptr);
  EXPECT_EQ(session_.Rpc()->SessionId(), id);
  EXPECT_EQ(core_.settings.rpc_port, good);
  EXPECT_EQ(Post(good, "", body).status, 409);
  ::close(taken);
}

}  // namespace
}  // namespace mirelune
