// A search as the search bar issues it: keyword, media type and the six source flags (four
// reserved, the web source, the Gnutella source).
#pragma once

#include <array>
#include <string>

namespace mirelune {

struct SearchRequest {
  enum Flag { kWebFlag = 4, kGnutellaFlag = 5, kFlagCount = 6 };

  std::string keyword;
  int mediaType = 1;
  std::array<bool, kFlagCount> flags{};

  bool Web() const { return flags[kWebFlag]; }
  bool Gnutella() const { return flags[kGnutellaFlag]; }
  // What Start Search issues: the Gnutella source only.
  static SearchRequest Gnutella(std::string keyword, int mediaType) {
    SearchRequest r;
    r.keyword = std::move(keyword);
    r.mediaType = mediaType;
    r.flags[kGnutellaFlag] = true;
    return r;
  }
};

}  // namespace mirelune
