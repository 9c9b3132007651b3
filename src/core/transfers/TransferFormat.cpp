/*
 * Turns byte counts, rates and seconds into short display texts; a rate is rounded to whole bytes
 * and passed through the size formatter, so both share units and rounding.
 */
#include "core/transfers/TransferFormat.h"

#include <cstdio>

namespace mirelune {

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  // GB has no upper limit: 2048 GB stays "2048.0 GB".
  size_t unit = 0;
  // Rounded to one decimal, 1023.96 KB would read "1024.0 KB": it is 1.0 MB.
  while (unit + 1 < std::size(kUnits) && value >= 1023.95) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatRate(double bytesPerSecond) {
  // Negated so that NaN, which fails every ordered comparison, also gives the empty text.
  if (!(bytesPerSecond >= 1.0)) return {};
  return FormatBytes(static_cast<uint64_t>(bytesPerSecond + 0.5)) + "/s";
}

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < 0) return {};
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else if (seconds < 86400) {
    // Leftover seconds are cut off, not rounded: 3959 seconds gives 65 whole minutes, so "1h 05m".
    std::snprintf(text, sizeof text, "%lldh %02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  } else {
    std::snprintf(text, sizeof text, "%lldd %lldh", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24));
  }
  return text;
}

}  // namespace mirelune
