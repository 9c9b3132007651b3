// What the Search tab asks of the P2P controller: start a search whose results go to a sink and
// repeat it, the count of connected nodes and the one-second housekeeping tick. Window thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mirelune {

class SearchCriteria;
class SearchHandle;
struct SearchHit;

class SearchNetwork {
 public:
  virtual ~SearchNetwork() = default;
  // The search runs while the handle is held and not stopped; closing it drops its sink.
  virtual std::shared_ptr<SearchHandle> StartSearch(const std::string& text,
                                                    const SearchCriteria& criteria,
                                                    std::function<void(const SearchHit&)> sink) = 0;
  // Sends the query again (a stopped search runs again).
  virtual void SearchMore(SearchHandle& search) = 0;
  virtual int ConnectedNodeCount() const = 0;
  virtual void Tick() = 0;
};

}  // namespace mirelune
