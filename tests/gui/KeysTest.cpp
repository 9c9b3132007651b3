// The keyboard: the player's keys work while the Cinema tab is in front and leave the other tabs
// alone; full screen and back; Ctrl+F reaches the search box; the About box lists the keys.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "GuiTestSupport.h"
#include "gui/dialogs/CAboutDlg.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/shell/CMainFrame.h"
#include "gui/shell/CMyMIDChildWnd.h"
#include "gui/cinema/CPlayerBar.h"
#include "gui/search/CSearchBar.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/search/CViewSearch.h"
#include "gui/widgets/KeyList.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

TEST(KeysTest, PlayerKeysInTheCinemaTabOnly) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  CViewCinema* cinema = frame.CinemaView();
  auto wav = test::MakeMedia(fx.Media(), "tone.wav", "sine=frequency=440:duration=120", false);
  ASSERT_FALSE(wav.empty());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  cinema->Hall()->PlayAudio(wav.string(), 0);
  AudioPlayer& audio = cinema->Audio();
  ASSERT_TRUE(QTest::qWaitFor([&] { return audio.IsOpen(); }, kGuiWaitMs));

  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_TRUE(audio.Paused());
  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_FALSE(audio.Paused());
  QTest::keyClick(&frame, Qt::Key_Space);  // paused again, so the position holds still

  QTest::keyClick(&frame, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return audio.Position() >= 59000; }, kGuiWaitMs))
      << audio.Position();
  QTest::keyClick(&frame, Qt::Key_Left);
  EXPECT_TRUE(QTest::qWaitFor([&] { return audio.Position() < 57000; }, kGuiWaitMs))
      << audio.Position();

  QTest::keyClick(&frame, Qt::Key_M);
  EXPECT_TRUE(frame.PlayerBar()->MuteAction()->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return audio.Muted(); }, kGuiWaitMs));

  // Up and Down in the player area set the volume.
  cinema->Hall()->setFocus();
  const int volume = frame.PlayerBar()->VolumeSlider()->value();
  QTest::keyClick(cinema->Hall(), Qt::Key_Down);
  EXPECT_EQ(frame.PlayerBar()->VolumeSlider()->value(), volume - 10);

  // Another tab in front: the same keys do nothing to the player.
  const bool paused = audio.Paused();
  frame.ShowTab(CMainFrame::kTabLibrary);
  QTest::keyClick(&frame, Qt::Key_Space);
  EXPECT_EQ(audio.Paused(), paused);
  QTest::keyClick(&frame, Qt::Key_M);
  EXPECT_TRUE(frame.PlayerBar()->MuteAction()->isChecked());
}

TEST(KeysTest, FullScreenAndBackAndCtrlFReachesTheSearchBox) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  ASSERT_TRUE(frame.isMaximized());

  QTest::keyClick(&frame, Qt::Key_F);
  EXPECT_TRUE(frame.FullScreen());
  EXPECT_TRUE(frame.windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(frame.PlayerBar()->isVisible());
  QTest::keyClick(&frame, Qt::Key_Escape);
  EXPECT_FALSE(frame.FullScreen());
  EXPECT_TRUE(frame.PlayerBar()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return frame.isMaximized(); }, kGuiWaitMs));

  // A double click on the picture area goes full screen too.
  Q_EMIT frame.CinemaView()->Hall()->DoubleClicked();
  EXPECT_TRUE(frame.FullScreen());
  frame.SetFullScreen(false);

  QTest::keyClick(&frame, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(frame.FrontFrame(), frame.TabFrame(CMainFrame::kTabSearch));
  EXPECT_TRUE(frame.SearchView()->Bar()->KeywordBox()->hasFocus() ||
              frame.SearchView()->Bar()->KeywordBox()->lineEdit()->hasFocus());
  // Typing there is typing, not the player's keys.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F);
  EXPECT_FALSE(frame.FullScreen());
}

TEST(KeysTest, AboutBoxListsTheKeys) {
  CAboutDlg about;
  auto* keys = about.findChild<QGroupBox*>(QStringLiteral("keys"));
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->findChildren<QLabel*>().size(), static_cast<qsizetype>(2 * kKeyList.size()));
}

}  // namespace
}  // namespace mirelune
