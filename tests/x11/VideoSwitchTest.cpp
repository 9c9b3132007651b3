// The Cinema tab on a real (virtual) X display with a window manager and the real video output:
// switching from one video to the other, again and again, as a user clicking playlist rows does.
// The program must keep its X connection and its standard input the whole time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <QTest>

#include "GuiTestSupport.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CViewCinema.h"

namespace mirelune {
namespace {

using test::kGuiWaitMs;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

int Switches() {
  const char* v = std::getenv("MIRELUNE_VIDEO_SWITCHES");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 200;
}

TEST(VideoSwitchTest, SwitchingVideosKeepsTheDisplayAndStandardInput) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me through scripts/with-x11";
  test::TempDir media("media");
  // Standard input is a file of the test's own: if anything closes descriptor 0, the number
  // goes to something else (or is put back on /dev/null) and no longer names this file.
  const std::filesystem::path input = media / "stdin";
  std::ofstream(input) << "standard input\n";
  const int fd = ::open(input.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 0), 0);
  ::close(fd);
  const FileId stdinId = IdOf(0);

  const std::filesystem::path clips[2] = {
      test::MakeMedia(media.path(), "testsrc.avi", "testsrc=size=320x240:rate=25:duration=20",
                      true),
      test::MakeMedia(media.path(), "smptebars.mp4", "smptebars=size=320x240:rate=25:duration=20",
                      true)};
  ASSERT_FALSE(clips[0].empty());
  ASSERT_FALSE(clips[1].empty());

  // The desktop's own video output; only the sound goes nowhere (there is no sound card).
  PlayerOptions options;
  options.mpv = {{"ao", "null"}, {"ao-null-buffer", "0.01"}};
  test::MainWindowFixture fx(true, options);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.Frame()));
  CViewCinema* cinema = fx.Frame().CinemaView();
  CCinemaListview* list = cinema->Left()->List();
  for (const auto& clip : clips) list->AppendItem(clip.string(), kMediaVideo);
  VideoPlayer& video = cinema->Video();

  const int switches = Switches();
  for (int i = 0; i < switches; ++i) {
    const int row = i % 2;
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return video.IsOpen() && video.FileName() == clips[row].string(); }, kGuiWaitMs))
        << "switch " << i << ": " << clips[row] << " never opened";
    // The picture's size comes after the load; then the video window is placed and shown.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return cinema->Hall()->VideoContainer()->isVisible(); }, kGuiWaitMs))
        << "switch " << i;
    QTest::qWait(40);  // a few frames on screen before the next click
    ASSERT_EQ(IdOf(0), stdinId) << "descriptor 0 was closed during switch " << i;
  }
  EXPECT_TRUE(video.IsOpen());
}

}  // namespace
}  // namespace mirelune
