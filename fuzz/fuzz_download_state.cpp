// A download's ".nfo" state file as it may lie on disk (edited, damaged, half written): whatever
// reads from it is never negative, and what it reads writes out and reads back the same.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gtransfer/DownloadState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const auto state = ParseDownloadState(fuzz::AsText(data, size));
  if (!state) return 0;
  FUZZ_CHECK(state->completed >= 0 && state->fileLength >= 0 && state->stopPos >= 0);
  for (const ChunkState& c : state->chunks) FUZZ_CHECK(c.startPos >= 0 && c.fileLength >= 0);
  const auto again = ParseDownloadState(FormatDownloadState(*state));
  FUZZ_CHECK(again.has_value());
  // Line breaks inside texts become spaces on the way out; after one round trip it is stable.
  FUZZ_CHECK(ParseDownloadState(FormatDownloadState(*again)) == again);
  return 0;
}
