// The Search tab's view of the P2P controller, CGnuDoc.
#pragma once

#include "core/search/SearchNetwork.h"

namespace mirelune {

class CGnuDoc;

class GnuDocSearchNetwork : public SearchNetwork {
 public:
  // `ticks`: Tick() ticks the controller (false when something else, the engine session, does).
  explicit GnuDocSearchNetwork(CGnuDoc& doc, bool ticks = true) : doc_(doc), ticks_(ticks) {}

  void StartSearch(MessageTarget* window, const std::string& text,
                   const SearchCriteria& criteria) override;
  void StopSearch(MessageTarget* window, const std::string& text) override;
  // Sends the query again under the search's GUID.
  void SearchMore(MessageTarget* window, const std::string& text,
                  const SearchCriteria& criteria) override;
  int ConnectedNodeCount() const override;
  void Tick() override;

 private:
  CGnuDoc& doc_;
  bool ticks_;
};

}  // namespace mirelune
