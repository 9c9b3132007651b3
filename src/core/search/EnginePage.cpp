/*
 * Holds the stateless text steps of scraping a search site. The keyword is cut and encoded, then
 * put into a row's path, and that path yields the marker by which the row's own result pages are
 * recognised. Links pulled from a page are sorted by the predicates using that marker, and host
 * and path checks decide what may be requested. The href values are views, so the page text must
 * outlive them.
 */
#include "core/search/EnginePage.h"

#include <algorithm>

namespace mirelune {

std::string EngineKeyword(std::string_view keyword) {
  size_t length = std::min(keyword.size(), kEngineKeywordField - 1);
  // Never end inside a multi-byte sequence: back up over continuation bytes to a lead byte and
  // drop that too when the cut fell after it.
  if (length < keyword.size()) {
    while (length > 0 && (static_cast<unsigned char>(keyword[length]) & 0xC0) == 0x80) --length;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would give a negative index into kHex after the
  // shift. The byte C3 becomes "%C3".
  for (unsigned char c : keyword.substr(0, length)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string FillPathTemplate(std::string_view pathTemplate, std::string_view keyword) {
  const size_t at = pathTemplate.find("%s");
  if (at == std::string_view::npos) return std::string(pathTemplate);
  std::string out(pathTemplate.substr(0, at));
  out += keyword;
  out += pathTemplate.substr(at + 2);
  return out;
}

EngineMarker MarkerOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t query = path.find('?');
  // Without a script name before the "?", a placeholder marker is used that ordinary links will
  // not contain, so follow-up links are not recognised. A "/" after the "?" also ends up here, as
  // in "/a?b=c/d", because the last slash is the one compared.
  if (slash == std::string_view::npos || query == std::string_view::npos || query < slash)
    return {std::string(kNoMarker), "/"};
  return {std::string(path.substr(slash + 1, query - slash - 1)) + "?",
          std::string(path.substr(0, slash + 1))};
}

std::vector<std::string_view> HrefValues(std::string_view page) {
  std::vector<std::string_view> values;
  size_t from = 1;
  while (from < page.size()) {
    const size_t at = page.find("href=", from);
    if (at == std::string_view::npos) break;
    size_t start = at + 5;
    size_t end;
    if (start < page.size() && (page[start] == '"' || page[start] == '\'')) {
      const char quote = page[start];
      ++start;
      end = start + 1 <= page.size() ? page.find(quote, start + 1) : std::string_view::npos;
    } else {
      end = start + 2 <= page.size() ? page.find('>', start + 2) : std::string_view::npos;
    }
    // A value with no end stops the whole scan, as happens when the page was cut off inside a
    // link. An overlong value is merely skipped and the scan goes on behind it.
    if (end == std::string_view::npos) break;
    if (end - start < kEngineMaxHref) values.push_back(page.substr(start, end - start));
    from = end + 1;
  }
  return values;
}

bool IsFileLink(std::string_view value) {
  return value.ends_with(".mp3") || value.ends_with(".zip");
}

// With the marker "list.cgi?", "get.cgi?id=5" passes but "list.cgi?p=2" does not. Absolute links
// fail on their slash.
bool IsDownloadPageLink(std::string_view value, std::string_view marker) {
  return value.find('/') == std::string_view::npos && value.find('?') != std::string_view::npos &&
         !value.starts_with(marker);
}

bool IsFollowUpLink(std::string_view value, std::string_view keyword, std::string_view marker,
                    std::string_view host) {
  // Only two spellings are tried: "Abba" matches "Abba" and "ABBA", but not "abba".
  std::string upper(keyword);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (value.find(keyword) == std::string_view::npos && value.find(upper) == std::string_view::npos)
    return false;
  const size_t at = value.find(marker);
  if (at == std::string_view::npos) return false;
  // A relative link needs no host. Further in, the marker must follow a slash, so that "s.cgi?" is
  // not found inside "news.cgi?".
  if (at == 0) return true;
  return value.find(host) != std::string_view::npos && value[at - 1] == '/';
}

std::string CrudeUnescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // "a%20b%2" gives "a b": the first escape becomes a space and the incomplete one ends the
    // text.
    if (value.size() - i < 3) break;
    out += ' ';
    i += 2;
  }
  return out;
}

bool IsRequestableHost(std::string_view host) {
  if (host.empty() || host.size() >= kEngineHostField) return false;
  std::string_view name = host;
  std::string_view port;
  // Brackets are handled first because the colons inside them do not introduce a port. "[a:b]:80"
  // leaves ":80" as the rest, hence port "80".
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
      if (!ok) return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = {};
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.front() != '[') {
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    // The allowed set leaves out "/", "?", "@" and whitespace, which could shift where the host
    // ends in a request.
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  // An empty port here means that none was given, since a bare trailing colon has already been
  // refused.
  if (port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsRequestablePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Unsigned bytes keep values from 0x80 up acceptable; as signed chars they would be negative and
  // count as control bytes. A space or line break would split the request line.
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace mirelune
