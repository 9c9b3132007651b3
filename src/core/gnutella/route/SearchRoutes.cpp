/*
 * Registers searches under their query GUIDs; Find also erases a dead entry it meets, so even
 * lookups modify the map and need the caller's lock.
 */
#include "core/gnutella/route/SearchRoutes.h"

#include <cstring>

namespace mirelune {

size_t SearchRoutes::GuidHash::operator()(const Guid& guid) const {
  // GUIDs are random: their first bytes spread well enough.
  size_t h = 0;
  std::memcpy(&h, guid.data(), sizeof h);
  return h;
}

void SearchRoutes::Add(const Guid& guid, std::weak_ptr<GnuSearch> search) {
  // A GUID already present is redirected to the newer search.
  routes_[guid] = std::move(search);
}

void SearchRoutes::Remove(const Guid& guid) { routes_.erase(guid); }

std::shared_ptr<GnuSearch> SearchRoutes::Find(const Guid& guid) {
  auto it = routes_.find(guid);
  if (it == routes_.end()) return nullptr;
  // The owning pointer keeps the search alive through the check and the caller's use.
  std::shared_ptr<GnuSearch> search = it->second.lock();
  if (search == nullptr) routes_.erase(it);
  return search;
}

}  // namespace mirelune
