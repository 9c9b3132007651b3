/*
 * Derives peer id and port once, at construction; ids made within the same minute are equal.
 */
#include "core/bittorrent/peer/LocalPeerInfo.h"

#include <cstdio>

namespace mirelune {

LocalPeerInfo::LocalPeerInfo(int torrentIndex, uint16_t basePort)
    : LocalPeerInfo(torrentIndex, basePort, std::time(nullptr)) {}

// A negative index counts as 0, giving basePort itself.
LocalPeerInfo::LocalPeerInfo(int torrentIndex, uint16_t basePort, std::time_t now)
    : peerId_(MakePeerId(now)),
      port_(static_cast<uint16_t>(basePort + (torrentIndex < 0 ? 0 : torrentIndex))) {}

std::string LocalPeerInfo::MakePeerId(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char id[32];
  std::snprintf(id, sizeof id, "-QZ0102-%04d%04d%04d", utc.tm_mday, utc.tm_hour, utc.tm_min);
  // Prefix 8 plus three fields of 4 makes exactly 20.
  return std::string(id, 20);
}

}  // namespace mirelune
