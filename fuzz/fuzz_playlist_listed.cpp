// Playlists of other players (".m3u", ".m3u8"): comments, relative lines, "file://" addresses.
// Every path read is absolute, holds no NUL and names an audio or video file.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/media/PlaylistFile.h"
#include "core/search/MediaKind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  for (const std::string& p : PlaylistFile::ParseListed(fuzz::AsText(data, size), "/base")) {
    FUZZ_CHECK(!p.empty() && p.front() == '/');
    FUZZ_CHECK(p.find('\0') == std::string::npos);
    const MediaKind kind = MediaKindOf(p);
    FUZZ_CHECK(kind == kMediaAudio || kind == kMediaVideo);
  }
  return 0;
}
