// The Web tab's address history file as it may lie on disk: never more than 16 addresses, none
// empty, and what is read writes out to bytes that read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/browser/AddressHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::vector<std::string> entries = AddressHistory::Parse(fuzz::AsText(data, size));
  FUZZ_CHECK(entries.size() <= AddressHistory::kSavedEntries);
  for (const std::string& e : entries) FUZZ_CHECK(!e.empty());
  FUZZ_CHECK(AddressHistory::Parse(AddressHistory::Format(entries)) == entries);
  return 0;
}
