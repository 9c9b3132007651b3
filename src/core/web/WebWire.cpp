/*
 * Fits the connection's lines into a header block that is already complete. The block is split at
 * its blank line, the additions go in between, and the rest is put back unchanged.
 */
#include "core/web/WebWire.h"

#include <strings.h>

#include <string_view>

namespace mirelune {
namespace {

// Matches without regard to case at the start of a line; the colon in the name keeps longer names
// out.
bool HasLine(std::string_view head, std::string_view name) {
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      return true;
    }
    start = end + 2;
  }
  return false;
}

}  // namespace

std::string WireHeader(const WebResponse& r, bool keepAlive) {
  const std::string_view text = r.header;
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return r.header;  // no header block of ours: as it is
  // Keeps the last line's CR LF, so additions start on their own line.
  const std::string_view head = text.substr(0, end + 2);
  const std::string_view rest = text.substr(end + 4);
  std::string out(head);
  if (r.result == WebResponse::kComplete && !HasLine(head, "Content-Length:")) {
    out += "Content-Length: " + std::to_string(rest.size()) + "\r\n";
  }
  if (!HasLine(head, "Connection:")) {
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  }
  out += "\r\n";
  out += rest;
  return out;
}

}  // namespace mirelune
