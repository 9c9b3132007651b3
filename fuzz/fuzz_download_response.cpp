// The response head a download connection reads from a host: whatever it says, the numbers read
// are never negative, and a range is only accepted when it starts where it was asked to.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gtransfer/DownloadHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string head(fuzz::AsText(data, size));
  const auto parsed = ParseResponseHead(head);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->status >= 0 && parsed->status <= 999);
  FUZZ_CHECK(parsed->rangeStart >= 0 && parsed->rangeEnd >= 0 && parsed->total >= 0);
  for (const int64_t start : {int64_t{0}, int64_t{4096}}) {
    const RangeVerdict v = JudgeRange(*parsed, start, 8192, 10000);
    if (v == RangeVerdict::kAccept && parsed->hasContentRange) FUZZ_CHECK(parsed->rangeStart == start);
    if (v == RangeVerdict::kWholeFile) FUZZ_CHECK(start != 0);
  }
  return 0;
}
