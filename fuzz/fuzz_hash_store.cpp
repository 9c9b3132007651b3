// "GnuHashes.ini": the records read are written again and must read back whole and the same.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/share/HashStore.h"

namespace {

// A fixed "now" on a whole minute, so that times written to the minute read back exactly.
constexpr std::time_t kNow = 1735689600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  HashStore store;
  store.Parse(fuzz::AsText(data, size), kNow);
  std::vector<const HashEntry*> entries;
  for (const HashEntry& e : store.Entries()) {
    FUZZ_CHECK(!e.path.empty() && e.path != "END" && !e.time.empty());
    FUZZ_CHECK(e.sha1 == kUnhashed || IsSha1Text(e.sha1));
    FUZZ_CHECK(e.altLocations.size() <= kMaxAltLocations);
    if (e.sha1 == kUnhashed) FUZZ_CHECK(e.altLocations.empty());
    for (const AltLocation& a : e.altLocations) FUZZ_CHECK(a.Complete() && a.sha1 == e.sha1);
    entries.push_back(&e);
  }
  const std::string text = HashStore::Serialize(entries);
  HashStore again;
  FUZZ_CHECK(again.Parse(text, kNow));
  FUZZ_CHECK(again.Size() == store.Size());
  for (size_t i = 0; i < store.Size(); ++i) {
    const HashEntry& a = store.Entries()[i];
    const HashEntry& b = again.Entries()[i];
    FUZZ_CHECK(a.path == b.path && a.index == b.index && a.time == b.time && a.sha1 == b.sha1);
    FUZZ_CHECK(a.altLocations.size() == b.altLocations.size());
    for (size_t j = 0; j < a.altLocations.size(); ++j) {
      const AltLocation& x = a.altLocations[j];
      const AltLocation& y = b.altLocations[j];
      FUZZ_CHECK(x.host == y.host && x.port == y.port && x.index == y.index && x.name == y.name &&
                 x.sha1 == y.sha1 && x.time == y.time);
    }
  }
  FUZZ_CHECK(HashStore::Serialize(entries) == text);
  return 0;
}
