/*
 * Checks announced payload lengths against the least each function needs, and writes the 23-byte
 * header that goes in front of a payload.
 */
#include "core/gnutella/wire/Descriptor.h"

namespace mirelune {

// Only a lower bound: 3 bytes pass for a route table message although a reset takes 6.
bool KnownPartFits(uint8_t function, uint32_t payloadLength) {
  switch (function) {
    case kFunctionPong:
      return payloadLength >= 14;
    case kFunctionBye:
      return payloadLength >= 2;
    case kFunctionRouteTable:
      return payloadLength >= 3;
    case kFunctionVendor:
    case kFunctionStandardVendor:
      return payloadLength >= 8;
    case kFunctionPush:
      return payloadLength >= 26;
    case kFunctionQuery:
      return payloadLength >= 3;
    case kFunctionQueryHit:
      return payloadLength >= 27;
    default:
      return true;  // pings carry nothing or a GGEP block; unknown functions are skipped
  }
}

void PutDescriptorHeader(std::string& out, const Guid& guid, uint8_t function, uint8_t ttl,
                         uint8_t hops, uint32_t payloadLength) {
  // The 16 GUID bytes, three single bytes and the four-byte length make 23; the length is written
  // as passed, not measured.
  out.append(reinterpret_cast<const char*>(guid.data()), guid.size());
  out.push_back(static_cast<char>(function));
  out.push_back(static_cast<char>(ttl));
  out.push_back(static_cast<char>(hops));
  PutLe32(out, payloadLength);
}

}  // namespace mirelune
