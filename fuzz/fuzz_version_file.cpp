// The home server's version file as any server may send it: whatever the lines, the announced
// texts are upper case, hold no line end, and the "newer" test is a plain comparison of them.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/tools/UpgradeCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string text(fuzz::AsText(data, size));
  const VersionAnnouncement a = ParseVersionFile(text);
  FUZZ_CHECK(a.version.size() <= size && a.features.size() <= size);
  for (const std::string* value : {&a.version, &a.features}) {
    FUZZ_CHECK(value->find('\n') == std::string::npos);
    for (char c : *value) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  }
  FUZZ_CHECK(IsNewerVersion(a.version) == (a.version > std::string(kUpgradeOwnVersion)));
  return 0;
}
