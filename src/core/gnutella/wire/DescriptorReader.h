// Readers of received descriptor payloads: pong, push, query and query hit. Every read stays
// inside the payload it is given, whatever the bytes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gnutella/wire/Ggep.h"
#include "core/gnutella/wire/Guid.h"

namespace mirelune {

struct PongPayload {
  uint16_t port = 0;
  uint32_t address = 0;  // network byte order
  uint32_t files = 0;
  uint32_t kilobytes = 0;
  bool ultrapeerSlots = false;  // a GGEP "UP" extension: the sender is an ultrapeer
};

struct PushPayload {
  Guid serventId{};
  uint32_t fileIndex = 0;
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;
};

// Bits of a query's flags word (big-endian, meaningful when kQueryFlagsValid is set).
inline constexpr uint16_t kQueryFlagsValid = 0x8000;
inline constexpr uint16_t kQueryFlagFirewalled = 0x4000;
inline constexpr uint16_t kQueryFlagGgepHashes = 0x0800;

struct QueryPayload {
  uint16_t flags = 0;  // the first two bytes, big-endian
  std::string text;
  std::vector<std::string> extensions;  // the texts of the extension area ("urn:sha1:...")
  std::optional<GgepBlock> ggep;
  // The sender reads GGEP "H" in hits: it set the flag, or put an "H" in the query itself.
  bool WantsGgepHashes() const;
  // The base32 SHA-1 of a GGEP "H" in the query, or empty.
  std::string GgepSha1() const;
};

struct ByePayload {
  uint16_t code = 0;
  std::string text;  // up to the NUL (or the end), control bytes dropped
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

// The fixed 14 bytes; a GGEP block behind them is read for what is used and otherwise ignored.
std::optional<PongPayload> ReadPong(const uint8_t* payload, size_t length);
std::optional<ByePayload> ReadBye(const uint8_t* payload, size_t length);
std::optional<PushPayload> ReadPush(const uint8_t* payload, size_t length);
// nullopt for a malformed query: shorter than 3 bytes, or a search text with no NUL inside the
// payload (it would run past its end). The extension area runs from the text's NUL to the end of
// the payload (a GGEP block in it is read by its lengths); plain texts end at a NUL.
std::optional<QueryPayload> ReadQuery(const uint8_t* payload, size_t length);
// nullopt only when the payload is shorter than 27 bytes (the table's minimum).
std::optional<QueryHitPayload> ReadQueryHit(const uint8_t* payload, size_t length);

}  // namespace mirelune
