// What the share index needs from the network side: sending query hits back to a query's source,
// forwarding queries to leaves, and hearing that the routing table or the partial-download
// folder changed. The router implements it; tests record the calls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/gnutella/share/QueryJob.h"

namespace mirelune {

class ShareResponder {
 public:
  virtual ~ShareResponder() = default;
  // Called on the share worker. A result set of `count` results for the job; false when the
  // source connection is gone (nothing was sent).
  virtual bool SendQueryHit(const QueryJob& job, std::string_view resultSet, int count) = 0;
  // The job goes on to these leaf connections (never its source).
  virtual void ForwardQuery(const QueryJob& job, const std::vector<uint64_t>& leaves) = 0;
  // A rescan or new hashes changed the local query routing table.
  virtual void RoutingTableChanged() {}
  // Something was created, renamed or removed in the partial-download folder.
  virtual void PartialFolderChanged() {}
};

}  // namespace mirelune
