// The tabs on a real (virtual) X display with a window manager and the real video output: what
// a user clicks goes where it is aimed, with real X clicks (xdotool), not synthetic Qt events,
// so a native window of another tab that covers the front one would take them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QAction>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

#include "GuiTestSupport.h"
#include "core/media/VideoOutput.h"
#include "gui/browser/CViewBrowser.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/shell/CMyMIDChildWnd.h"
#include "gui/shell/CTabBar.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

// The desktop's own video output, as the program picks it; only the sound goes nowhere.
PlayerOptions DesktopVideo() {
  PlayerOptions options;
  options.mpv = VideoOutputOptions(ReadDisplayFacts("xcb", "auto"));
  options.mpv["ao"] = "null";
  options.mpv["ao-null-buffer"] = "0.01";
  return options;
}

// A real click of the X server at the middle of `widget` (or at `local` inside it).
void Click(QWidget* widget, int clicks = 1, QPoint local = {-1, -1}) {
  if (local.x() < 0) local = widget->rect().center();
  const QPoint at = widget->mapToGlobal(local);
  const std::string command = "xdotool mousemove --sync " + std::to_string(at.x()) + " " +
                              std::to_string(at.y()) + " click --repeat " + std::to_string(clicks) +
                              " --delay 80 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  QTest::qWait(150);
}

QWidget* TabButton(CMainFrame& frame, int tab) {
  return frame.TabBar()->widgetForAction(frame.TabBar()->TabAction(tab));
}

// One page on loopback, for the Web tab.
class PageServer {
 public:
  PageServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          const QByteArray body =
              "<html><head><title>Loopback page</title></head>"
              "<body><h1>Hello</h1></body></html>";
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
              "Content-Length: " +
              QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString Address() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
  }

 private:
  QTcpServer server_;
};

class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me through scripts/with-x11";
    for (const char* name : {"one.avi", "two.avi", "three.avi"})
      clips_.push_back(
          test::MakeMedia(media_.path(), name, "testsrc=size=320x240:rate=25:duration=30", true));
    for (const auto& clip : clips_) ASSERT_FALSE(clip.empty());
  }

  void Start(WebViewFactory web = {}) {
    fx_ = std::make_unique<test::MainWindowFixture>(true, DesktopVideo(), std::move(web));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    for (const auto& clip : clips_) List()->AppendItem(clip.string(), kMediaVideo);
  }

  CMainFrame& Frame() { return fx_->Frame(); }
  CCinemaListview* List() { return Frame().CinemaView()->Left()->List(); }
  VideoPlayer& Video() { return Frame().CinemaView()->Video(); }
  QPoint RowCentre(int row) { return List()->visualRect(List()->model()->index(row, 0)).center(); }
  bool Plays(int row) {
    return QTest::qWaitFor(
        [&] {
          return Video().IsOpen() && Video().FileName() == clips_[row].string() &&
                 Frame().CinemaView()->Hall()->VideoContainer()->isVisible();
        },
        kGuiWaitMs);
  }

  test::TempDir media_{"media"};
  std::vector<std::filesystem::path> clips_;
  std::unique_ptr<test::MainWindowFixture> fx_;
};

TEST_F(TabsTest, AVideoThenAWebPageThenTheVideoAgain) {
  PageServer page;
  Start([](const WebTabSetup& setup) { return MakeBrowserView(setup); });
  Click(List()->viewport(), 2, RowCentre(0));
  ASSERT_TRUE(Plays(0));

  // The Web tab's engine starts only now, with a video playing, and loads a page.
  Click(TabButton(Frame(), CMainFrame::kTabWeb));
  ASSERT_EQ(Frame().FrontFrame(), Frame().TabFrame(CMainFrame::kTabWeb));
  auto* browser = qobject_cast<CViewBrowser*>(Frame().WebView());
  ASSERT_NE(browser, nullptr);
  browser->Navigate(page.Address());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return browser->WebView() != nullptr &&
               browser->WebView()->title() == QStringLiteral("Loopback page");
      },
      kGuiWaitMs * 3));

  // Back in the Cinema tab the same video is still on, and a click plays another row.
  Click(TabButton(Frame(), CMainFrame::kTabCinema));
  ASSERT_EQ(Frame().FrontFrame(), Frame().TabFrame(CMainFrame::kTabCinema));
  EXPECT_TRUE(Plays(0));
  const uint32_t before = Video().Position();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Video().Position() > before; }, kGuiWaitMs));
  Click(List()->viewport(), 2, RowCentre(1));
  EXPECT_TRUE(Plays(1));
}

TEST_F(TabsTest, AHiddenTabTakesNoClickAndNothingPlaysByItself) {
  Start();
  // Every tab once, then back: nothing plays on its own on the way.
  for (int tab : {CMainFrame::kTabTransfers, CMainFrame::kTabSearch, CMainFrame::kTabLibrary,
                  CMainFrame::kTabWeb, CMainFrame::kTabTransfers, CMainFrame::kTabCinema}) {
    Click(TabButton(Frame(), tab));
    ASSERT_EQ(Frame().FrontFrame(), Frame().TabFrame(tab)) << "tab " << tab;
  }
  QTest::qWait(1500);
  EXPECT_FALSE(Video().IsOpen() || Video().IsLoading());
  EXPECT_EQ(Frame().CinemaView()->Hall()->PlayingRow(), -1);

  // Rows all over the playlist take their double clicks, and the picture its own, while a video
  // plays: no window of another tab lies over them.
  for (int row : {2, 0, 1}) {
    Click(List()->viewport(), 2, RowCentre(row));
    ASSERT_TRUE(Plays(row)) << "row " << row;
    EXPECT_EQ(Frame().FrontFrame(), Frame().TabFrame(CMainFrame::kTabCinema));
  }
  CCinema_hall* hall = Frame().CinemaView()->Hall();
  for (const QPoint at : {QPoint(5, 5), QPoint(hall->width() - 5, hall->height() - 5)}) {
    Click(hall, 2, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Frame().FullScreen(); }, kGuiWaitMs));
    Frame().SetFullScreen(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Frame().isFullScreen(); }, kGuiWaitMs));
    QTest::qWait(300);
  }
}

}  // namespace
}  // namespace mirelune
