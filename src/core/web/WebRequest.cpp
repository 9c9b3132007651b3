/*
 * Turns the raw text of an HTTP request into a WebRequest and decides whether its connection may
 * stay open. SplitLines does the cutting for both FindHeaderBlockEnd and ParseWebRequest, so the
 * two agree on where the header block ends. ParseWebRequest copies what it keeps into strings, so
 * the result does not depend on the input buffer. WantsKeepAlive then works from the version and
 * Connection value found there. No state is held between calls; each one scans the text from its
 * start.
 */
#include "core/web/WebRequest.h"

#include <strings.h>

#include <cstdint>
#include <vector>

namespace mirelune {
namespace {

// Cuts the text into lines. Stops after the first empty line when `stopAtEmpty`; `end` is the
// offset just past the last line end consumed.
struct Lines {
  // Views into the text given to SplitLines, valid only as long as that text is.
  std::vector<std::string_view> lines;
  size_t end = 0;
  bool sawEmpty = false;
};

// For "GET / HTTP/1.0\r\n\r\n" the first line ends at offset 16 and the empty one at 18, so the
// result holds one line, end is 18 and sawEmpty is set. The empty line that stops the scan is not
// stored.
Lines SplitLines(std::string_view text, bool stopAtEmpty) {
  Lines out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    std::string_view line = text.substr(start, i - start);
    // Takes CR LF as one line end. Otherwise the LF would count as an empty line and end the
    // header block after the request line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
    out.end = start;
    // An empty line at the very start does not stop the scan; it is stored as the first line, and
    // ParseWebRequest then reports kNoMethod.
    if (line.empty() && stopAtEmpty && !out.lines.empty()) {
      out.sawEmpty = true;
      break;
    }
    out.lines.push_back(line);
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The value after a header name: leading spaces and tabs skipped, to the end of the line.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  // The size check comes first because a view has no terminator to stop strncasecmp. Callers
  // include the colon in the name, so "Hostname: x" is not taken for "Host:".
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  line.remove_prefix(name.size());
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  return line;
}

int32_t ParseLength(std::string_view v) {
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Checked after each digit, so n is at most INT32_MAX before the next multiplication and the
    // 64-bit value cannot overflow. 2147483648 gives -1.
    if (n > INT32_MAX) return -1;  // not a length this server can take
  }
  return negative ? -1 : static_cast<int32_t>(n);
}

}  // namespace

size_t FindHeaderBlockEnd(std::string_view text) {
  const Lines lines = SplitLines(text, true);
  return lines.sawEmpty ? lines.end : std::string_view::npos;
}

WebRequest ParseWebRequest(std::string_view text) {
  WebRequest r;
  const Lines lines = SplitLines(text, true);
  std::string_view requestLine = lines.lines.empty() ? std::string_view() : lines.lines.front();

  size_t m = 0;
  while (m < requestLine.size() && !IsSpace(requestLine[m])) ++m;
  // White space must follow the method, so an empty request line ends here as well. On this and
  // the next error the headers are left unread.
  if (m == requestLine.size()) {
    r.error = WebRequest::Error::kNoMethod;
    return r;
  }
  r.method = std::string(requestLine.substr(0, m));
  size_t p = m;
  while (p < requestLine.size() && IsSpace(requestLine[p])) ++p;
  size_t pe = p;
  while (pe < requestLine.size() && !IsSpace(requestLine[pe])) ++pe;
  // "GET /a" stops here with the method already set, while "GET /a " passes and leaves the version
  // empty.
  if (pe == requestLine.size()) {
    r.error = WebRequest::Error::kNoPathEnd;
    return r;
  }
  std::string_view target = requestLine.substr(p, pe - p);
  // Only the first "?" splits: "/find?a=1?b" gives the path "/find" and the query "a=1?b".
  const size_t q = target.find('?');
  if (q != std::string_view::npos) {
    r.queryString = std::string(target.substr(q + 1));
    target = target.substr(0, q);
  }
  r.path = std::string(target);
  size_t vs = pe;
  while (vs < requestLine.size() && IsSpace(requestLine[vs])) ++vs;
  size_t ve = vs;
  while (ve < requestLine.size() && !IsSpace(requestLine[ve])) ++ve;
  r.version = std::string(requestLine.substr(vs, ve - vs));

  bool sawLength = false;
  for (size_t i = 1; i < lines.lines.size(); ++i) {
    const std::string_view line = lines.lines[i];
    std::optional<std::string_view> v;
    if ((v = HeaderValue(line, "Authorization:"))) {
      r.authorization = std::string(*v);
    } else if ((v = HeaderValue(line, "Content-Length:"))) {
      const int32_t length = ParseLength(*v);
      // sawLength keeps the first header from being compared with the default of -1. Lengths 5 and
      // then 7 set lengthConflict, and nothing later clears it.
      if (length < 0 || (sawLength && length != r.contentLength)) r.lengthConflict = true;
      sawLength = true;
      r.contentLength = length;
    } else if ((v = HeaderValue(line, "Connection:"))) {
      r.connection = std::string(*v);
    } else if ((v = HeaderValue(line, "Transfer-Encoding:"))) {
      r.transferEncoding = std::string(*v);
    } else if ((v = HeaderValue(line, "Content-Type:"))) {
      r.contentType = std::string(*v);
    } else if ((v = HeaderValue(line, "Cookie:"))) {
      r.cookie = std::string(*v);
    } else if ((v = HeaderValue(line, "Host:"))) {
      r.host = std::string(*v);
    } else if ((v = HeaderValue(line, "Referer:"))) {
      r.referer = std::string(*v);
    } else if ((v = HeaderValue(line, "User-Agent:"))) {
      r.userAgent = std::string(*v);
    }
  }

  // Without a Content-Length the body stays unset, while a length of 0 gives an empty string. The
  // test also keeps a negative length out of the cast to size_t.
  if (r.contentLength >= 0 && lines.sawEmpty) {
    std::string_view rest = text.substr(lines.end);
    // substr stops at the end of the text, so a body still incomplete comes out shorter than
    // contentLength; bytes beyond the length are left out.
    r.body = std::string(rest.substr(0, static_cast<size_t>(r.contentLength)));
  }
  return r;
}

bool WantsKeepAlive(const WebRequest& request) {
  bool close = false;
  bool keep = false;
  if (request.connection) {
    std::string_view rest = *request.connection;
    while (!rest.empty()) {
      // The value is a comma-separated list, so "Keep-Alive, Upgrade" counts as keep-alive.
      // Without a comma, npos makes substr take all that is left.
      const size_t comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!token.empty() && IsSpace(token.front())) token.remove_prefix(1);
      while (!token.empty() && IsSpace(token.back())) token.remove_suffix(1);
      if (token.size() == 5 && strncasecmp(token.data(), "close", 5) == 0) close = true;
      if (token.size() == 10 && strncasecmp(token.data(), "keep-alive", 10) == 0) keep = true;
    }
  }
  // "close" wins over "keep-alive" when both are listed, whatever their order.
  if (close) return false;
  const std::string_view version = request.version;
  // Eight characters leave at least three after "HTTP/", so number.front() below has something to
  // read. A request that failed to parse has no version and gets false here.
  if (version.size() < 8 || version.substr(0, 5) != "HTTP/") return false;
  // "HTTP/1.1", "HTTP/2.0": persistent unless told otherwise; "HTTP/1.0" and older only on request.
  const std::string_view number = version.substr(5);
  const bool oneZeroOrOlder = number == "1.0" || number == "0.9";
  return oneZeroOrOlder ? keep : (number.front() >= '1' && number.front() <= '9');
}

}  // namespace mirelune
