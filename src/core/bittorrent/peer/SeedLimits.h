// How long a finished torrent goes on uploading: until it has sent `ratio` times its length or
// `hours` have passed since it finished. Zero for either ends it as soon as it is finished.
#pragma once

namespace mirelune {

struct SeedLimits {
  double ratio = 1.0;
  double hours = 24.0;

  bool StopAtOnce() const { return ratio <= 0 || hours <= 0; }
  bool operator==(const SeedLimits&) const = default;
};

}  // namespace mirelune
