// ".m3u" playlists. The rows read from a text are written again and must read back the same,
// except those a line cannot hold, which the writer leaves out.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/media/PlaylistFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::vector<PlaylistEntry> entries = PlaylistFile::Parse(fuzz::AsText(data, size));
  std::vector<std::string> paths;
  for (const PlaylistEntry& e : entries) {
    FUZZ_CHECK(e.kind == kMediaAudio || e.kind == kMediaVideo);
    FUZZ_CHECK(!e.name.empty() || !e.location.empty());
    FUZZ_CHECK(e.name.find('/') == std::string::npos);
    FUZZ_CHECK(e.name.find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
    const std::string path = e.FullPath();
    if (path.find(PlaylistFile::kPreviewMark) == std::string::npos &&
        path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
      paths.push_back(path);
    }
  }
  const std::string text = PlaylistFile::Serialize(paths);
  const std::vector<PlaylistEntry> back = PlaylistFile::Parse(text);
  FUZZ_CHECK(back.size() == paths.size());
  for (size_t i = 0; i < back.size(); ++i) FUZZ_CHECK(back[i].FullPath() == paths[i]);
  return 0;
}
