// The Gnutella source of a search: registers the search with the P2P controller, which hands it
// the hits of its queries through the search's handle. No thread of its own; destroying it stops
// the search (whoever still holds the handle may repeat it).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/search/SearchCriteria.h"

namespace mirelune {

class SearchHandle;
class SearchNetwork;
struct SearchHit;

class CP2pspy {
 public:
  // `network` outlives the source; `hit` hears of each accepted result (window thread).
  CP2pspy(std::string keyword, SearchCriteria criteria, SearchNetwork& network,
          std::function<void(const SearchHit&)> hit);
  ~CP2pspy();
  CP2pspy(const CP2pspy&) = delete;
  CP2pspy& operator=(const CP2pspy&) = delete;

  // Window thread: sends the query.
  void Start();
  // Null before Start.
  const std::shared_ptr<SearchHandle>& Handle() const { return handle_; }

 private:
  const std::string keyword_;
  const SearchCriteria criteria_;
  SearchNetwork& network_;
  std::function<void(const SearchHit&)> hit_;
  std::shared_ptr<SearchHandle> handle_;
};

}  // namespace mirelune
