// One result of a query hit as a host that has the file: what a download needs to reach it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelune {

struct HitContext;
struct QueryHitFile;
struct QueryHitRecord;

struct DownloadHost {
  std::string name;
  std::string nameLower;
  std::vector<std::string> extensions;
  std::string sha1;
  std::string bitprint;
  uint32_t fileIndex = 0;
  uint32_t size = 0;     // bytes
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;
  uint32_t speed = 0;
  std::string vendor;
  bool firewalled = false;
  bool busy = false;
  bool stable = false;
  bool measuredSpeed = false;
  std::array<uint8_t, 16> serventId{};
  uint64_t node = 0;  // serial number of the connection the hit came on
  int hops = 0;

  // The extension strings for display: the first, then " and " before each further one.
  std::string ExtensionText() const;
  // The address as dotted text.
  std::string AddressText() const;
  // One result of a hit, with the hit's servent and the route it came by.
  static DownloadHost FromHit(const QueryHitRecord& hit, const QueryHitFile& file,
                              const HitContext& context);
};

}  // namespace mirelune
