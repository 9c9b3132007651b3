// Alternate locations ("Alt-Location" header items and GnuHashes.ini lines): what is read is
// written in the text form and must read back the same, time included to the minute.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/share/AltLocation.h"

namespace {

constexpr std::time_t kNow = 1735689600;  // on a whole minute

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const auto a = ParseAltLocation(fuzz::AsText(data, size), kNow);
  if (!a) return 0;
  FUZZ_CHECK(a->port >= 0 && a->port <= 65535);
  FUZZ_CHECK(a->time >= 0 && a->time <= kNow + 366 * 86400);
  FUZZ_CHECK(a->time % 60 == 0);
  for (char c : a->host) FUZZ_CHECK(c != ':' && c != '/' && c != ' ' && !(c >= 'A' && c <= 'Z'));
  const std::string text = FormatAltLocation(*a);
  const auto b = ParseAltLocation(text, kNow);
  FUZZ_CHECK(b.has_value());
  FUZZ_CHECK(b->host == a->host && b->port == a->port && b->index == a->index &&
             b->name == a->name && b->time == a->time);
  FUZZ_CHECK(FormatAltLocation(*b) == text);
  return 0;
}
