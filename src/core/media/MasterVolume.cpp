/*
 * Opens ALSA's default mixer, finds its "Master" element and reads or sets that element's playback
 * level. The constructor stores element_ only after the volume range has been read, so a non-null
 * element_ marks a usable object, and the other methods test it before touching the mixer.
 */
#include "core/media/MasterVolume.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/common/Trace.h"

namespace mirelune {
namespace {

// ALSA reports its failures on stderr unless told otherwise; they go to the trace instead.
__attribute__((format(printf, 5, 6))) void AlsaError(const char* file, int line,
                                                     const char* function, int err, const char* fmt,
                                                     ...) {
  if (!TraceEnabled()) return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 255 characters.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  Trace("alsa: %s (%s:%d %s, error %d)", text, file, line, function, err);
}

void SilenceAlsa() {
  static std::once_flag once;
  // The handler applies to the whole process, so it is installed once however many objects are
  // made.
  std::call_once(once, [] { snd_lib_error_set_handler(&AlsaError); });
}

}  // namespace

MasterVolume::MasterVolume() {
  SilenceAlsa();
  snd_mixer_t* mixer = nullptr;
  int err = snd_mixer_open(&mixer, 0);
  if (err < 0) {
    Trace("volume: no mixer (%s)", snd_strerror(err));
    return;
  }
  // Stored before the steps that may fail, so the destructor closes the mixer even when the
  // constructor returns early.
  mixer_ = mixer;
  // The order matters: elements exist only after the load. The chain stops at the first failure,
  // whose code stays in err for the trace.
  if ((err = snd_mixer_attach(mixer, "default")) < 0 ||
      (err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 ||
      (err = snd_mixer_load(mixer)) < 0) {
    Trace("volume: default mixer unusable (%s)", snd_strerror(err));
    return;
  }
  snd_mixer_selem_id_t* id = nullptr;
  // Allocated on the stack: it needs no free and is gone when the constructor returns.
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, "Master");
  snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
  if (element == nullptr || !snd_mixer_selem_has_playback_volume(element) ||
      !snd_mixer_selem_is_active(element)) {
    Trace("volume: no usable \"Master\" playback volume");
    return;
  }
  long minimum = 0;
  long maximum = 0;
  if (snd_mixer_selem_get_playback_volume_range(element, &minimum, &maximum) < 0 ||
      minimum > maximum) {
    return;
  }
  element_ = element;
  minimum_ = minimum;
  maximum_ = maximum;
}

MasterVolume::~MasterVolume() {
  // Closing the mixer also frees its elements, so element_ needs no release of its own.
  if (mixer_ != nullptr) snd_mixer_close(mixer_);
}

long MasterVolume::Minimum() const { return element_ != nullptr ? minimum_ : -1; }

long MasterVolume::Maximum() const { return element_ != nullptr ? maximum_ : -1; }

long MasterVolume::Value() const {
  if (element_ == nullptr) return -1;
  snd_mixer_handle_events(mixer_);  // pick up changes made since the last read; never blocks
  long value = 0;
  if (snd_mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) {
    return -1;
  }
  return value;
}

bool MasterVolume::SetValue(long v) {
  // The value is in the element's own units, not percent, and one out of range is refused rather
  // than clamped.
  if (element_ == nullptr || v < minimum_ || v > maximum_) return false;
  return snd_mixer_selem_set_playback_volume_all(element_, v) >= 0;
}

}  // namespace mirelune
