// A query hit as the router hands it to the searches and downloads waiting for its GUID: the
// read payload, the hop count and TTL after the TTL rule, and the connection it came on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/gnutella/wire/DescriptorReader.h"
#include "core/gnutella/wire/Guid.h"

namespace mirelune {

struct ReceivedQueryHit {
  Guid guid{};
  uint8_t ttl = 0;
  uint8_t hops = 0;
  uint64_t node = 0;     // CGnuNode::Serial() of the connection it came on
  std::string nodeHost;  // that connection's host
  QueryHitPayload payload;
};

using QueryHitHandler = std::function<void(const ReceivedQueryHit&)>;

}  // namespace mirelune
