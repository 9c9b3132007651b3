// The Gnutella descriptor header: its layout, the function codes, the smallest payload each known
// function needs, and little-endian field access. Addresses stay in network byte order throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

inline constexpr size_t kDescriptorHeaderSize = 23;
// The largest descriptor a send queue takes.
inline constexpr size_t kMaxQueuedDescriptor = 65536;
// The largest payload a receiver takes; a header announcing more ends the connection.
inline constexpr uint32_t kMaxPayload = 65536;

enum DescriptorFunction : uint8_t {
  kFunctionPing = 0x00,
  kFunctionPong = 0x01,
  kFunctionBye = 0x02,
  kFunctionRouteTable = 0x30,
  kFunctionVendor = 0x31,
  kFunctionStandardVendor = 0x32,
  kFunctionPush = 0x40,
  kFunctionQuery = 0x80,
  kFunctionQueryHit = 0x81,
};

// Kinds of the descriptor log and the send queues that carry them.
enum DescriptorKind : int {
  kKindPush = 1,
  kKindQueryHit = 2,
  kKindQuery = 3,
  kKindPong = 4,
  kKindPing = 5,
};

// Whether a payload of this length holds at least the fixed part of its function (pong 14 bytes,
// push 26, query 3, query hit 27, bye 2, vendor message 8, route table update 3); what follows
// the fixed part (GGEP blocks and the like) is the readers' business. Unknown functions fit.
bool KnownPartFits(uint8_t function, uint32_t payloadLength);

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Four bytes as they lie (an IPv4 address in network byte order).
inline uint32_t ReadRaw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutRaw32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// A complete descriptor (header and payload) lying in someone else's buffer.
struct DescriptorView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  Guid GetGuid() const {
    Guid g;
    std::memcpy(g.data(), data, g.size());
    return g;
  }
  uint8_t Function() const { return data[16]; }
  uint8_t Ttl() const { return data[17]; }
  uint8_t Hops() const { return data[18]; }
  uint32_t PayloadLength() const { return ReadLe32(data + 19); }
  const uint8_t* Payload() const { return data + kDescriptorHeaderSize; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The 23-byte header appended to out.
void PutDescriptorHeader(std::string& out, const Guid& guid, uint8_t function, uint8_t ttl,
                         uint8_t hops, uint32_t payloadLength);

}  // namespace mirelune
