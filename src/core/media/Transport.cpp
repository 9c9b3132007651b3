/*
 * Turns positions, lengths and picture sizes into seek targets, time text, slider steps and video
 * rectangles, keeping no state between calls. VideoLayout applies a factor chosen by the caller,
 * while VideoFit derives the rectangle from the two shapes and VideoFitFactor reads the scale back
 * from its width.
 */
#include "core/media/Transport.h"

#include <algorithm>
#include <cstdio>

namespace mirelune {

uint32_t ForwardTarget(uint32_t position, uint32_t length) {
  // Widened so a position near the top of the range cannot wrap round to the start.
  const uint64_t next = uint64_t{position} + length / 10;
  return next < length ? static_cast<uint32_t>(next) : length;
}

uint32_t RewindTarget(uint32_t position, uint32_t length) {
  const uint32_t tenth = length / 10;
  // Compared before subtracting, since an unsigned result below zero would wrap to a huge
  // position.
  return position > tenth ? position - tenth : 0;
}

std::string FormatTime(uint32_t milliseconds) {
  const uint32_t seconds = milliseconds / 1000;
  char text[32];
  // 90061000 ms gives 25:01:01.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", milliseconds / 3600000u,
                (seconds % 3600u) / 60u, seconds % 60u);
  return text;
}

std::string FormatDisplay(uint32_t position, uint32_t length) {
  return FormatTime(position) + "  " + FormatTime(length);
}

SliderRange SliderRangeFor(uint32_t length) {
  return SliderRange{length, length / 10, length / 100};
}

float NextVideoZoom(float factor, int step) {
  if (step == 0) return 1.0f;
  if (step > 0) return factor + 0.2f;
  const float smaller = factor - 0.2f;
  // Not a floor: 0.3 shrinks to about 0.1, and the next step down returns to 0.2.
  return smaller > 0.0f ? smaller : 0.2f;
}

Rect VideoLayout(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight,
                 float factor) {
  Rect r;
  r.width = static_cast<int>(static_cast<float>(nativeWidth) * factor);
  r.height = static_cast<int>(static_cast<float>(nativeHeight) * factor);
  // Negative when the video is wider than the surface, so both sides overhang equally.
  r.x = static_cast<int>((surfaceWidth - r.width) * 0.5);
  r.y = static_cast<int>((surfaceHeight - r.height) * 0.5);
  return r;
}

Rect VideoFit(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight) {
  Rect r;
  if (surfaceWidth <= 0 || surfaceHeight <= 0 || nativeWidth <= 0 || nativeHeight <= 0) {
    r.x = std::max(surfaceWidth, 0) / 2;
    r.y = std::max(surfaceHeight, 0) / 2;
    return r;
  }
  // In integers, so that the side that fills the surface fills it to the pixel.
  const int64_t sw = surfaceWidth, sh = surfaceHeight, nw = nativeWidth, nh = nativeHeight;
  // Compares the shapes by cross-multiplying: a 640x480 video on 1920x1080 gives 921600 against
  // 691200, so the height fills and the width becomes 1440.
  if (sw * nh <= sh * nw) {
    r.width = surfaceWidth;
    // Adding half the divisor rounds to the nearest pixel.
    r.height = static_cast<int>((nh * sw + nw / 2) / nw);
  } else {
    r.height = surfaceHeight;
    r.width = static_cast<int>((nw * sh + nh / 2) / nh);
  }
  r.x = (surfaceWidth - r.width) / 2;
  r.y = (surfaceHeight - r.height) / 2;
  return r;
}

float VideoFitFactor(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight) {
  const Rect r = VideoFit(surfaceWidth, surfaceHeight, nativeWidth, nativeHeight);
  return nativeWidth > 0 ? static_cast<float>(r.width) / static_cast<float>(nativeWidth) : 0.0f;
}

}  // namespace mirelune
