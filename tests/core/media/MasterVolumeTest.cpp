// MasterVolume: without a usable "Master" control every reading is -1 and nothing can be set.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/media/MasterVolume.h"

namespace mirelune {
namespace {

TEST(MasterVolumeTest, ReadingsAreConsistentWithAvailability) {
  MasterVolume volume;
  if (!volume.IsAvailable()) {
    EXPECT_EQ(volume.Minimum(), -1);
    EXPECT_EQ(volume.Maximum(), -1);
    EXPECT_EQ(volume.Value(), -1);
    EXPECT_FALSE(volume.SetValue(0));
    EXPECT_FALSE(volume.SetValue(-1));
    return;
  }
  // A machine with a sound card: the value lies in the range, and out-of-range values are refused.
  const long value = volume.Value();
  EXPECT_LE(volume.Minimum(), value);
  EXPECT_LE(value, volume.Maximum());
  EXPECT_FALSE(volume.SetValue(volume.Maximum() + 1));
  EXPECT_TRUE(volume.SetValue(value));
}

TEST(MasterVolumeTest, WithoutSoundDevicesItIsUnavailable) {
  if (access("/dev/snd", F_OK) == 0) GTEST_SKIP() << "a sound device exists here";
  MasterVolume volume;
  EXPECT_FALSE(volume.IsAvailable());
  EXPECT_EQ(volume.Value(), -1);
}

}  // namespace
}  // namespace mirelune
