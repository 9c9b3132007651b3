// One received query hit as the Gnutella search takes it: the parsed results and trailer of the
// hit and where it arrived. The routing fills it from the descriptor it received.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelune {

struct QueryHitFile {
  uint32_t fileIndex = 0;
  uint32_t size = 0;  // bytes
  std::string name;   // as received; shown, never used as a path here
  std::vector<std::string> extensions;
  std::string sha1;      // 32 base32 characters, or empty
  std::string bitprint;  // 72 characters, or empty
};

struct QueryHitRecord {
  uint16_t port = 0;
  uint32_t address = 0;  // network byte order
  uint32_t speed = 0;
  std::vector<QueryHitFile> results;
  std::string vendor;
  bool firewalled = false;
  bool busy = false;
  bool stable = false;
  bool measuredSpeed = false;
  std::array<uint8_t, 16> serventId{};
};

// Where a hit arrived: the serial number of the connection it came on and the hop count after
// the TTL rule.
struct HitContext {
  uint64_t node = 0;
  int hops = 0;
};

}  // namespace mirelune
