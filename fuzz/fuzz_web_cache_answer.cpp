// What a GWebCache answers: the body's line ends, and the hostfile and urlfile lists. Every item
// handed out must be valid on its own.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/hosts/WebCacheAnswer.h"

// Both list readers get the same normalized text, so the one verdict computed from it must hold
// for either.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string body(fuzz::AsText(data, size));
  const std::string normal = NormalizeWebCacheBody(body);
  FUZZ_CHECK(normal.find('\r') == std::string::npos);
  FUZZ_CHECK(NormalizeWebCacheBody(normal) == normal);

  // An empty body, or one with ERROR anywhere in it, even inside an item, is refused as a whole.
  const bool accepted = !normal.empty() && normal.find("ERROR") == std::string::npos;
  const WebCacheAnswer hosts = ReadHostfileAnswer(normal);
  FUZZ_CHECK(hosts.accepted == accepted);
  for (const std::string& item : hosts.items) {
    const size_t colon = item.find(':');
    FUZZ_CHECK(colon != std::string::npos && ParseDottedAddress(item.substr(0, colon)));
    FUZZ_CHECK(LeadingInt(item.substr(colon + 1)) > 0);
    FUZZ_CHECK(item.find('\n') == std::string::npos);
  }
  const WebCacheAnswer urls = ReadUrlfileAnswer(normal);
  FUZZ_CHECK(urls.accepted == accepted);
  for (const std::string& item : urls.items) {
    FUZZ_CHECK(IsValidWebCacheUrl(item) && item.find('\n') == std::string::npos);
  }
  // A list without items must not count as all valid.
  if (urls.allValid) FUZZ_CHECK(!urls.items.empty());
  return 0;
}
