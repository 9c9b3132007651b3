// The Search tab's view of the P2P controller, CGnuDoc.
#pragma once

#include "core/search/SearchNetwork.h"

namespace mirelune {

class CGnuDoc;

class GnuDocSearchNetwork : public SearchNetwork {
 public:
  explicit GnuDocSearchNetwork(CGnuDoc& doc) : doc_(doc) {}

  std::shared_ptr<SearchHandle> StartSearch(const std::string& text, const SearchCriteria& criteria,
                                            std::function<void(const SearchHit&)> sink) override;
  // Sends the query again under a fresh GUID.
  void SearchMore(SearchHandle& search) override;
  int ConnectedNodeCount() const override;
  void Tick() override;

 private:
  CGnuDoc& doc_;
};

}  // namespace mirelune
