// One HTTP request as the web server reads it: the request line, the headers it knows and the
// body. Lines end at CR, LF or CR LF; a last piece without a line end is no line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct WebRequest {
  enum class Error {
    kNone,
    kNoMethod,     // the request line has no white space after the method
    kNoPathEnd,    // the path is not followed by white space (a request line of two tokens)
  };
  Error error = Error::kNone;
  std::string method;
  std::string path;         // before any "?", not decoded
  std::string queryString;  // after the first "?"
  std::string version;      // the request line's third word ("HTTP/1.1"); empty when none
  std::string referer;
  std::string userAgent;
  std::optional<std::string> cookie;
  std::optional<std::string> contentType;
  int32_t contentLength = -1;  // -1: none given
  std::optional<std::string> authorization;
  std::optional<std::string> host;
  std::optional<std::string> connection;        // the Connection header's value
  std::optional<std::string> transferEncoding;  // present: the body's end is not known here
  bool lengthConflict = false;  // Content-Length given twice with different values, or unreadable
  std::optional<std::string> body;  // the content-length bytes after the header block (fewer when cut)
};

// The offset just past the empty line that ends the header block, or npos when the text holds no
// empty line yet.
size_t FindHeaderBlockEnd(std::string_view text);

WebRequest ParseWebRequest(std::string_view text);

// Whether the client asks to keep the connection for another request: HTTP/1.1 and later unless
// "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
bool WantsKeepAlive(const WebRequest& request);

}  // namespace mirelune
