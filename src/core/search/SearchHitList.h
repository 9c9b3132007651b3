// A message target that keeps a copy of every record it receives by WM_SEARCH_HIT or
// WM_ADD_DOWNLOAD: the result window of a headless search, and the keeper of rows handed over
// while no Transfers list takes them.
#pragma once

#include <string>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/search/SearchHit.h"

namespace mirelune {

class SearchHitList : public MessageTarget {
 public:
  using MessageTarget::MessageTarget;

  // Window thread only.
  const std::vector<SearchHit>& Hits() const { return hits_; }
  void Clear() { hits_.clear(); }

  // One line of a result: name, size in KB, speed, hash, host and port, tab-separated.
  static std::string FormatLine(const SearchHit& hit);

 protected:
  intptr_t OnMessage(Message& m) override;

 private:
  std::vector<SearchHit> hits_;
};

}  // namespace mirelune
