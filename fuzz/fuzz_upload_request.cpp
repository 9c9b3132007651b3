// What a downloader asks our upload side: the request read from any bytes, and the range it
// resolves to for files of several sizes always lies inside the file.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gtransfer/UploadRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string text(fuzz::AsText(data, size));
  const UploadRequest request = ReadUploadRequest(text);
  FUZZ_CHECK(request.index >= -1);
  FUZZ_CHECK(request.sha1.empty() || request.byHash);
  for (const uint64_t fileSize : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{1} << 40}) {
    const UploadRange range = ResolveRange(request, fileSize);
    if (range.verdict == UploadRange::Verdict::kPartial) {
      FUZZ_CHECK(range.position < fileSize);
      FUZZ_CHECK(range.stop > range.position && range.stop <= fileSize);
    }
    if (range.verdict == UploadRange::Verdict::kWhole) FUZZ_CHECK(range.position == 0);
  }
  return 0;
}
