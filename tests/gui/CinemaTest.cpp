// The Cinema tab: moving through the playlist when a player asks, still images with their
// warning, fit and zoom, and the video window's place on the surface.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <vector>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QStatusBar>
#include <QTest>

#include "GuiTestSupport.h"
#include "core/common/FileUtil.h"
#include "core/media/Transport.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_hall_control.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CCinema_right.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/shell/CMainFrame.h"
#include "gui/shell/CMyMIDChildWnd.h"
#include "gui/shell/CommandIds.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

// A playlist of fixed rows that remembers which row was selected.
class FakePlaylist : public PlaylistRows {
 public:
  // Kind and path of each row; the position in the vector is the row number.
  std::vector<std::pair<MediaKind, std::string>> rows;
  // Stays -1 until SelectRow is called.
  int selected = -1;

  int RowCount() const override { return static_cast<int>(rows.size()); }
  // Outside 0 to RowCount() - 1 it returns false and leaves kind and path untouched. With two
  // rows, 0 and 1 succeed and 2 fails, which is how a caller finds the end of the list.
  bool Row(int row, MediaKind& kind, std::string& path) const override {
    if (row < 0 || row >= RowCount()) return false;
    kind = rows[row].first;
    path = rows[row].second;
    return true;
  }
  // Only records the row; it starts no playback, so whatever opens afterwards was opened by the
  // view.
  void SelectRow(int row) override { selected = row; }
};

// Sends the request a player makes to move on: which player asks, the direction, and its current
// row. The message carries the address of a local array, so it has to be read before Send returns.
intptr_t SendAdvance(CViewCinema* view, int kind, int direction, int index) {
  std::array<int, 3> advance{kind, direction, index};
  return view->Send(MakePlayerAdvance(&advance));
}

// Gives each test its own main window and short cuts to the Cinema view and its surface. Both
// pointers are borrowed from the window that fx_ holds and must not be deleted.
class CinemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cinema_ = fx_.Frame().CinemaView();
    hall_ = cinema_->Hall();
  }
  // A sound-only file, so that it exercises the audio player. An empty path is the failure the
  // tests check for before playing it.
  std::filesystem::path Tone() {
    return test::MakeMedia(fx_.Media(), "tone.wav", "sine=frequency=440:duration=30", false);
  }
  // The 320x240 frame size is what the geometry checks count on. A different name gives a second,
  // separate file.
  std::filesystem::path Clip(const std::string& name = "clip.avi") {
    return test::MakeMedia(fx_.Media(), name, "testsrc=size=320x240:rate=10:duration=30", true);
  }
  // Opening finishes after the play call has returned, so the event loop has to run meanwhile.
  // Returns false if the player is still not open after kGuiWaitMs.
  bool WaitOpen(MediaPlayer& p) {
    return QTest::qWaitFor([&] { return p.IsOpen(); }, kGuiWaitMs);
  }
  // Saves into the library folder, because ShowImage takes a bare file name and not a path. A
  // failed save is recorded as a test failure, but the test goes on.
  std::string SaveImage(const std::string& name, int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(QString::fromStdString((fx_.Library() / name).string()), format));
    return name;
  }

  test::MainWindowFixture fx_;
  CViewCinema* cinema_ = nullptr;
  CCinema_hall* hall_ = nullptr;
};

TEST_F(CinemaTest, SplitsThreeQuartersToOneQuarter) {
  cinema_->resize(1000, 500);
  QList<int> sizes = cinema_->sizes();
  ASSERT_EQ(sizes.size(), 2);
  // A 3 to 1 split of 1000 is about 750 and 250. Asking only for more than double leaves room for
  // the splitter handle and rounding.
  EXPECT_GT(sizes[0], 2 * sizes[1]);
  EXPECT_GE(cinema_->Left()->width(), CCinema_left::kMinimumWidth);
  // At 200 a quarter would be only 50 pixels; the left pane must keep its minimum width all the
  // same.
  cinema_->resize(200, 500);
  EXPECT_GE(cinema_->Left()->width(), CCinema_left::kMinimumWidth);
}

