// The texts an upload answers with: the header in front of the file's bytes, and the short pages
// that refuse a request (busy, already downloading, not found, range not satisfiable). Each page
// comes whole: status line, headers with its Content-Length, and the HTML. A page ends the
// connection and says so ("Connection: close").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirelune {

struct OkHeader {
  bool partial = false;  // a Range was asked: 206
  uint64_t position = 0;
  uint64_t stop = 0;  // one past the last byte sent
  uint64_t size = 0;
  std::string sha1;       // upper case; empty when the file has none
  std::string altLines;   // "Alt-Location: ..." lines, each ending with CR LF
  bool close = false;     // the connection ends with this range: "Connection: close"
};

std::string BuildOkHeader(const OkHeader& header);
// The upload slots are all taken. The URN and alternate locations go out when sha1 is known.
std::string BuildBusyPage(std::string_view sha1, std::string_view altLines);
// This host is fetching a file already (also the answer to a request that cannot be served).
std::string BuildAlreadyDownloadingPage();
// `name` is the requested name as it came; the page shows it escaped.
std::string BuildNotFoundPage(std::string_view name);
// The range starts at or past the end of a file of `size` bytes.
std::string BuildRangeNotSatisfiablePage(uint64_t size);

}  // namespace mirelune
