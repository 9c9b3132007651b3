// The main window's upgrade check: the window shows while the home server has not answered yet,
// the result arrives afterwards, and a newer version asks whether to open the download page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "GuiTestSupport.h"
#include "core/app/AppCore.h"
#include "core/tools/HomeServer.h"
#include "gui/dialogs/CUpgradeCheck.h"

namespace mirelune {
namespace {

using test::HomeServer;
using test::kGuiWaitMs;
using test::QuickCheckInput;

const std::string kVersionFile(kUpgradeVersionPath);

// A main window with its tabs whose upgrade check is set up before it shows.
struct Window {
  explicit Window(const UpgradeCheckInput& input) {
    frame = std::make_unique<CMainFrame>(loop, library.path().string(),
                                         std::make_unique<test::FakeTrayHost>(true),
                                         test::SilentPlayerOptions());
    frame->OpenTabs("");
    frame->SetUpgradeCheck(input, &info);
    frame->UpgradeCheck()->SetOpener([this](const QUrl& url) { opened.push_back(url); });
  }
  CUpgradeCheck& Check() { return *frame->UpgradeCheck(); }

  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  test::TempDir library{"library"};
  UpgradeInfo info{"old", "http://old", "old notes"};
  std::vector<QUrl> opened;
  std::unique_ptr<CMainFrame> frame;
};

TEST(UpgradeCheckGuiTest, WindowShowsFirstAndANewerVersionAsks) {
  HomeServer server({{kVersionFile, {200, "version=1.30\nupdate=faster <b>search</b>\n"}}});
  server.Hold();
  Window w(QuickCheckInput(server.Base()));
  bool shown = false;
  QObject::connect(w.frame.get(), &CMainFrame::Shown, [&] { shown = true; });

  // The server has not answered: the window is up all the same, and nothing is decided yet.
  w.frame->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown && !server.Requests().empty(); }, kGuiWaitMs));
  EXPECT_TRUE(w.frame->isVisible());
  EXPECT_FALSE(w.Check().Finished());
  EXPECT_FALSE(w.frame->HomeServerReachable());

  server.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Check().Question() != nullptr; }, kGuiWaitMs));
  EXPECT_TRUE(w.frame->HomeServerReachable());
  EXPECT_EQ("1.30", w.info.version);
  EXPECT_EQ("FASTER <B>SEARCH</B>", w.info.notes);
  EXPECT_EQ("", w.info.address);

  QMessageBox* box = w.Check().Question();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(QStringLiteral("Upgrade Check"), box->windowTitle());
  EXPECT_EQ(QMessageBox::Question, box->icon());
  EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, box->standardButtons());
  EXPECT_EQ(Qt::PlainText, box->textFormat());
  EXPECT_EQ(QStringLiteral("New version of Mirelune is available for download.\n"
                           "New features:FASTER <B>SEARCH</B>\nDo you want to upgrade?"),
            box->text());

  box->button(QMessageBox::Yes)->click();
  ASSERT_EQ(1u, w.opened.size());
  EXPECT_EQ(QString::fromStdString(server.Base() + "/home/mirelune/mirepage.htm"),
            w.opened[0].toString());
}

TEST(UpgradeCheckGuiTest, NoQuestionWithoutANewerVersionOrAServer) {
  struct Case {
    const char* name;
    bool serve;
    const char* versionFile;
    bool reachable;
  };
  const Case cases[] = {{"same version", true, "version=1.25\n", true},
                        {"no version file", true, nullptr, true},
                        {"no home server set", false, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, HomeServer::Page> pages;
    if (c.versionFile != nullptr) pages[kVersionFile] = {200, c.versionFile};
    HomeServer server(pages);
    Window w(QuickCheckInput(c.serve ? server.Base() : ""));
    bool done = false;
    QObject::connect(&w.Check(), &CUpgradeCheck::Done, [&] { done = true; });
    w.frame->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kGuiWaitMs));
    EXPECT_EQ(c.reachable, w.frame->HomeServerReachable());
    QTest::qWait(50);
    EXPECT_EQ(nullptr, w.Check().Question());
    EXPECT_EQ("", w.info.notes);
  }
}

TEST(UpgradeCheckGuiTest, ClosingTheWindowWhileTheCheckWaitsEndsIt) {
  HomeServer server({{kVersionFile, {200, "version=1.30\n"}}});
  server.Hold();
  auto w = std::make_unique<Window>(QuickCheckInput(server.Base()));
  w->frame->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Requests().empty(); }, kGuiWaitMs));
  // The window goes while its check still waits for the server: the check's transfer is
  // stopped and its result never arrives.
  w.reset();
  server.Release();
  QTest::qWait(50);
}

}  // namespace
}  // namespace mirelune