// No rows are added to the playlist and the files are played directly on the surface, so a request
// to advance finds nothing to go to.
TEST_F(CinemaTest, AdvancePastAnEmptyPlaylistClosesAudioAndStopsVideo) {
  auto wav = Tone();
  auto avi = Clip();
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(avi.empty());

  // The audio player at its end: only the audio closes; an image on screen stays.
  SaveImage("still.png", 40, 30, "PNG");
  ASSERT_TRUE(hall_->ShowImage("still.png"));
  hall_->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(WaitOpen(cinema_->Audio()));
  SendAdvance(cinema_, MediaPlayer::kAudio, 0, 0);
  EXPECT_FALSE(cinema_->Audio().IsOpen());
  EXPECT_TRUE(hall_->Image().InImageMode());

  // "Last One" from the video player: everything stops, audio too.
  hall_->PlayVideo(avi.string(), 0);
  // Audio started after the video does not close it; both have to be open here, or the checks
  // after the request would prove nothing.
  hall_->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(WaitOpen(cinema_->Video()));
  ASSERT_TRUE(WaitOpen(cinema_->Audio()));
  SendAdvance(cinema_, MediaPlayer::kVideo, 1, 0);
  EXPECT_FALSE(cinema_->Video().IsOpen());
  EXPECT_FALSE(cinema_->Audio().IsOpen());
  EXPECT_FALSE(hall_->VideoContainer()->isVisible());
}

TEST_F(CinemaTest, AdvanceMovesBetweenAudioAndVideoRows) {
  auto wav = Tone();
  auto avi = Clip();
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(avi.empty());
  FakePlaylist playlist;
  playlist.rows = {{kMediaAudio, wav.string()}, {kMediaVideo, avi.string()}};
  cinema_->SetPlaylist(&playlist);

  // The second argument is the row the file is played as. Next and previous count from it, so it
  // has to match the row in the playlist.
  hall_->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(WaitOpen(cinema_->Audio()));
  // "Next One" from the player bar: the video row follows and the audio closes.
  fx_.Frame().OnCommand(cmd::kNextOne);
  EXPECT_EQ(playlist.selected, 1);
  // The audio must be closed as soon as the command returns, whereas the video is given time to
  // open.
  EXPECT_FALSE(cinema_->Audio().IsOpen());
  ASSERT_TRUE(WaitOpen(cinema_->Video()));
  EXPECT_EQ(cinema_->Video().PlaylistIndex(), 1);
  EXPECT_EQ(cinema_->Video().FileName(), avi.string());

  // Direction 2 replays the same row; back from the video to the audio row stops the video.
  SendAdvance(cinema_, MediaPlayer::kVideo, 1, 1);
  EXPECT_EQ(playlist.selected, 0);
  EXPECT_FALSE(cinema_->Video().IsOpen());
  ASSERT_TRUE(WaitOpen(cinema_->Audio()));
  EXPECT_EQ(cinema_->Audio().PlaylistIndex(), 0);

  // The view holds a plain pointer to the local playlist, which is destroyed before the window is.
  // It has to be detached first.
  cinema_->SetPlaylist(nullptr);
}

// A missing file and a file libmpv cannot read are named in the status bar and in their rows'
// tips, and playing through the list goes on to the next row that plays.
TEST_F(CinemaTest, UnplayableFilesAreReportedAndSkipped) {
  auto wav = Tone();
  ASSERT_FALSE(wav.empty());
  const std::filesystem::path missing = fx_.Media() / "missing.mp3";
  const std::filesystem::path junk = fx_.Media() / "junk.mp3";
  // This file exists but holds no media, so it fails later than the missing one and by another
  // route: when it is read, not when it is looked for.
  ASSERT_TRUE(WriteFileAtomic(junk, std::string(4096, 'j')));
  CCinemaListview* list = cinema_->Left()->List();
  list->ClearItems();
  for (const auto& p : {missing, junk, wav}) list->AppendItem(p.string(), kMediaAudio);

  // Row 0 is missing, row 1 is junk and row 2 is the tone, so a single call has to pass two
  // failures before anything opens.
  list->PlayRow(0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cinema_->Audio().IsOpen() && cinema_->Audio().FileName() == wav.string(); },
      kGuiWaitMs));
  EXPECT_EQ(cinema_->Audio().PlaylistIndex(), 2);
  EXPECT_EQ(list->SelectedItem(), 2);
  EXPECT_EQ(list->Problem(missing.string()), "no such file");
  EXPECT_FALSE(list->Problem(junk.string()).empty());
  // Both failures are reported, and the later one, for junk.mp3, is the message left showing.
  EXPECT_TRUE(fx_.Frame().statusBar()->currentMessage().startsWith(
      QStringLiteral("Cannot play junk.mp3: ")))
      << fx_.Frame().statusBar()->currentMessage().toStdString();

  // The last row failing ends playback there (no wrap-around, no endless retries).
  list->ClearItems();
  list->AppendItem(missing.string(), kMediaAudio);
  list->PlayRow(0);
  // The expected outcome is that nothing happens, so there is no condition to wait for. A fixed
  // pause gives a wrongly repeated attempt time to show itself, and the IsLoading check catches
  // one still under way.
  QTest::qWait(200);
  EXPECT_FALSE(cinema_->Audio().IsOpen());
  EXPECT_FALSE(cinema_->Audio().IsLoading());
}

