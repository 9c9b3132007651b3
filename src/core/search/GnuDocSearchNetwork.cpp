/*
 * Passes search calls straight on to doc_, which does the work and holds the searches.
 */
#include "core/search/GnuDocSearchNetwork.h"

#include "core/gnutella/CGnuDoc.h"
#include "core/search/SearchHandle.h"

namespace mirelune {

std::shared_ptr<SearchHandle> GnuDocSearchNetwork::StartSearch(
    const std::string& text, const SearchCriteria& criteria,
    std::function<void(const SearchHit&)> sink) {
  return doc_.StartSearch(text, criteria, std::move(sink));
}

// Repeats the search given instead of starting another.
void GnuDocSearchNetwork::SearchMore(SearchHandle& search) { doc_.RepeatSearch(search); }

int GnuDocSearchNetwork::ConnectedNodeCount() const { return doc_.ConnectedNodeCount(); }

void GnuDocSearchNetwork::Tick() {
  // With ticks_ false, calls to Tick have no effect on doc_.
  if (ticks_) doc_.Tick();
}

}  // namespace mirelune
