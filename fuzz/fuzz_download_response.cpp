// What a download reads from a host: the response head (whatever it says, the numbers read are
// never negative, and a range is only accepted when it starts where it was asked to) and the
// "GIV" line of a host answering a push (a name read from it ends before the blank line). A busy
// host's Retry-After and upload queue give a wait within bounds, and the queue id sent back on
// the next request is one short line.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gtransfer/DownloadHttp.h"
#include "core/gtransfer/GnutellaDownloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string head(fuzz::AsText(data, size));
  if (const auto giv = ParseGiv(head)) FUZZ_CHECK(giv->lowerName.find("\n\n") == std::string::npos);
  const auto parsed = ParseResponseHead(head);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->status >= 0 && parsed->status <= 999);
  FUZZ_CHECK(parsed->rangeStart >= 0 && parsed->rangeEnd >= 0 && parsed->total >= 0);
  FUZZ_CHECK(parsed->bodyLength >= -1 && parsed->retryAfter >= -1);
  if (parsed->hasContentRange && parsed->bodyLength >= 0)
    FUZZ_CHECK(parsed->bodyLength == parsed->rangeEnd - parsed->rangeStart + 1);
  const int64_t wait = BusyWait(*parsed);
  FUZZ_CHECK(wait == -1 || (wait >= 1 && wait <= 3600));
  FUZZ_CHECK(parsed->queueId.size() <= 128);
  for (const char c : parsed->queueId) FUZZ_CHECK(c != '\r' && c != '\n');
  for (const int64_t start : {int64_t{0}, int64_t{4096}}) {
    const RangeVerdict v = JudgeRange(*parsed, start, 8192, 10000);
    if (v == RangeVerdict::kAccept && parsed->hasContentRange) FUZZ_CHECK(parsed->rangeStart == start);
    if (v == RangeVerdict::kWholeFile) FUZZ_CHECK(start != 0);
  }
  return 0;
}