TEST_F(CinemaTest, UnreadableImageWarnsAndKeepsImageMode) {
  { std::ofstream(fx_.Library() / "broken.jpg") << "not a picture"; }
  CCinema_hall_control* toolbar = cinema_->Right()->Control();
  EXPECT_TRUE(toolbar->isHidden());
  EXPECT_EQ(hall_->CreateContextMenu(), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(hall_->ShowImage("broken.jpg"));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string path = (fx_.Library() / "broken.jpg").string();
  EXPECT_NE(
      err.find(path + "\nMirelune cannot read this file.\nThis is not a valid image file, or its "
                      "format is not currently supported."),
      std::string::npos)
      << err;
  EXPECT_TRUE(hall_->Image().InImageMode());
  EXPECT_FALSE(hall_->Image().HasPicture());
  EXPECT_FALSE(toolbar->isHidden());

  // The right-click menu belongs to image mode.
  std::unique_ptr<QMenu> menu(hall_->CreateContextMenu());
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Zoom &In"), QStringLiteral("Zoom &Out"),
                                QStringLiteral("&Flt Window"), QStringLiteral("&Actual Size"),
                                QStringLiteral("Pre"), QStringLiteral("Next")}));

  hall_->StopAll();
  EXPECT_FALSE(hall_->Image().InImageMode());
  EXPECT_TRUE(toolbar->isHidden());
}

// Picture sizes are derived from the surface's actual size, so one is sure to fit and the other is
// sure to be too large on any screen.
TEST_F(CinemaTest, ImagesOpenAtNaturalSizeOrFittedAndZoomFromTheToolbar) {
  const int w = hall_->width();
  const int h = hall_->height();
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  SaveImage("a_small.bmp", w / 2, h / 2, "BMP");
  SaveImage("b_large.jpg", w * 3, h * 2, "JPG");

  ASSERT_TRUE(hall_->ShowImage("a_small.bmp"));
  // Zoom counts in tenths, so 10 is natural size and the picture is shown at its own width, w / 2.
  EXPECT_EQ(hall_->Image().Zoom(), 10);
  EXPECT_EQ(hall_->Image().DisplayWidth(), w / 2);

  ASSERT_TRUE(hall_->ShowImage("b_large.jpg"));
  // The tighter side decides, rounded down to whole tenths: the width gives 10 / 3 = 3 and the
  // height 10 / 2 = 5, so 3 is used. The picture is then about 0.9 w by 0.6 h and fits.
  const int fitted = std::min(w * 10 / (w * 3), h * 10 / (h * 2));
  EXPECT_EQ(hall_->Image().Zoom(), fitted);
  EXPECT_LE(hall_->Image().DisplayWidth(), w);
  EXPECT_LE(hall_->Image().DisplayHeight(), h);

  CCinema_hall_control* toolbar = cinema_->Right()->Control();
  toolbar->Action(cmd::kImageActualSize)->trigger();
  EXPECT_EQ(hall_->Image().Zoom(), 10);
  toolbar->Action(cmd::kImageZoomIn)->trigger();
  EXPECT_EQ(hall_->Image().Zoom(), 12);
  toolbar->Action(cmd::kImageFitWindow)->trigger();
  EXPECT_EQ(hall_->Image().Zoom(), fitted);
  // Drawing a cropped, zoomed picture must work too.
  toolbar->Action(cmd::kImageZoomIn)->trigger();
  EXPECT_FALSE(hall_->grab().isNull());

  // Previous and next walk the library's images (JPG, JPEG, BMP, TIF and GIF).
  hall_->RebuildImageList();
  toolbar->Action(cmd::kImageNext)->trigger();
  EXPECT_EQ(hall_->Image().CurrentName(), "a_small.bmp");
  toolbar->Action(cmd::kImagePrevious)->trigger();
  EXPECT_EQ(hall_->Image().CurrentName(), "b_large.jpg");

  // Audio leaves the picture on screen; a video replaces it.
  auto wav = Tone();
  auto avi = Clip();
  hall_->PlayAudio(wav.string(), 0);
  ASSERT_TRUE(WaitOpen(cinema_->Audio()));
  EXPECT_TRUE(hall_->Image().InImageMode());
  hall_->PlayVideo(avi.string(), 0);
  // Image mode ends within the PlayVideo call, without waiting for the video to open.
  EXPECT_FALSE(hall_->Image().InImageMode());
  EXPECT_TRUE(toolbar->isHidden());
}

