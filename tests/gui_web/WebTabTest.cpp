// The Web tab on the real web engine (offscreen): pages from a local HTTP server, back and
// forward, the address box and its history across a restart, favorites as commands, local files
// and other programs' addresses refused, and a page's download asking where to save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include <filesystem>
#include <functional>

#include "core/common/FileUtil.h"
#include "gui/browser/CAdView.h"
#include "gui/browser/CViewBrowser.h"
#include "support/FreePort.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Drives the browser tab and the advertising pane against a Python HTTP server on a free loopback
// port. This environment creates the one QApplication before the tests run; the fixture then
// writes three small pages, a binary file and two favorites into a temporary folder and starts the
// server. Page loads finish only while events are processed, so the tests wait through WaitFor,
// and At uses it to tell when a view has really arrived at an address.
class WebEngineApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    // The variables and the attribute have to be in place before the QApplication is constructed:
    // the platform plugin is chosen in its constructor, and the web engine needs the shared OpenGL
    // contexts from the start.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-background-networking --disable-component-update --no-first-run");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  // QApplication keeps referring to argc and argv for its whole life, so they are members here and
  // not locals of SetUp.
  int argc_ = 1;
  char name_[16] = "test_gui_web";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

// Registered during static initialization, ahead of RUN_ALL_TESTS; GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WebEngineApplication);

