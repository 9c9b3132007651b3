/*
 * Flattens one file of a query hit into a self-contained record and formats parts of it for
 * display. Details of the answering host come from the hit and are repeated for each of its files,
 * while the connection and hop count come from the context.
 */
#include "core/search/DownloadHost.h"

#include <cstdio>
#include <cstring>

#include "core/search/NameText.h"
#include "core/search/QueryHitRecord.h"

namespace mirelune {

DownloadHost DownloadHost::FromHit(const QueryHitRecord& hit, const QueryHitFile& file,
                                   const HitContext& context) {
  DownloadHost host;
  host.name = file.name;
  host.nameLower = Lower(file.name);
  host.extensions = file.extensions;
  host.sha1 = file.sha1;
  host.bitprint = file.bitprint;
  host.fileIndex = file.fileIndex;
  host.size = file.size;
  host.address = hit.address;
  host.port = hit.port;
  host.speed = hit.speed;
  host.vendor = hit.vendor;
  host.firewalled = hit.firewalled;
  host.busy = hit.busy;
  host.stable = hit.stable;
  host.measuredSpeed = hit.measuredSpeed;
  host.serventId = hit.serventId;
  host.node = context.node;
  host.hops = context.hops;
  return host;
}

std::string DownloadHost::ExtensionText() const {
  std::string text;
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (i > 0) text += " and ";
    text += extensions[i];
  }
  return text;
}

std::string DownloadHost::AddressText() const {
  uint8_t b[4];
  // Copying the bytes in memory order gives the dotted order on any machine, with no byte
  // swapping.
  std::memcpy(b, &address, sizeof b);  // network byte order: first byte first
  // Four three-digit numbers and three dots make 15 characters, plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace mirelune
