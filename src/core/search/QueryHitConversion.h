// A read query-hit payload of the Gnutella side as the record a search takes.
#pragma once

#include "core/gnutella/wire/DescriptorReader.h"
#include "core/search/QueryHitRecord.h"

namespace mirelune {

QueryHitRecord ToQueryHitRecord(const QueryHitPayload& payload);

}  // namespace mirelune
