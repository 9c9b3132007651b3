// The bootstrap list as P2pConfig.ini and the Hosts page hold it: web caches and UDP host caches,
// one entry a line. A list that is read is written again and reads back the same.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/hosts/Bootstrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  BootstrapList list;
  if (!ParseBootstrapText(fuzz::AsText(data, size), &list).empty()) return 0;
  BootstrapList again;
  FUZZ_CHECK(ParseBootstrapText(BootstrapText(list), &again).empty());
  FUZZ_CHECK(again.webCaches == list.webCaches);
  FUZZ_CHECK(again.udpHostCaches == list.udpHostCaches);
  return 0;
}
