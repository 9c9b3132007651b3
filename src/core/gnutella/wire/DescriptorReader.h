// Readers of received descriptor payloads: pong, push, query and query hit. Every read stays
// inside the payload it is given, whatever the bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

struct PongPayload {
  uint16_t port = 0;
  uint32_t address = 0;  // network byte order
  uint32_t files = 0;
  uint32_t kilobytes = 0;
};

struct PushPayload {
  Guid serventId{};
  uint32_t fileIndex = 0;
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;
};

struct QueryPayload {
  std::string text;
  std::vector<std::string> extensions;
};

struct QueryHitResult {
  uint32_t fileIndex = 0;
  uint32_t size = 0;
  std::string name;
  std::vector<std::string> extensions;
  std::string sha1;      // the 32 base32 characters of a "urn:sha1:" extension, or empty
  std::string bitprint;  // the 72 characters of a "urn:bitprint:" extension, or empty
};

struct QueryHitPayload {
  uint8_t count = 0;
  uint16_t port = 0;
  uint32_t address = 0;  // network byte order
  uint32_t speed = 0;
  std::vector<QueryHitResult> results;
  std::string vendor;  // the four trailer bytes as text (fewer when the hit ends early)
  bool firewalled = false;
  bool busy = false;
  bool stable = false;
  bool measuredSpeed = false;
  Guid serventId{};
};

// A kilobytes-shared value that marks an ultrapeer: a power of two of at least 8.
bool IsUltrapeerKilobytes(uint32_t kilobytes);

std::optional<PongPayload> ReadPong(const uint8_t* payload, size_t length);
std::optional<PushPayload> ReadPush(const uint8_t* payload, size_t length);
// nullopt for a malformed query: shorter than 3 bytes, or a search text with no NUL inside the
// payload (it would run past its end).
std::optional<QueryPayload> ReadQuery(const uint8_t* payload, size_t length);
// nullopt only when the payload is shorter than 27 bytes (the table's minimum).
std::optional<QueryHitPayload> ReadQueryHit(const uint8_t* payload, size_t length);

}  // namespace mirelune
