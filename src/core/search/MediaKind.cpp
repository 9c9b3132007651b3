#include "core/search/MediaKind.h"

#include <array>

#include "core/search/NameText.h"

namespace mirelune {
namespace {

struct KindExtensions {
  MediaKind kind;
  std::array<std::string_view, 20> extensions;  // unused slots stay empty
};

// In the order that decides: the first set holding the extension wins. Each set starts with the
// classic extensions; the formats in common use today (all of which the player and the image
// view open) follow.
constexpr std::array<KindExtensions, 5> kKinds{{
    {kMediaImage, {"JPG", "JPEG", "BMP", "TIF", "GIF", "PNG", "WEBP", "TIFF", "JPE", "AVIF"}},
    {kMediaAudio, {"MP3", "WAV", "MID", "MIDI", "WMA", "RMI", "OGG", "OGA", "FLAC", "OPUS", "M4A",
                   "AAC", "MKA", "WV", "APE", "AIF", "AIFF", "MPC", "AC3", "M4B"}},
    {kMediaVideo, {"AVI", "MPEG", "DAT", "MPG", "ASF", "WMV", "MP4", "M4V", "MKV", "WEBM", "MOV",
                   "OGV", "FLV", "3GP", "TS", "M2TS", "MTS", "VOB", "DIVX", "RMVB"}},
    {kMediaDocument, {"DOC", "XSL", "PDF", "PPT", "TXT", "RTF"}},
    {kMediaApplication, {"EXE", "COM", "MSI"}},
}};

}  // namespace

bool ExtensionIsOfKind(std::string_view upperExtension, MediaKind kind) {
  if (upperExtension.empty()) return false;
  for (const KindExtensions& k : kKinds) {
    if (k.kind != kind) continue;
    for (std::string_view e : k.extensions) {
      if (e == upperExtension) return true;
    }
  }
  return false;
}

MediaKind MediaKindOf(std::string_view fileName) {
  // Only the last path component counts: a dot in a directory name is no extension.
  const size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return kMediaNone;
  const std::string extension = UpperTrimmed(fileName.substr(dot + 1));
  if (extension.empty()) return kMediaNone;
  for (const KindExtensions& k : kKinds) {
    if (ExtensionIsOfKind(extension, k.kind)) return k.kind;
  }
  return kMediaOther;
}

}  // namespace mirelune
