#include "core/search/GnuDocSearchNetwork.h"

#include "core/gnutella/CGnuDoc.h"

namespace mirelune {

void GnuDocSearchNetwork::StartSearch(MessageTarget* window, const std::string& text,
                                      const SearchCriteria& criteria) {
  doc_.StartSearch(window, text, criteria);
}

void GnuDocSearchNetwork::StopSearch(MessageTarget* window, const std::string& text) {
  doc_.StopSearch(window, text);
}

void GnuDocSearchNetwork::SearchMore(MessageTarget* window, const std::string& text,
                                     const SearchCriteria&) {
  doc_.RepeatSearch(window, text);
}

int GnuDocSearchNetwork::ConnectedNodeCount() const { return doc_.ConnectedNodeCount(); }

void GnuDocSearchNetwork::Tick() {
  if (ticks_) doc_.Tick();
}

}  // namespace mirelune
