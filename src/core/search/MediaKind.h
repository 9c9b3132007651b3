// The kind of a file name by its extension: the classic extensions of each kind and today's
// common audio, video and image formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

enum MediaKind {
  kMediaImage = 0,
  kMediaAudio = 1,
  kMediaVideo = 2,
  kMediaDocument = 3,
  kMediaApplication = 4,
  kMediaOther = 5,
  kMediaNone = 6,
};

// The kind of a file name (a path is fine: only its last component counts) by the extension after
// its last ".", trimmed and compared in capitals; kMediaNone when there is no extension.
MediaKind MediaKindOf(std::string_view fileName);
// True when the extension (in capitals, without the dot) is in the set of `kind` (image to
// application; never for other or none).
bool ExtensionIsOfKind(std::string_view upperExtension, MediaKind kind);

}  // namespace mirelune
