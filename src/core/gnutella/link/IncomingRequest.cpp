/*
 * Sorts the text gathered so far by prefix and substring tests, then pulls the hash or index out
 * of a file request. ClassifyIncoming keeps no state, so it can be run again on the whole text as
 * more arrives. Its tests are case-sensitive, while ReadFileRequest compares against a lower-case
 * copy.
 */
#include "core/gnutella/link/IncomingRequest.h"

#include <cctype>
#include <cstdlib>

#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/wire/HandshakeText.h"

namespace mirelune {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

bool IsGnutella04Request(std::string_view text) { return Contains(text, kGnutella04Request); }

IncomingKind ClassifyIncoming(std::string_view text) {
  if (IsGnutella04Request(text) || (Contains(text, " CONNECT/") && Contains(text, "\r\n\r\n")))
    return IncomingKind::kNode;
  // Has to precede the general "GET /" test, which would take these for page requests.
  if (StartsWith(text, "GET /get/") || StartsWith(text, "GET /uri-res/")) {
    return Contains(text, "\r\n\r\n") ? IncomingKind::kFileRequest : IncomingKind::kWaiting;
  }
  if (StartsWith(text, "GIV ") && Contains(text, "\n\n")) return IncomingKind::kGiv;
  if (StartsWith(text, "GET /") && Contains(text, "\r\n\r\n")) return IncomingKind::kPageRequest;
  return IncomingKind::kWaiting;
}

FileRequest ReadFileRequest(std::string_view text) {
  FileRequest r;
  const std::string lower = ToLower(text);
  const size_t agent = lower.find("user-agent");
  // The search starts at "user-agent", so a file name with "mozilla" ahead of it does not count.
  if (agent != std::string::npos && lower.find("mozilla", agent) != std::string::npos) {
    r.browser = true;
    return r;
  }
  constexpr std::string_view kUrn = "get /uri-res/n2r?urn:sha1:";
  if (StartsWith(lower, kUrn)) {
    const size_t end = lower.find(" http", kUrn.size());
    if (end != std::string::npos) {
      r.sha1 = lower.substr(kUrn.size(), end - kUrn.size());
      for (char& c : r.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return r;
    }
  }
  constexpr std::string_view kGet = "get /get/";
  if (StartsWith(lower, kGet)) {
    // "%ld/": digits, then a slash.
    size_t i = kGet.size();
    size_t digits = i;
    if (digits < lower.size() && (lower[digits] == '-' || lower[digits] == '+')) ++digits;
    size_t end = digits;
    while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end]))) ++end;
    // At least one digit, at most 11 characters with the sign, then a slash: "get /get/12/a" gives
    // 12, "get /get/12" leaves index empty.
    if (end > digits && end - i < 12 && end < lower.size() && lower[end] == '/')
      r.index = std::strtol(lower.c_str() + i, nullptr, 10);
  }
  return r;
}

}  // namespace mirelune
