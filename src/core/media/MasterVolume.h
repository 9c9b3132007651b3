// The master volume over ALSA's simple mixer element "Master" of the default card. Without a
// usable mixer it is unavailable: Minimum, Maximum and Value return -1 and SetValue does nothing.
#pragma once

struct _snd_mixer;
struct _snd_mixer_elem;

namespace mirelune {

class MasterVolume {
 public:
  MasterVolume();  // opens the mixer; never fails loudly
  ~MasterVolume();
  MasterVolume(const MasterVolume&) = delete;
  MasterVolume& operator=(const MasterVolume&) = delete;

  bool IsAvailable() const { return element_ != nullptr; }
  long Minimum() const;
  long Maximum() const;
  long Value() const;  // channel 0
  // Sets every channel when minimum <= v <= maximum; false otherwise or when unavailable.
  bool SetValue(long v);

 private:
  _snd_mixer* mixer_ = nullptr;
  _snd_mixer_elem* element_ = nullptr;
  long minimum_ = -1;
  long maximum_ = -1;
};

}  // namespace mirelune
