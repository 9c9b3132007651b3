// The texts the web server answers with: error pages, the date lines and the directory listing.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mirelune {

enum class WebError {
  kBadRequest,           // 400, no white space after the method (or a path that cannot be used)
  kBadRequestTwoTokens,  // 400 whose Server line ends with a space
  kNotImplemented,       // 501
  kUnauthorized,         // 401; needs the realm
  kForbidden,            // 403
  kNotFound,             // 404
  kTooLarge,             // 413, from the listener
  kBadGateway,           // 502, a CGI answer without the blank line after its header
  kGatewayTimeout,       // 504, a CGI child killed at its time limit
  kUnavailable,          // 503, from the listener: too many connections from one address
};

// The complete answer (header and page). `realm` is used by kUnauthorized only.
std::string WebErrorPage(WebError error, std::string_view realm = {});
int WebErrorStatus(WebError error);

// "Tue, 15 Dec 2026 18:04:08 GMT" (UTC).
std::string HttpDate(std::time_t t);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);
// Percent-encodes every byte but letters, digits, "-._~/!$&'()*+,;=:@".
std::string UrlEscape(std::string_view text);

// The listing page of `directory`. `requestPath` uses "/" separators, has no trailing slash and
// is "/" for the root. `hide(entry)` leaves an entry out (the password file, links that leave the
// root); the entry's type is the one the directory read gave, so asking it costs nothing.
std::string DirectoryListingHtml(
    const std::filesystem::path& directory, std::string_view requestPath,
    const std::function<bool(const std::filesystem::directory_entry&)>& hide);

}  // namespace mirelune
