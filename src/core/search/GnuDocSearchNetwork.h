// The Search tab's view of the P2P controller, CGnuDoc.
#pragma once

#include "core/search/SearchNetwork.h"

namespace mirelune {

class CGnuDoc;

class GnuDocSearchNetwork : public SearchNetwork {
 public:
  // `ticks`: Tick() ticks the controller (false when something else, the engine session, does).
  explicit GnuDocSearchNetwork(CGnuDoc& doc, bool ticks = true) : doc_(doc), ticks_(ticks) {}

  std::shared_ptr<SearchHandle> StartSearch(const std::string& text, const SearchCriteria& criteria,
                                            std::function<void(const SearchHit&)> sink) override;
  // Sends the query again under a fresh GUID.
  void SearchMore(SearchHandle& search) override;
  int ConnectedNodeCount() const override;
  void Tick() override;

 private:
  CGnuDoc& doc_;
  bool ticks_;
};

}  // namespace mirelune
