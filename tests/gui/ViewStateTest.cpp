// The window's size and place, the playlist shown and the library's category come back after a
// restart (kept in the store when the window closes).
#include <gtest/gtest.h>

#include <cstdlib>

#include <QTest>
#include <QTreeWidget>

#include "GuiTestSupport.h"
#include "core/app/AppCore.h"
#include "core/net/EventLoop.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/library/CLibraryListview_Left.h"
#include "gui/shell/CMainFrame.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/library/CViewLibrary.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Opens the main window twice on one running AppCore and checks that what the first leaves behind
// at closing is what the second shows. SetUp points MIRELUNE_HOME at a temporary folder before the
// core starts, so a test begins with an empty home. Open builds a window on that core, and
// TearDown ends the core before it puts the variable back.
class ViewStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("MIRELUNE_HOME")) savedHome_ = old;
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "work");
    ::setenv("MIRELUNE_HOME", (root_.path() / "home").c_str(), 1);
    app_ = std::make_unique<AppCore>();
    ASSERT_EQ(app_->Start((root_.path() / "work").string()), AppCore::StartResult::Started);
  }
  void TearDown() override {
    app_.reset();
    // SetUp leaves savedHome_ empty when the variable was not set, so it is removed here instead
    // of being set to an empty string.
    if (savedHome_.empty())
      ::unsetenv("MIRELUNE_HOME");
    else
      ::setenv("MIRELUNE_HOME", savedHome_.c_str(), 1);
  }
  std::unique_ptr<CMainFrame> Open() {
    auto frame = std::make_unique<CMainFrame>(loop_, app_->libraryDirectory,
                                              std::make_unique<test::FakeTrayHost>(true),
                                              test::SilentPlayerOptions());
    frame->OpenTabs("", app_.get());
    frame->ShowRestored();
    return frame;
  }

  test::TempDir root_{"viewstate"};
  std::string savedHome_;
  std::unique_ptr<AppCore> app_;
  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
};

TEST_F(ViewStateTest, WindowPlaylistAndCategoryComeBack) {
  const QRect placed(60, 50, 700, 500);
  {
    auto frame = Open();
    EXPECT_TRUE(frame->isMaximized());  // nothing kept yet
    frame->showNormal();
    frame->setGeometry(placed);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CCinema_left* playlist = frame->CinemaView()->Left();
    playlist->List()->AppendItem("/music/a.mp3", kMediaAudio);
    playlist->SetCurrentName("evening");
    // The name is set before saving, so the list is kept as "evening"; the second window must
    // bring back both that name and the one path in it.
    playlist->OnSave();
    CLibraryListview_Left* library = frame->LibraryView()->Left();
    library->Tree()->setCurrentItem(library->Item(1));
    ASSERT_TRUE(frame->close());
  }
  // The first window is gone by now while app_ still runs, so the state can come only through the
  // core.
  auto frame = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  EXPECT_FALSE(frame->isMaximized());
  EXPECT_EQ(frame->size(), placed.size());
  EXPECT_EQ(frame->CinemaView()->Left()->CurrentName(), "evening");
  EXPECT_EQ(frame->CinemaView()->Left()->List()->ItemPaths(),
            std::vector<std::string>{"/music/a.mp3"});
  // Item(1) is asked of the new window's own tree, so equal pointers mean the category was
  // selected again there.
  EXPECT_EQ(frame->LibraryView()->Left()->Tree()->currentItem(),
            frame->LibraryView()->Left()->Item(1));
}

}  // namespace
}  // namespace mirelune
