// The searches waiting for query hits, by the GUID of each query they sent: the router hands a
// hit to the one search registered for its GUID, without looking through the controller's
// searches. Searches are held weakly, so one that is gone is never reached. Used under the
// controller's search lock.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

class GnuSearch;

class SearchRoutes {
 public:
  void Add(const Guid& guid, std::weak_ptr<GnuSearch> search);
  void Remove(const Guid& guid);
  // The search registered for `guid` while it lives; an entry whose search is gone is dropped.
  std::shared_ptr<GnuSearch> Find(const Guid& guid);
  size_t Size() const { return routes_.size(); }

 private:
  struct GuidHash {
    size_t operator()(const Guid& guid) const;
  };
  std::unordered_map<Guid, std::weak_ptr<GnuSearch>, GuidHash> routes_;
};

}  // namespace mirelune
