// The player bar: its buttons, their enabling by the open players, and the position slider's
// dragging against the 100 ms timer.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "GuiTestSupport.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CPlayerBar.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/shell/CommandIds.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

// Runs the player bar inside a main window, a fresh one for each test, and checks its buttons,
// volume, mute and position slider against the two players behind them. Tests that play something
// generate the media first, start it through the hall and wait until the player reports it open.
// Where the bar's own state matters, they then call OnTimer by hand, so that it is refreshed at a
// known moment. The table here splits the buttons into zoom commands and the rest, which follow
// the transport flag.
constexpr int kZoomCommands[] = {cmd::kVideoActualSize, cmd::kVideoZoomIn, cmd::kVideoZoomOut};

// A command outside the table counts as transport, so Last One and Next One are expected to be
// enabled together with Play and Stop.
bool IsZoom(int command) {
  return std::find(std::begin(kZoomCommands), std::end(kZoomCommands), command) !=
         std::end(kZoomCommands);
}

// Every button's enabled state against what the open players allow.
void ExpectEnabling(CPlayerBar* bar, bool transport, bool zoom) {
  for (QAction* a : bar->Buttons()) {
    if (a->isSeparator()) continue;
    SCOPED_TRACE(a->toolTip().toStdString());
    // With transport true and zoom false, for instance, Play must be enabled and ZoomIn disabled.
    EXPECT_EQ(a->isEnabled(), IsZoom(a->data().toInt()) ? zoom : transport);
  }
}

TEST(PlayerBarTest, ButtonsInOrderWithTheirTips) {
  test::MainWindowFixture fx;
  const std::pair<int, const char*> expected[] = {
      {cmd::kMoveToStart, "Move  to start"},
      {cmd::kRewind, "Rewind "},
      {cmd::kPause, "Pause"},
      {cmd::kPlay, "Play"},
      {cmd::kStop, "Stop"},
      {cmd::kForward, "Forward"},
      {cmd::kMoveToEnd, "Move to end"},
      {0, nullptr},
      {cmd::kVideoActualSize, "Actual size"},
      {cmd::kVideoZoomIn, "ZoomIn"},
      {cmd::kVideoZoomOut, "ZoomOut"},
      {0, nullptr},
      {cmd::kLastOne, "Last One"},
      {cmd::kNextOne, "Next One"},
  };
  const auto& buttons = fx.Frame().PlayerBar()->Buttons();
  // Must end the test on a mismatch, since the loop takes its bound from buttons and a longer list
  // would read past the 14 entries expected here.
  ASSERT_EQ(buttons.size(), std::size(expected));
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i].second == nullptr) {
      EXPECT_TRUE(buttons[i]->isSeparator());
      continue;
    }
    EXPECT_EQ(buttons[i]->data().toInt(), expected[i].first);
    EXPECT_EQ(buttons[i]->toolTip(), QString::fromLatin1(expected[i].second));
  }
  // No mixer here: the volume slider drives the players' own volume.
  QSlider* volume = fx.Frame().PlayerBar()->VolumeSlider();
  EXPECT_FALSE(fx.Frame().PlayerBar()->HasMixer());
  EXPECT_TRUE(volume->isEnabled());
  EXPECT_EQ(volume->value(), 100);
  EXPECT_EQ(fx.Frame().PlayerBar()->TimeLabel()->text(), QStringLiteral("00:00:00  00:00:00"));
}

// Without a mixer the slider and mute reach both players (libmpv's own volume), from file to file.
TEST(PlayerBarTest, VolumeWithoutAMixerAndMuteReachThePlayers) {
  test::MainWindowFixture fx;
  CPlayerBar* bar = fx.Frame().PlayerBar();
  CViewCinema* cinema = fx.Frame().CinemaView();
  ASSERT_FALSE(bar->HasMixer());
  EXPECT_EQ(cinema->Audio().VolumePercent(), 100);
  bar->StepVolume(-3);
  // Three steps down from 100 give 70, so one step is 10 points.
  EXPECT_EQ(bar->VolumeSlider()->value(), 70);
  bar->MuteAction()->trigger();
  for (MediaPlayer* player : {static_cast<MediaPlayer*>(&cinema->Audio()),
                              static_cast<MediaPlayer*>(&cinema->Video())}) {
    // The volume is still expected to read 70 with mute triggered, so muting must not work by
    // setting the volume to 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->VolumePercent() == 70; }, kGuiWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->Muted(); }, kGuiWaitMs));
  }
  bar->StepVolume(10);  // clamped at the top
  EXPECT_EQ(bar->VolumeSlider()->value(), 100);
  bar->MuteAction()->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !cinema->Audio().Muted(); }, kGuiWaitMs));
}

// A click on the position slider's groove jumps to that point (not a page step).
TEST(PlayerBarTest, ClickOnThePositionBarJumpsThere) {
  test::MainWindowFixture fx;
  CPlayerBar* bar = fx.Frame().PlayerBar();
  QSlider* slider = bar->PositionSlider();
  slider->setRange(0, 100000);
  // A page step from 0 would end at 1000, far below the range accepted for the jump.
  slider->setPageStep(1000);
  slider->setEnabled(true);
  slider->resize(400, slider->height());
  int released = -1;
  QObject::connect(bar, &CPlayerBar::PositionReleased, [&](int p) { released = p; });
  // Pixel 300 of 400 is about 75000 on this scale; the accepted 60000 to 90000 leaves room for the
  // handle's width and the style's margins.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(300, slider->height() / 2));
  EXPECT_GT(released, 60000);
  EXPECT_LT(released, 90000);
}

