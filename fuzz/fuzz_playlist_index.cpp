// The index of named playlists: the names read are written again (the first sixteen) and must
// read back the same; a damaged index gives what came before the damage.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/media/PlaylistIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view bytes = fuzz::AsText(data, size);
  const std::vector<std::string> names = PlaylistIndex::Parse(bytes);
  for (const std::string& n : names) FUZZ_CHECK(!n.empty());
  const std::vector<std::string> first(
      names.begin(), names.begin() + static_cast<std::ptrdiff_t>(
                                         std::min(names.size(), PlaylistIndex::kMaxNames)));
  FUZZ_CHECK(PlaylistIndex::Parse(PlaylistIndex::Serialize(names)) == first);
  if (size > 0) {
    const std::vector<std::string> shorter = PlaylistIndex::Parse(bytes.substr(0, size - 1));
    FUZZ_CHECK(shorter.size() <= names.size());
    FUZZ_CHECK(std::equal(shorter.begin(), shorter.end(), names.begin()));
  }
  return 0;
}
