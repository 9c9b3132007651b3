// The web tab's tests: a QApplication with a real web engine (offscreen, sandbox off, nothing
// contacted in the background), a local HTTP server with a few pages and a favorites folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "gui/browser/CViewBrowser.h"
#include "support/FreePort.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {

namespace fs = std::filesystem;

// Runs the web tab tests against a real engine and a real HTTP server. The environment configures
// Qt and owns one QApplication for the whole run, while the fixture gives each test its own folder
// of pages and favorites and a Python server on a free port. Tests build a view from Setup,
// navigate to a Page address and wait with At, which pumps events through WaitFor until the view
// has settled.
class WebEngineApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-background-networking --disable-component-update --no-first-run");
    // Qt requires this attribute before the application object exists, and the variables above
    // must also be in place before the platform plugin and engine start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  // QApplication keeps references to argc and argv, so they are members that outlive it rather
  // than locals of SetUp.
  int argc_ = 1;
  char name_[16] = "test_gui_web";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

// The condition is tested before the clock, so one that already holds succeeds without processing
// events.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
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
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "www" / "file.bin", std::string(1000, 'x')));
    server_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                 "--directory", (dir_.path() / "www").string(),
                                 std::to_string(port_)},
        std::map<std::string, std::string>{}, dir_.path());
    // The server prints this line once its socket is bound; a page requested earlier could be
    // refused.
    ASSERT_TRUE(test::WaitFor([&] {
      return (server_->Stdout() + server_->Stderr()).find("Serving HTTP") != std::string::npos;
    }, std::chrono::seconds(10)));
    fs::create_directories(dir_.path() / "Favorites" / "Z");
    // Written before "A" so that creation order differs from the menu order the tests expect,
    // where "A" has index 0.
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "Favorites" / "b.url",
                                "[InternetShortcut]\r\nURL=" + Page("two") + "\r\n"));
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "Favorites" / "A.url",
                                "[InternetShortcut]\r\nURL=" + Page("one") + "\r\n"));
  }

  std::string Page(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".html";
  }
  // Each call within a test names the same history file, so a second view stands for a restart.
  WebTabSetup Setup(bool reachable) const {
    WebTabSetup setup;
    setup.startPage = Page("one");
    setup.homeServerReachable = reachable;
    setup.historyFile = dir_.path() / "~orrinurl~.tmp";
    setup.favoritesFolder = dir_.path() / "Favorites";
    return setup;
  }
  // An address that is already current and heads the history passes at once, so this cannot detect
  // a reload of the same page.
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

  // Members are destroyed in reverse order, so the server object goes before the folder it serves.
  test::TempDir dir_{"webtab"};
  uint16_t port_ = test::FreePort();
  std::unique_ptr<test::Subprocess> server_;
};

}  // namespace mirelune
