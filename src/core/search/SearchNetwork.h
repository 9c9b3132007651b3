// What the Search tab asks of the P2P controller: start, stop and repeat a search for a result
// window, the count of connected nodes and the one-second housekeeping tick. Window thread only.
#pragma once

#include <string>

namespace mirelune {

class MessageTarget;
class SearchCriteria;

class SearchNetwork {
 public:
  virtual ~SearchNetwork() = default;
  virtual void StartSearch(MessageTarget* window, const std::string& text,
                           const SearchCriteria& criteria) = 0;
  virtual void StopSearch(MessageTarget* window, const std::string& text) = 0;
  virtual void SearchMore(MessageTarget* window, const std::string& text,
                          const SearchCriteria& criteria) = 0;
  virtual int ConnectedNodeCount() const = 0;
  virtual void Tick() = 0;
};

}  // namespace mirelune
