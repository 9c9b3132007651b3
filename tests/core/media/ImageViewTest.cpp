// ImageView: opening size, zoom steps, fit to window, placement and previous/next.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/media/ImageView.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

TEST(ImageViewTest, OpensFittedOnlyWhenThePictureDoesNotFit) {
  ImageView view;
  view.Enter("big.jpg");
  EXPECT_TRUE(view.InImageMode());
  EXPECT_FALSE(view.HasPicture());
  view.SetPicture(1000, 500, 400, 400);  // wider than the surface
  EXPECT_EQ(view.Zoom(), 4);             // min(400*10/1000, 400*10/500) = min(4, 8)
  EXPECT_EQ(view.DisplayWidth(), 400);
  EXPECT_EQ(view.DisplayHeight(), 200);
  EXPECT_EQ(view.Placement(400, 400), (Rect{0, 100, 400, 200}));

  view.Enter("small.jpg");
  EXPECT_FALSE(view.HasPicture());
  view.SetPicture(200, 100, 400, 400);
  EXPECT_EQ(view.Zoom(), 10);
  EXPECT_EQ(view.Placement(400, 400), (Rect{100, 150, 200, 100}));

  view.Enter("tall.jpg");
  view.SetPicture(300, 900, 400, 400);  // only higher than the surface
  EXPECT_EQ(view.Zoom(), 4);            // 400*10/900 = 4.44
  view.Leave();
  EXPECT_FALSE(view.InImageMode());
  EXPECT_FALSE(view.HasPicture());
}

TEST(ImageViewTest, ZoomSteps) {
  ImageView view;
  view.Enter("a.gif");
  view.SetPicture(101, 33, 1000, 1000);
  view.ZoomOut();
  view.ZoomOut();
  view.ZoomOut();
  view.ZoomOut();
  EXPECT_EQ(view.Zoom(), 2);
  EXPECT_EQ(view.DisplayWidth(), 20);  // 101 * 2 / 10, integer division
  view.ZoomOut();
  EXPECT_EQ(view.Zoom(), 0);  // drawn at size 0
  EXPECT_EQ(view.DisplayWidth(), 0);
  view.ZoomOut();
  EXPECT_EQ(view.Zoom(), 0);  // never below 0
  for (int i = 0; i < 100; ++i) view.ZoomIn();
  EXPECT_EQ(view.Zoom(), 200);  // no upper bound
  EXPECT_EQ(view.DisplayWidth(), 2020);
  view.ActualSize();
  EXPECT_EQ(view.Zoom(), 10);
  view.FitToWindow(50, 1000);
  EXPECT_EQ(view.Zoom(), 4);  // 50*10/101 = 4.95, truncated
  // A picture larger than the surface is placed at negative offsets: cropped evenly.
  view.ActualSize();
  EXPECT_EQ(view.Placement(51, 13), (Rect{-25, -10, 101, 33}));
}

TEST(ImageViewTest, ImageListKeepsImageFilesOnly) {
  test::TempDir dir("images");
  for (const char* name : {"b.JPG", "a.gif", "song.mp3", "README", "c.jpeg", "d.tif.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  std::filesystem::create_directory(dir / "folder.jpg");
  ImageView view;
  view.RebuildImageList(dir.path().string());
  std::vector<std::string> got = view.ImageList();
  std::sort(got.begin(), got.end());  // the directory's own order is not ours to predict
  EXPECT_EQ(got, (std::vector<std::string>{"a.gif", "b.JPG", "c.jpeg"}));

  view.RebuildImageList((dir / "missing").string());
  EXPECT_TRUE(view.ImageList().empty());
}

TEST(ImageViewTest, PreviousAndNextWrapAround) {
  const std::vector<std::string> list = {"a.jpg", "b.jpg", "c.jpg"};
  const struct {
    const char* current;
    const char* previous;
    const char* next;
  } cases[] = {
      {"a.jpg", "c.jpg", "b.jpg"},    {"b.jpg", "a.jpg", "c.jpg"}, {"c.jpg", "b.jpg", "a.jpg"},
      {"gone.jpg", "c.jpg", "a.jpg"},  // missing: previous shows the last, next the first
      {"A.JPG", "c.jpg", "a.jpg"},     // names compare exactly
  };
  for (const auto& c : cases) {
    ImageView view;
    view.SetImageList(list);
    view.Enter(c.current);
    EXPECT_EQ(view.PreviousName(), std::optional<std::string>(c.previous)) << c.current;
    EXPECT_EQ(view.NextName(), std::optional<std::string>(c.next)) << c.current;
  }
  ImageView empty;
  empty.Enter("a.jpg");
  EXPECT_EQ(empty.PreviousName(), std::nullopt);
  EXPECT_EQ(empty.NextName(), std::nullopt);
}

}  // namespace
}  // namespace mirelune
