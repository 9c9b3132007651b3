/*
 * Copies a parsed hit field by field into the record type of the search, keeping the results in
 * their order.
 */
#include "core/search/QueryHitConversion.h"

namespace mirelune {

QueryHitRecord ToQueryHitRecord(const QueryHitPayload& payload) {
  QueryHitRecord record;
  record.port = payload.port;
  record.address = payload.address;
  record.speed = payload.speed;
  record.results.reserve(payload.results.size());
  // The values are matched by position, so their order must follow the members of QueryHitFile.
  for (const QueryHitResult& r : payload.results)
    record.results.push_back(
        QueryHitFile{r.fileIndex, r.size, r.name, r.extensions, r.sha1, r.bitprint});
  record.vendor = payload.vendor;
  record.firewalled = payload.firewalled;
  record.busy = payload.busy;
  record.stable = payload.stable;
  record.measuredSpeed = payload.measuredSpeed;
  record.serventId = payload.serventId;
  return record;
}

}  // namespace mirelune
