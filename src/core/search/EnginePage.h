// The text rules of the search-site scraper, free of any network: the keyword in a path, the
// marker and base of a row, the href values of a page, which of them are file links, download
// pages or further result pages, and the crude unescaping of a file link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

// Field sizes of a site row (terminator included): longer values do not fit.
constexpr size_t kEngineHostField = 64;
constexpr size_t kEnginePathField = 256;
constexpr size_t kEngineKeywordField = 32;
// Result page buffer (with its terminator); download page buffer; follow-up table.
constexpr size_t kEnginePageBuffer = 102400;
constexpr size_t kEnginePageNoLength = 61440;
constexpr size_t kEngineLinkPageBuffer = 10240;
constexpr size_t kEngineFollowUps = 10;
constexpr size_t kEngineFollowUpField = 128;
constexpr size_t kEngineMaxHref = 256;  // values this long or longer are skipped

// The keyword cut to the row's field (at most 31 bytes, never inside a UTF-8 sequence), then
// percent-encoded byte by byte (everything but A-Z a-z 0-9 - . _ ~), ready for a query string.
std::string EngineKeyword(std::string_view keyword);

// The template with its first "%s" replaced by `keyword`; other "%" are kept as written.
std::string FillPathTemplate(std::string_view pathTemplate, std::string_view keyword);

// What identifies a row's own result pages among the links of a page, and the directory that
// relative links are resolved against.
struct EngineMarker {
  std::string marker;  // "sohump3.cgi?" for "/cgi-bin/sohump3.cgi?word=x"
  std::string base;    // "/cgi-bin/"
};
inline constexpr std::string_view kNoMarker = "nononoHahaha";
EngineMarker MarkerOf(std::string_view path);

// Every href value of a page in order: quoted ('...' or "..."), or unquoted up to the next ">".
// The scan starts at the page's second byte and ends at the first value without an end; values
// of kEngineMaxHref bytes or more are left out. The views point into `page`.
std::vector<std::string_view> HrefValues(std::string_view page);

// Ends in ".mp3" or ".zip" (letter case as written).
bool IsFileLink(std::string_view value);
// A mode-1 link to a per-file download page: no "/", a "?", and not the row's own marker first.
bool IsDownloadPageLink(std::string_view value, std::string_view marker);
// A further result page of the row: it carries the keyword (as given or with a-z in capitals)
// and the marker, either at its start or right after a "/" in a link that names the row's host.
bool IsFollowUpLink(std::string_view value, std::string_view keyword, std::string_view marker,
                    std::string_view host);

// Every "%" with the two bytes after it becomes one space; a "%" with fewer than two bytes after
// it ends the text.
std::string CrudeUnescape(std::string_view value);

// Whether a host taken from a row or a page may be asked: a name, an IPv4 address or a bracketed
// IPv6 address with an optional ":port", and nothing that would change what is requested.
bool IsRequestableHost(std::string_view host);
// Whether a path may be asked: it starts with "/" and holds no space or control byte.
bool IsRequestablePath(std::string_view path);

}  // namespace mirelune
