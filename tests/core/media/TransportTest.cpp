// The transport arithmetic, the time label and the video zoom and layout.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/media/Transport.h"

namespace mirelune {
namespace {

TEST(TransportTest, ForwardAndRewindTargets) {
  const struct {
    uint32_t position;
    uint32_t length;
    uint32_t forward;
    uint32_t rewind;
  } cases[] = {
      {0, 10000, 1000, 0},
      {5000, 10000, 6000, 4000},
      {1000, 10000, 2000, 0},  // rewind at exactly one tenth: from the start
      {1001, 10000, 2001, 1},
      {500, 10000, 1500, 0},       // within the first tenth: from the start
      {9000, 10000, 10000, 8000},  // one tenth before the end: the end itself
      {9500, 10000, 10000, 8500},  // within the last tenth: the end itself
      {10000, 10000, 10000, 9000},
      {5, 9, 5, 5},  // a tenth of a tiny length is 0
      {0, 0, 0, 0},
      {4294967000u, 4294967295u, 4294967295u, 3865470271u},  // no wrap at the top
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForwardTarget(c.position, c.length), c.forward) << c.position << "/" << c.length;
    EXPECT_EQ(RewindTarget(c.position, c.length), c.rewind) << c.position << "/" << c.length;
  }
}

TEST(TransportTest, TimeLabel) {
  const struct {
    uint32_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {999, "00:00:00"},
      {61000, "00:01:01"},
      {3599999, "00:59:59"},
      {3600000, "01:00:00"},
      {86399000, "23:59:59"},
      {90000000, "25:00:00"},  // no wrap at 24 hours
      {4294967295u, "1193:02:47"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.ms), c.text) << c.ms;
  EXPECT_EQ(FormatDisplay(61000, 90000000), "00:01:01  25:00:00");
}

TEST(TransportTest, SliderRange) {
  EXPECT_EQ(SliderRangeFor(123456), (SliderRange{123456, 12345, 1234}));
  EXPECT_EQ(SliderRangeFor(0), (SliderRange{0, 0, 0}));
}

TEST(TransportTest, VideoZoomNeverReachesZero) {
  float factor = 1.0f;
  for (int i = 0; i < 8; ++i) {
    factor = NextVideoZoom(factor, -1);
    EXPECT_GT(factor, 0.0f) << "after " << i + 1 << " steps out";
  }
  EXPECT_FLOAT_EQ(NextVideoZoom(0.2f, -1), 0.2f);
  EXPECT_FLOAT_EQ(NextVideoZoom(1.0f, +1), 1.2f);
  EXPECT_FLOAT_EQ(NextVideoZoom(3.4f, 0), 1.0f);
}

TEST(TransportTest, VideoLayoutCentresTheScaledVideo) {
  EXPECT_EQ(VideoLayout(640, 480, 320, 240, 1.0f), (Rect{160, 120, 320, 240}));
  EXPECT_EQ(VideoLayout(640, 480, 64, 48, 1.2f), (Rect{282, 211, 76, 57}));  // truncated
  // Larger than the surface: negative offsets, cropped evenly.
  EXPECT_EQ(VideoLayout(100, 100, 300, 200, 1.0f), (Rect{-100, -50, 300, 200}));
  EXPECT_EQ(VideoLayout(100, 100, 0, 0, 1.0f), (Rect{50, 50, 0, 0}));
}

TEST(TransportTest, VideoFitFillsTheSurfaceWithTheVideosShape) {
  struct Case {
    int sw, sh, nw, nh;
    Rect fit;
  };
  const Case cases[] = {
      {640, 480, 64, 48, {0, 0, 640, 480}},   // smaller: scaled up
      {640, 400, 64, 48, {53, 0, 533, 400}},  // the height limits
      {1920, 1080, 640, 480, {240, 0, 1440, 1080}},
      {300, 600, 1280, 720, {0, 215, 300, 169}},  // larger: scaled down, the width limits
      {100, 100, 0, 0, {50, 50, 0, 0}},           // size not known yet
      {0, 0, 64, 48, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoFit(c.sw, c.sh, c.nw, c.nh), c.fit) << c.sw << "x" << c.sh;
  }
  EXPECT_FLOAT_EQ(VideoFitFactor(640, 400, 64, 48), 533.0f / 64.0f);
  EXPECT_FLOAT_EQ(VideoFitFactor(100, 100, 0, 0), 0.0f);
}

}  // namespace
}  // namespace mirelune
