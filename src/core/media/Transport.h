// Arithmetic of the player transport, the time display and the video layout: pure functions,
// shared by both players and the player bar.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

// One tenth of the length ahead, but never past the end (then the end itself).
uint32_t ForwardTarget(uint32_t position, uint32_t length);
// One tenth of the length back, or the start when within the first tenth.
uint32_t RewindTarget(uint32_t position, uint32_t length);

// "%02d:%02d:%02d" of a time in milliseconds; the hours are not reduced modulo 24.
std::string FormatTime(uint32_t milliseconds);
// The time label: position and length joined by two spaces.
std::string FormatDisplay(uint32_t position, uint32_t length);

// The position slider for a file of `length` ms: range 0..length, page length/10, ticks length/100.
struct SliderRange {
  uint32_t maximum = 0;
  uint32_t page = 0;
  uint32_t tickFrequency = 0;
  bool operator==(const SliderRange&) const = default;
};
SliderRange SliderRangeFor(uint32_t length);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// Video zoom: +1 adds 0.2, -1 subtracts 0.2 (a result of 0 or less becomes 0.2), 0 resets to 1.0.
float NextVideoZoom(float factor, int step);
// The video window: native size times the factor (truncated), centred in the surface.
Rect VideoLayout(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight,
                 float factor);
// The video window fitted to the surface: as large as the surface allows with the video's shape
// (smaller or larger than its native size), centred; empty while the native size is unknown.
Rect VideoFit(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight);
// The factor of that fit (0 while the size is unknown).
float VideoFitFactor(int surfaceWidth, int surfaceHeight, int nativeWidth, int nativeHeight);

}  // namespace mirelune