TEST_F(CinemaTest, VideoFitsTheWindowZoomsFromThereAndFillsTheScreen) {
  auto avi = Clip();
  ASSERT_FALSE(avi.empty());
  fx_.Frame().ShowTab(CMainFrame::kTabCinema);
  hall_->PlayVideo(avi.string(), 0);
  ASSERT_TRUE(WaitOpen(cinema_->Video()));
  QWidget* video = hall_->VideoContainer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->isVisible(); }, kGuiWaitMs));
  auto centred = [&](int w, int h) {
    return QRect((hall_->width() - w) / 2, (hall_->height() - h) / 2, w, h);
  };
  auto fitted = [&] {
    const Rect r = VideoFit(hall_->width(), hall_->height(), 320, 240);
    return QRect(r.x, r.y, r.width, r.height);
  };
  // Fitted at first, and after a resize.
  EXPECT_EQ(video->geometry(), fitted());
  EXPECT_GT(video->width(), 320);
  hall_->resize(hall_->width() - 100, hall_->height() - 50);
  EXPECT_EQ(video->geometry(), fitted());

  // The zoom steps and the actual size still work; the actual size twice fits again.
  fx_.Frame().OnCommand(cmd::kVideoActualSize);
  EXPECT_EQ(video->geometry(), centred(320, 240));
  fx_.Frame().OnCommand(cmd::kVideoZoomIn);
  EXPECT_EQ(video->geometry(), centred(384, 288));
  fx_.Frame().OnCommand(cmd::kVideoActualSize);
  EXPECT_EQ(video->geometry(), centred(320, 240));

  // Full screen fills the screen whatever the zoom; leaving it brings the zoom back.
  fx_.Frame().SetFullScreen(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fx_.Frame().isFullScreen(); }, kGuiWaitMs));
  hall_->LayoutVideo();
  EXPECT_EQ(video->geometry(), fitted());
  EXPECT_TRUE(video->width() == hall_->width() || video->height() == hall_->height());
  fx_.Frame().SetFullScreen(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fx_.Frame().isFullScreen(); }, kGuiWaitMs));
  hall_->LayoutVideo();
  EXPECT_EQ(video->geometry(), centred(320, 240));
  fx_.Frame().OnCommand(cmd::kVideoActualSize);
  EXPECT_EQ(video->geometry(), fitted());

  // A second video plays in the same window, fitted again.
  auto second = Clip("second.avi");
  fx_.Frame().OnCommand(cmd::kVideoZoomOut);
  hall_->PlayVideo(second.string(), 1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return cinema_->Video().IsOpen() && video->isVisible(); }, kGuiWaitMs));
  EXPECT_TRUE(cinema_->Video().Fitted());
  EXPECT_FLOAT_EQ(cinema_->Video().ZoomFactor(), 1.0f);
  EXPECT_EQ(video->geometry(), fitted());
}

