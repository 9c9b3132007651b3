#include "core/search/SearchHitList.h"

namespace mirelune {

std::string SearchHitList::FormatLine(const SearchHit& hit) {
  std::string line;
  // A web link has no host and port of a peer: its address stands in the host's place.
  const std::string* host = hit.kind == SearchHit::kWebLink ? &hit.location : &hit.peerAddress;
  for (const std::string* field : {&hit.name, &hit.speed, &hit.hash, host, &hit.peerPort}) {
    if (field == &hit.speed) line += std::to_string(hit.sizeKb) + '\t';
    // Names come from the network: no tab or line break may split the line.
    for (char c : *field) line += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    if (field != &hit.peerPort) line += '\t';
  }
  return line;
}

intptr_t SearchHitList::OnMessage(Message& m) {
  if (m.id != MessageId::WM_SEARCH_HIT && m.id != MessageId::WM_ADD_DOWNLOAD) return 0;
  const SearchHit* hit = m.Hit();
  if (hit == nullptr) return 0;
  hits_.push_back(*hit);
  return 1;
}

}  // namespace mirelune