TEST(PlayerBarTest, EnablingFollowsTheOpenPlayers) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  CPlayerBar* bar = frame.PlayerBar();
  CViewCinema* cinema = frame.CinemaView();
  auto wav = test::MakeMedia(fx.Media(), "tone.wav", "sine=frequency=440:duration=20", false);
  auto avi =
      test::MakeMedia(fx.Media(), "clip.avi", "testsrc=size=160x120:rate=10:duration=20", true);
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(avi.empty());

  {
    SCOPED_TRACE("nothing open");
    frame.OnTimer();
    ExpectEnabling(bar, false, false);
    EXPECT_FALSE(frame.TrayAction(cmd::kPause)->isEnabled());
  }
  {
    SCOPED_TRACE("audio open");
    cinema->Hall()->PlayAudio(wav.string(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().IsOpen(); }, kGuiWaitMs));
    frame.OnTimer();
    ExpectEnabling(bar, true, false);
    EXPECT_TRUE(frame.TrayAction(cmd::kPause)->isEnabled());
    EXPECT_FALSE(frame.TrayAction(cmd::kTrayPlay)->isEnabled());  // it plays already
  }
  {
    SCOPED_TRACE("audio paused: the tray's Play plays on");
    frame.TrayAction(cmd::kPause)->trigger();
    frame.OnTimer();
    EXPECT_TRUE(cinema->Audio().Paused());
    ASSERT_TRUE(frame.TrayAction(cmd::kTrayPlay)->isEnabled());
    frame.TrayAction(cmd::kTrayPlay)->trigger();
    EXPECT_FALSE(cinema->Audio().Paused());
    frame.OnTimer();
    EXPECT_FALSE(frame.TrayAction(cmd::kTrayPlay)->isEnabled());
  }
  {
    SCOPED_TRACE("video open too");
    cinema->Hall()->PlayVideo(avi.string(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cinema->Video().IsOpen(); }, kGuiWaitMs));
    frame.OnTimer();
    ExpectEnabling(bar, true, true);
  }
  {
    SCOPED_TRACE("video only");
    cinema->Audio().Close();
    frame.OnTimer();
    ExpectEnabling(bar, true, true);
  }
  {
    SCOPED_TRACE("all stopped");
    cinema->Hall()->StopAll();
    frame.OnTimer();
    ExpectEnabling(bar, false, false);
    EXPECT_FALSE(frame.TrayAction(cmd::kTrayPlay)->isEnabled());
  }
}

TEST(PlayerBarTest, DraggedSliderStaysWhereItIsAndReleaseSeeks) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  CViewCinema* cinema = frame.CinemaView();
  QSlider* slider = frame.PlayerBar()->PositionSlider();
  auto wav = test::MakeMedia(fx.Media(), "tone.wav", "sine=frequency=440:duration=30", false);
  ASSERT_FALSE(wav.empty());

  cinema->Hall()->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().IsOpen(); }, kGuiWaitMs));
  frame.OnTimer();
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(slider->maximum(), static_cast<int>(cinema->Audio().Length()));
  // The target of the drag must lie ahead of the playing position, or the check after the release
  // could pass without a seek.
  ASSERT_LT(cinema->Audio().Position(), 20000u);

  // The user grabs the thumb and pulls it far ahead of the playing position.
  slider->setSliderDown(true);
  EXPECT_TRUE(frame.Dragging());
  slider->setSliderPosition(20000);
  // Without the dragging flag each tick would move the slider back to the playing position.
  for (int i = 0; i < 5; ++i) frame.OnTimer();
  EXPECT_EQ(slider->sliderPosition(), 20000);
  EXPECT_EQ(slider->value(), 20000);

  // Letting go seeks both players there (the video one is closed and ignores it).
  slider->setSliderDown(false);
  EXPECT_FALSE(frame.Dragging());
  EXPECT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().Position() >= 20000; }, kGuiWaitMs));
  // With the flag clear the tick moves the slider again, now from the new position, so it must not
  // fall back below 20000.
  frame.OnTimer();
  EXPECT_GE(slider->value(), 20000);

  // Any other move of the slider seeks at once.
  slider->triggerAction(QAbstractSlider::SliderToMinimum);
  // Playing on would only raise the position, so a value below 20000 has to come from the seek.
  EXPECT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().Position() < 20000; }, kGuiWaitMs));
}

TEST(PlayerBarTest, SeekCommandsReachThePlayersAndLeaveTheDraggingFlagClear) {
  test::MainWindowFixture fx;
  CMainFrame& frame = fx.Frame();
  CViewCinema* cinema = frame.CinemaView();
  auto wav = test::MakeMedia(fx.Media(), "tone.wav", "sine=frequency=440:duration=30", false);
  ASSERT_FALSE(wav.empty());
  cinema->Hall()->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().IsOpen(); }, kGuiWaitMs));

  frame.OnCommand(cmd::kForward);
  // A flag left set here would keep later ticks from moving the slider, as the drag test shows.
  EXPECT_FALSE(frame.Dragging());
  EXPECT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().Position() >= 3000; }, kGuiWaitMs));
  frame.OnCommand(cmd::kMoveToStart);
  EXPECT_FALSE(frame.Dragging());
  EXPECT_TRUE(QTest::qWaitFor([&] { return cinema->Audio().Position() < 3000; }, kGuiWaitMs));
}

}  // namespace
}  // namespace mirelune
