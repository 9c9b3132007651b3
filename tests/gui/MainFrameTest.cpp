// The main window: tab frames and their buttons, the tray, and the about box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "GuiTestSupport.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/dialogs/CAboutDlg.h"
#include "gui/shell/CMyMIDChildWnd.h"
#include "gui/shell/CTabBar.h"
#include "gui/shell/CommandIds.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

bool Pressed(CMainFrame& frame, int tab) { return frame.TabBar()->TabAction(tab)->isChecked(); }

// Exactly one tab is shown, and only its button shows pressed.
void ExpectOnlyInFront(CMainFrame& frame, int front) {
  EXPECT_EQ(frame.FrontFrame(), frame.TabFrame(front));
  for (int tab = 0; tab < CMainFrame::kTabCount; ++tab) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(frame.TabFrame(tab)->isVisible(), tab == front);
    EXPECT_EQ(Pressed(frame, tab), tab == front);
  }
}

TEST(MainFrameTest, OpensWithCinemaInFrontAndNothingElseShown) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("Mirelune"));
  const char* titles[] = {"Cinema", "Library", "Browser", "Search", "Transfers"};
  for (int tab = 0; tab < CMainFrame::kTabCount; ++tab)
    EXPECT_EQ(frame.TabFrame(tab)->windowTitle(), QString::fromLatin1(titles[tab]));
  ExpectOnlyInFront(frame, CMainFrame::kTabCinema);
}

TEST(MainFrameTest, EachTabComesToTheFrontAloneAndClosingOneBringsBackTheOneBefore) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  for (int tab : {CMainFrame::kTabSearch, CMainFrame::kTabWeb, CMainFrame::kTabTransfers,
                  CMainFrame::kTabLibrary, CMainFrame::kTabCinema}) {
    frame.ShowTab(tab);
    ExpectOnlyInFront(frame, tab);
  }
  frame.ShowTab(CMainFrame::kTabSearch);
  frame.ShowTab(CMainFrame::kTabLibrary);
  CMyMIDChildWnd* library = frame.TabFrame(CMainFrame::kTabLibrary);

  // Ctrl+F4 closes (hides) the frame in front; the one shown before it comes back, so a tab is
  // always in front.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  QTest::keyClick(&frame, Qt::Key_F4, Qt::ControlModifier);
  EXPECT_TRUE(library->isHidden());
  ExpectOnlyInFront(frame, CMainFrame::kTabSearch);
  QTest::keyClick(&frame, Qt::Key_F4, Qt::ControlModifier);
  ExpectOnlyInFront(frame, CMainFrame::kTabCinema);

  // The frame was only hidden: the same frame comes back with the button, and a second press
  // keeps it in front.
  EXPECT_EQ(frame.TabArea()->count(), CMainFrame::kTabCount);
  frame.TabBar()->Action(cmd::kTabLibrary)->trigger();
  ExpectOnlyInFront(frame, CMainFrame::kTabLibrary);
  frame.TabBar()->Action(cmd::kTabLibrary)->trigger();
  ExpectOnlyInFront(frame, CMainFrame::kTabLibrary);
}

TEST(MainFrameTest, WebFrameIgnoresClose) {
  test::MainWindowFixture fx;
  fx.Frame().ShowTab(CMainFrame::kTabWeb);
  CMyMIDChildWnd* web = fx.Frame().TabFrame(CMainFrame::kTabWeb);
  EXPECT_FALSE(web->close());
  ExpectOnlyInFront(fx.Frame(), CMainFrame::kTabWeb);
  fx.Frame().CloseFrontTab();
  ExpectOnlyInFront(fx.Frame(), CMainFrame::kTabWeb);
}

TEST(MainFrameTest, TheTrayIconIsThereFromTheStartAndTakesTheWindowInAndOut) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  EXPECT_TRUE(fx.Tray().Visible());

  frame.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, kGuiWaitMs));
  EXPECT_TRUE(fx.Tray().Visible());
  // Hidden in the tray, the player timer and the tabs keep working.
  EXPECT_TRUE(frame.TabFrame(CMainFrame::kTabCinema)->isVisibleTo(&frame));

  fx.Tray().DoubleClick();
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(fx.Tray().Visible());
  EXPECT_TRUE(frame.isMaximized());
  EXPECT_FALSE(frame.isMinimized());
  // A double click on the icon of a shown window takes it into the tray, the next brings it back.
  fx.Tray().DoubleClick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, kGuiWaitMs));
  fx.Tray().DoubleClick();
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(frame.isMaximized());

  // Again, and back through the menu's "Show" this time; "Close" closes the window.
  frame.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, kGuiWaitMs));
  ASSERT_EQ(fx.Tray().Menu(), frame.TrayMenu());
  frame.TrayAction(cmd::kTrayShow)->trigger();
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(fx.Tray().Visible());
  frame.TrayAction(cmd::kTrayClose)->trigger();
  EXPECT_FALSE(frame.isVisible());
}

TEST(MainFrameTest, CloseFromTheTrayEndsTheProgram) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  frame.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, kGuiWaitMs));

  // The program's event loop must end although no visible window was closed.
  QTimer::singleShot(0, &frame, [&] { frame.TrayAction(cmd::kTrayClose)->trigger(); });
  QTimer guard;  // ends with the test, so it can never stop a later test's loop
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(kGuiWaitMs);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(frame.CinemaView()->HasPlayers());
}

TEST(MainFrameTest, TrayMenuHasItsEntriesAndPlayIsDisabled) {
  test::MainWindowFixture fx;
  QStringList texts;
  for (QAction* a : fx.Frame().TrayMenu()->actions()) {
    texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  }
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("Play"), QStringLiteral("Pause"), QStringLiteral("Stop"),
                         QStringLiteral("-"), QStringLiteral("Show"), QStringLiteral("Close")}));
  EXPECT_FALSE(fx.Frame().TrayAction(cmd::kTrayPlay)->isEnabled());
}

TEST(MainFrameTest, WithoutATrayMinimisingHasNoEffect) {
  test::MainWindowFixture fx(/*trayAvailable=*/false);
  CMainFrame& frame = fx.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

  frame.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isMinimized(); }, kGuiWaitMs));
  EXPECT_TRUE(frame.isVisible());
  EXPECT_TRUE(frame.isMaximized());
  EXPECT_FALSE(fx.Tray().Visible());
}

TEST(MainFrameTest, AboutShowsNameAndVersion) {
  test::MainWindowFixture fx;
  fx.Frame().TabBar()->Action(cmd::kAbout)->trigger();
  auto* about = fx.Frame().findChild<CAboutDlg*>();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  QStringList texts;
  for (QLabel* label : about->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Mirelune"))) << texts.join(u'|').toStdString();
  EXPECT_TRUE(texts.join(u' ').contains(QStringLiteral("1.25")));
  about->accept();
}

}  // namespace
}  // namespace mirelune
