// The first bytes of an accepted connection: what it asks for, and the file request it makes.
// A text that is judged keeps its judgement when more ordinary bytes follow.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/link/IncomingRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view text = fuzz::AsText(data, size);
  const IncomingKind kind = ClassifyIncoming(text);
  if (kind != IncomingKind::kWaiting) {
    const std::string longer = std::string(text) + "Accept: */*";
    FUZZ_CHECK(ClassifyIncoming(longer) == kind);
  }
  IsGnutella04Request(text);
  const FileRequest r = ReadFileRequest(text);
  if (r.browser) FUZZ_CHECK(r.sha1.empty() && !r.index);
  for (char c : r.sha1) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  return 0;
}
