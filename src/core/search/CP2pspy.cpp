/*
 * Keeps one search going on the network from Start until destruction, with the handle as the sign
 * that it was started.
 */
#include "core/search/CP2pspy.h"

#include "core/search/SearchHandle.h"
#include "core/search/SearchNetwork.h"

namespace mirelune {

CP2pspy::CP2pspy(std::string keyword, SearchCriteria criteria, SearchNetwork& network,
                 std::function<void(const SearchHit&)> hit)
    : keyword_(std::move(keyword)),
      criteria_(std::move(criteria)),
      network_(network),
      hit_(std::move(hit)) {}

CP2pspy::~CP2pspy() {
  if (handle_) handle_->Stop();
}

void CP2pspy::Start() {
  // A repeated Start sends no second query while a handle is held.
  if (!handle_) handle_ = network_.StartSearch(keyword_, criteria_, hit_);
}

}  // namespace mirelune