// Tests the condition before the clock, so one that already holds returns at once without
// processing events. The limit is in milliseconds, and false means it ran out.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class WebTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "www");
    for (const char* page : {"one", "two", "three"}) {
      ASSERT_TRUE(WriteFileAtomic(dir_.path() / "www" / (std::string(page) + ".html"),
                                  std::string("<html><title>") + page + "</title><body>" + page +
                                      "</body></html>"));
    }
    // The .bin ending makes the server send a type the engine does not display, which turns the
    // visit into a download; the length of 1000 is what the download test waits for.
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "www" / "file.bin", std::string(1000, 'x')));
    server_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                 "--directory", (dir_.path() / "www").string(),
                                 std::to_string(port_)},
        std::map<std::string, std::string>{}, dir_.path());
    // A page asked for before the server listens would be refused, so SetUp waits for its start
    // line, on whichever of the two streams it appears.
    ASSERT_TRUE(test::WaitFor([&] {
      return (server_->Stdout() + server_->Stderr()).find("Serving HTTP") != std::string::npos;
    }, std::chrono::seconds(10)));
    // Z stays empty and b.url is written before A.url: the first test expects two entries in the
    // popup, with A in front.
    fs::create_directories(dir_.path() / "Favorites" / "Z");
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "Favorites" / "b.url",
                                "[InternetShortcut]\r\nURL=" + Page("two") + "\r\n"));
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "Favorites" / "A.url",
                                "[InternetShortcut]\r\nURL=" + Page("one") + "\r\n"));
  }

  std::string Page(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".html";
  }
  // Views built from this within one test share the history file, which is how a second view sees
  // the first one's addresses. The flag decides whether the start page loads by itself.
  WebTabSetup Setup(bool reachable) const {
    WebTabSetup setup;
    setup.startPage = Page("one");
    setup.homeServerReachable = reachable;
    setup.historyFile = dir_.path() / "~orrinurl~.tmp";
    setup.favoritesFolder = dir_.path() / "Favorites";
    return setup;
  }
  // The address alone may change before the page is complete, so the front of the history and the
  // text of the box must agree with it too. On a timeout the message gives the address and the
  // box.
  static ::testing::AssertionResult At(CViewBrowser& view, const std::string& url) {
    // Loaded: the document completed, so its address heads the history.
    if (WaitFor([&] {
          return view.CurrentUrl().toString().toStdString() == url &&
                 !view.History().History().empty() && view.History().History().front() == url &&
                 view.AddressBox()->currentText().toStdString() == url;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << view.CurrentUrl().toString().toStdString() << ", the box says "
           << view.AddressBox()->currentText().toStdString();
  }

  test::TempDir dir_{"webtab"};
  uint16_t port_ = test::FreePort();
  // Declared after dir_, so it is destroyed before the folder it serves from is removed.
  std::unique_ptr<test::Subprocess> server_;
};

TEST_F(WebTabTest, PagesBackForwardAndTheHistoryAcrossARestart) {
  {
    // The inner scope ends this view before the second one is built on the same history file.
    CViewBrowser view(Setup(true));
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(At(view, Page("one")));  // the start page, the home server having answered
    view.AddressBox()->setEditText(QString::fromStdString(Page("two")));
    view.RunCommand(CViewBrowser::kGo);
    ASSERT_TRUE(At(view, Page("two")));
    view.Navigate(QString::fromStdString(Page("three")));
    ASSERT_TRUE(At(view, Page("three")));
    view.RunCommand(CViewBrowser::kBack);
    ASSERT_TRUE(At(view, Page("two")));
    view.RunCommand(CViewBrowser::kForward);
    ASSERT_TRUE(At(view, Page("three")));
    // Five arrivals (one, two, three, back to two, forward to three) leave three entries: a page
    // visited again moves to the front and is not listed twice.
    EXPECT_EQ(view.AddressBox()->count(), 3);
    EXPECT_EQ(view.AddressBox()->itemText(0).toStdString(), Page("three"));
    // A favorite is a command: "A" (index 0) opens page one.
    view.RunCommand(CViewBrowser::kFirstFavorite + 0);
    ASSERT_TRUE(At(view, Page("one")));
    ASSERT_EQ(view.FavoritesPopup()->actions().size(), 2);
    EXPECT_EQ(view.FavoritesPopup()->actions()[0]->text(), QStringLiteral("A"));
  }
  // The next start lists the addresses, the last page first; the box itself is empty and
  // nothing is loaded when the home server did not answer.
  CViewBrowser again(Setup(false));
  // No web view exists until a page is called for, so the Home command below also has to bring one
  // into being.
  EXPECT_EQ(again.WebView(), nullptr);
  EXPECT_EQ(again.CurrentUrl().toString(), QStringLiteral("about:blank"));
  ASSERT_EQ(again.AddressBox()->count(), 3);
  EXPECT_EQ(again.AddressBox()->itemText(0).toStdString(), Page("one"));
  EXPECT_TRUE(again.AddressBox()->currentText().isEmpty());
  // Home loads the start page all the same.
  again.RunCommand(CViewBrowser::kHome);
  ASSERT_TRUE(At(again, Page("one")));
}

TEST_F(WebTabTest, LocalFilesAndOtherProgramsStayOutAndDownloadsAsk) {
  EXPECT_FALSE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
  EXPECT_FALSE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("mailto:a@b"))));
  EXPECT_TRUE(CViewBrowser::AllowedUrl(QUrl(QStringLiteral("https://example.org/"))));
  CViewBrowser view(Setup(true));
  view.show();
  ASSERT_TRUE(At(view, Page("one")));
  view.Navigate(QStringLiteral("file:///etc/passwd"));
  // Gives a navigation the chance to begin, so the check that follows does not pass merely because
  // no event was processed.
  QApplication::processEvents();
  EXPECT_EQ(view.CurrentUrl().toString().toStdString(), Page("one"));

  QString asked;
  const fs::path target = dir_.path() / "saved.bin";
  // Stands in for the save dialog: it records the suggested name and answers with the path to save
  // to.
  view.SetSaveAsker([&](QWidget*, const QString& suggested) {
    asked = suggested;
    return QString::fromStdString(target.string());
  });
  view.Navigate(QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + "/file.bin"));
  // The file can exist before it is fully written, so its size is awaited as well.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(target) && fs::file_size(target) == 1000; }));
  EXPECT_TRUE(asked.endsWith(QStringLiteral("file.bin")));
}

TEST_F(WebTabTest, TheAdvertisingPaneShowsItsPageInA468By60View) {
  std::unique_ptr<QWidget> pane(MakeAdView(QString::fromStdString(Page("two"))));
  auto* ad = qobject_cast<CAdView*>(pane.get());
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->size(), QSize(CAdView::kWidth, CAdView::kHeight));
  pane->show();
  bool loaded = false;
  // Connected before WaitFor processes events, so the signal is not missed. A failed load leaves
  // the flag false, and the wait then runs into its limit.
  QObject::connect(ad, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  EXPECT_EQ(ad->url().toString().toStdString(), Page("two"));
  CAdView local;
  // A local file is refused here as in the tab: the pane keeps its empty address.
  local.ShowAdvertising(QStringLiteral("file:///etc/passwd"));
  EXPECT_TRUE(local.url().isEmpty());
}

}  // namespace
}  // namespace mirelune
