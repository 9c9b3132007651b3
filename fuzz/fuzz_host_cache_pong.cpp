// A UDP host cache's answer: a datagram read as a pong to our ping (its GUID the datagram's own,
// so the parser goes past the header). Every host it yields is a dotted IPv4 address with a port
// of 1 to 65535, and an answer to another GUID yields nothing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/hosts/UdpHostCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view datagram = fuzz::AsText(data, size);
  Guid guid{};
  if (size >= guid.size()) std::memcpy(guid.data(), data, guid.size());
  for (const std::string& host : ReadHostCachePong(datagram, guid)) {
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    char end = 0;
    FUZZ_CHECK(std::sscanf(host.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &end) == 5);
    FUZZ_CHECK(a < 256 && b < 256 && c < 256 && d < 256 && port >= 1 && port <= 65535);
  }
  Guid other = guid;
  other[0] ^= 0xFF;
  FUZZ_CHECK(ReadHostCachePong(datagram, other).empty());
  return 0;
}