// The row that plays is drawn in bold, and the mark moves on with the playlist.
TEST_F(CinemaTest, ThePlayingRowIsMarkedAndTheMarkFollowsTheAdvance) {
  auto first = test::MakeMedia(fx_.Media(), "first.wav", "sine=frequency=440:duration=1", false);
  auto second = test::MakeMedia(fx_.Media(), "second.wav", "sine=frequency=660:duration=30", false);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  CCinemaListview* list = cinema_->Left()->List();
  list->ClearItems();
  list->AppendItem(first.string(), kMediaAudio);
  list->AppendItem(second.string(), kMediaAudio);
  EXPECT_EQ(list->PlayingItem(), -1);

  list->PlayRow(0);
  EXPECT_EQ(list->PlayingItem(), 0);
  EXPECT_TRUE(list->ItemOption(0, 0).font.bold());
  EXPECT_FALSE(list->ItemOption(1, 0).font.bold());
  // The first file ends; the timer's poll moves on to the second row.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        fx_.Frame().OnTimer();
        return cinema_->Audio().IsOpen() && cinema_->Audio().PlaylistIndex() == 1;
      },
      kGuiWaitMs));
  EXPECT_EQ(list->PlayingItem(), 1);
  EXPECT_FALSE(list->ItemOption(0, 0).font.bold());
  EXPECT_TRUE(list->ItemOption(1, 0).font.bold());

  // A file played from outside the list (a preview) marks no row.
  cinema_->Hall()->PlayAudio(first.string(), PlayerSurface::kNotInPlaylist);
  EXPECT_EQ(list->PlayingItem(), -1);
  cinema_->Hall()->StopAll();
  EXPECT_EQ(list->PlayingItem(), -1);
}

// Ctrl+O (and a drop, which takes the same way) adds what a user would hand a player: a folder
// stands for its media files by name, a playlist of another player for its entries, and a
// picture is shown, its neighbours a click away.
TEST_F(CinemaTest, AddingFilesTakesFoldersPlaylistsAndPictures) {
  namespace fs = std::filesystem;
  const fs::path m = fx_.Media();
  fs::create_directories(m / "album");
  for (const char* name : {"album/02-b.mp3", "album/01-a.wav", "album/notes.txt"})
    ASSERT_TRUE(WriteFileAtomic(m / name, "x"));
  ASSERT_TRUE(WriteFileAtomic(m / "theirs.m3u8",
                              "#EXTM3U\n#EXTINF:1,y\nrel/x.ogg\n"
                              "file:///abs/My%20Film.mkv\n"));
  for (const char* name : {"pic.png", "pic2.png"}) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString((m / name).string()), "PNG"));
  }
  CCinema_left* pane = cinema_->Left();
  pane->List()->ClearItems();
  pane->SetFileChooser([&](QWidget*) {
    return QStringList{QString::fromStdString((m / "album").string()),
                       QString::fromStdString((m / "theirs.m3u8").string()),
                       QString::fromStdString((m / "pic.png").string())};
  });
  ASSERT_TRUE(QTest::qWaitForWindowActive(&fx_.Frame()));
  fx_.Frame().ShowTab(CMainFrame::kTabSearch);
  QTest::keyClick(&fx_.Frame(), Qt::Key_O, Qt::ControlModifier);

  EXPECT_EQ(fx_.Frame().FrontFrame(), fx_.Frame().TabFrame(CMainFrame::kTabCinema));
  EXPECT_EQ(
      pane->List()->ItemPaths(),
      (std::vector<std::string>{(m / "album/01-a.wav").string(), (m / "album/02-b.mp3").string(),
                                (m / "rel/x.ogg").string(), "/abs/My Film.mkv"}));
  EXPECT_TRUE(hall_->Image().InImageMode());
  EXPECT_TRUE(hall_->Image().HasPicture());
  EXPECT_EQ(hall_->Image().CurrentName(), "pic.png");
  cinema_->Right()->Control()->Action(cmd::kImageNext)->trigger();
  EXPECT_EQ(hall_->Image().CurrentName(), "pic2.png");
  EXPECT_TRUE(hall_->Image().HasPicture());
  // Nothing chosen: nothing changes.
  pane->SetFileChooser([](QWidget*) { return QStringList(); });
  pane->OnAddFiles();
  EXPECT_EQ(pane->List()->ItemCount(), 4);
}

}  // namespace
}  // namespace mirelune
