// A search site's result page as any site may send it, with the row's path, keyword and host
// taken from the front of the input (three pieces, each a length byte and its bytes; the rest is
// the page). The href values lie inside the page in order, are shorter than 256 bytes, and a
// page cut short yields a leading part of the whole page's values; the marker and base fit the
// path; the unescaped and encoded texts keep their shapes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/search/EnginePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  fuzz::InputBytes in(data, size);
  const std::string path(in.Piece());
  const std::string keyword(in.Piece());
  const std::string host(in.Piece());
  const std::string page(in.Rest());

  const std::vector<std::string_view> values = HrefValues(page);
  const char* next = page.data();
  for (std::string_view v : values) {
    FUZZ_CHECK(v.data() >= next && v.data() + v.size() <= page.data() + page.size());
    FUZZ_CHECK(v.size() < kEngineMaxHref);
    next = v.data() + v.size();
  }
  const std::string_view cut = std::string_view(page).substr(0, page.size() / 2);
  const std::vector<std::string_view> head = HrefValues(cut);
  FUZZ_CHECK(head.size() <= values.size());
  for (size_t i = 0; i < head.size(); ++i) {
    FUZZ_CHECK(head[i].data() - cut.data() == values[i].data() - page.data());
    FUZZ_CHECK(head[i] == values[i]);
  }

  const EngineMarker m = MarkerOf(path);
  FUZZ_CHECK(!m.base.empty() && m.base.back() == '/');
  if (m.marker == kNoMarker) {
    FUZZ_CHECK(m.base == "/");
  } else {
    FUZZ_CHECK(m.marker.back() == '?' && m.marker.find('/') == std::string::npos);
    FUZZ_CHECK(path.starts_with(m.base + m.marker));
  }
  const std::string encoded = EngineKeyword(keyword);
  for (std::string_view v : values) {
    if (IsFileLink(v) || IsDownloadPageLink(v, m.marker)) continue;
    if (IsFollowUpLink(v, encoded, m.marker, host))
      FUZZ_CHECK(v.find(m.marker) != std::string_view::npos);
    const std::string plain = CrudeUnescape(v);
    FUZZ_CHECK(plain.size() <= v.size() && plain.find('%') == std::string::npos);
  }

  // The encoded keyword decodes to at most 31 leading bytes of the keyword.
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c != '%') {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                              c == '~';
      FUZZ_CHECK(unreserved);
      decoded += c;
      continue;
    }
    FUZZ_CHECK(i + 2 < encoded.size());
    decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  FUZZ_CHECK(decoded.size() < kEngineKeywordField && keyword.starts_with(decoded));
  return 0;
}
