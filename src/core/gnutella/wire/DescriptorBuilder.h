// Builders of the descriptors this servent sends: ping, pong, push, query, query hit and the two
// route table messages. Each returns the whole descriptor, header included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

// What a query hit says about the responding servent besides its results.
struct QueryHitOrigin {
  uint16_t port = 0;
  uint32_t address = 0;  // network byte order
  uint32_t speed = 0;    // kilobits per second
  bool firewalled = false;
  bool busy = false;
  bool haveUploaded = false;
  bool measuredSpeed = false;
  Guid serventId{};
};

// A query hit carries at most this many results; its result set is closed once it passes
// kQueryHitSetClose bytes.
inline constexpr int kMaxQueryHitResults = 255;
inline constexpr size_t kQueryHitSetClose = 4096;

std::string BuildPing(const Guid& guid, uint8_t ttl);
std::string BuildPong(const Guid& pingGuid, uint8_t ttl, uint16_t port, uint32_t address,
                      uint32_t files, uint32_t kilobytes);
std::string BuildPush(const Guid& guid, uint8_t ttl, const Guid& serventId, uint32_t fileIndex,
                      uint32_t address, uint16_t port);
// TTL = 7 - hops. flags is the big-endian flags word in front of the text (0 in queries passed
// on without one). Extension strings (texts, or a GGEP block written without NUL bytes) are
// separated by 0x1C; the block ends with a NUL.
std::string BuildQuery(const Guid& guid, uint8_t hops, std::string_view text,
                       const std::vector<std::string>& extensions = {}, uint16_t flags = 0);
// The flags of this servent's own queries: valid, GGEP "H" read in hits, and firewalled.
uint16_t OwnQueryFlags(bool firewalled);
// A bye: the code and its text, NUL-terminated; TTL 1, hops 0.
std::string BuildBye(const Guid& guid, uint16_t code, std::string_view text);
// One result of a query hit's result set: index, size, name, NUL, the extension text (may be
// empty), NUL.
void AppendQueryHitResult(std::string& resultSet, uint32_t fileIndex, uint32_t size,
                          std::string_view name, std::string_view extension);
std::string BuildQueryHit(const Guid& queryGuid, uint8_t ttl, const QueryHitOrigin& origin,
                          std::string_view resultSet, uint8_t count);
// Query Routing Protocol 0.1, TTL 1 and hops 0: RESET with table length 65536 and infinity 2,
// PATCH with compressor 1 and entry bits 8.
std::string BuildRouteReset(const Guid& guid);
std::string BuildRoutePatch(const Guid& guid, uint8_t sequence, uint8_t sequenceSize,
                            std::string_view data);

}  // namespace mirelune
