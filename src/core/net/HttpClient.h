// HTTP GET for worker threads over libcurl (agent, headers, time-outs, ranges, body limit, direct
// or through the user's HTTP or SOCKS5 proxy), honouring its Worker's pause and stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/Version.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

struct HttpResponse;

struct HttpRequest {
  std::string url;  // http:// or https://; it and every redirect pass the network boundary
  std::string agent = kProductToken;  // the User-Agent; empty: none is sent
  std::vector<std::string> headers;  // whole lines without CR LF, e.g. "Proxy-Authorization: .."
  bool http10 = false;               // send "HTTP/1.0" requests
  std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
  std::chrono::milliseconds timeout{0};         // the whole transfer; 0: no limit
  std::chrono::milliseconds idleTimeout{0};     // give up after this long without data; 0: never
  // "Range: bytes=rangeStart-[rangeEnd]" when rangeStart > 0 or rangeEnd is set (inclusive).
  uint64_t rangeStart = 0;
  std::optional<uint64_t> rangeEnd;
  // Stop as soon as the response header is in (status and Content-Length only).
  bool headerOnly = false;
  // At most this many body bytes are kept in HttpResponse::body; the transfer ends there.
  size_t bodyLimit = 16u << 20;
  // When set, the body goes here (not into HttpResponse::body); returning false ends the
  // transfer (the response is then marked stopped).
  std::function<bool(std::string_view chunk)> onBody;
  // When set, called once the final response's head is in (status, headers, contentLength),
  // before any of its body; returning false ends the transfer (the response is marked stopped).
  // Lets a caller that writes the body somewhere judge the answer before the first byte.
  std::function<bool(const HttpResponse& head)> onHead;
  int maxRedirects = 5;
  ProxyConfig proxy;  // kNone: direct (the environment's proxy variables are ignored)
};

struct HttpResponse {
  bool ok = false;  // a response came (whatever its status); false: see error
  int status = 0;
  std::optional<uint64_t> contentLength;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response, in order
  std::string body;
  bool truncated = false;  // the body limit was reached
  bool stopped = false;    // the Worker was stopped, or onBody asked to stop
  std::string error;
  std::string url;  // the URL finally fetched (after redirects)

  // The value of the first header of that name (any letter case), or "".
  std::string Header(std::string_view name) const;
};

// One client may serve several requests one after another (connections are reused); use one
// client per thread.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse Get(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirelune
