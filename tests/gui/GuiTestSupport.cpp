/*
 * Gives the widget tests the QApplication they run under, media generated by ffmpeg, and a main
 * window with a tray the test can drive. The application is set up by a global test environment,
 * so it exists before the first test and goes after the last. The window fixture relies on it
 * being there.
 */
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>

namespace mirelune::test {

namespace {

// One QApplication for the whole test program; whichever environment comes first makes it.
class GuiApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // If an application already exists, `app_` stays null and TearDown deletes nothing.
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires this attribute to be set before the application object is built.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  // QApplication keeps references to these, so they are members that live as long as it does.
  int argc_ = 1;
  char name_[16] = "test_gui";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

// The initialiser does the registering; googletest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

}  // namespace

std::filesystem::path MakeMedia(const std::filesystem::path& dir, const std::string& name,
                                const std::string& lavfiSource, bool video) {
  const std::filesystem::path out = dir / name;
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                   QStringLiteral("error"),    QStringLiteral("-y"),
                   QStringLiteral("-f"),       QStringLiteral("lavfi"),
                   QStringLiteral("-i"),       QString::fromStdString(lavfiSource)};
  // MPEG-4 part 2 is in every ffmpeg build.
  if (video) args << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
  args << QString::fromStdString(out.string());
  if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0) return {};
  return out;
}

PlayerOptions SilentPlayerOptions() {
  PlayerOptions options;
  options.mpv = {{"vo", "null"}, {"ao", "null"}, {"ao-null-buffer", "0.01"}};
  return options;
}

MainWindowFixture::MainWindowFixture(bool trayAvailable, PlayerOptions playerOptions,
                                     WebViewFactory web) {
  auto tray = std::make_unique<FakeTrayHost>(trayAvailable);
  // The pointer is taken before the move, after which the frame owns the tray.
  tray_ = tray.get();
  frame_ = std::make_unique<CMainFrame>(loop_, library_.path().string(), std::move(tray),
                                        std::move(playerOptions));
  frame_->SetWebViewFactory(std::move(web));
  frame_->OpenTabs("");
  frame_->showMaximized();
  frame_->ShowTab(CMainFrame::kTabCinema);
}

MainWindowFixture::~MainWindowFixture() { frame_.reset(); }

}  // namespace mirelune::test
