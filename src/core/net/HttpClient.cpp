/*
 * Fetches a URL with one libcurl easy handle, following redirects itself so that each hop's URL
 * passes the boundary check before it is requested. Get sets the handle up anew for each hop and
 * runs it; libcurl then calls back into OnHeader, OnBody and OnProgress, which share a Transfer on
 * Get's stack, and into OnOpenSocket. The first three can end a transfer early by setting a flag
 * in Transfer and returning a failure value, and Get reads those flags along with the curl result
 * to tell a wanted end from an error.
 */
#include "core/net/HttpClient.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cctype>
#include <mutex>

#include "core/common/Trace.h"
#include "core/common/Worker.h"
#include "core/net/NetBoundary.h"

namespace mirelune {
namespace {

std::once_flag g_curlInit;

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Accepts plain digits only, so a sign or a list such as "5, 5" gives nullopt. The cap of 19
// digits rules out overflow, as nineteen nines still fit in 64 bits.
std::optional<uint64_t> ParseLength(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  Worker* worker = nullptr;
  bool redirectsLeft = false;
  bool following = false;    // the header named a redirect we follow
  bool headerAbort = false;  // ended after the header on purpose
  bool limitHit = false;
  bool stopRequested = false;
};

// Called by libcurl once per header line, the closing blank line included. Returning anything but
// n makes the transfer fail with CURLE_WRITE_ERROR, so each deliberate stop below sets its flag
// before returning 0.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  HttpResponse& r = *t->response;
  // A status line starts a new response, so the headers of an interim answer before it are
  // dropped. In "HTTP/1.1 200 OK" the space is at 8 and the code is the three characters from 9; a
  // malformed code leaves 0, and Get then asks libcurl.
  if (line.starts_with("HTTP/")) {
    r.headers.clear();
    r.status = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      if (code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
          std::isdigit(static_cast<unsigned char>(code[1])) &&
          std::isdigit(static_cast<unsigned char>(code[2])))
        r.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
    return n;
  }
  if (Trim(line).empty()) {
    if (r.status >= 100 && r.status < 200) return n;  // an interim answer; the real one follows
    // Tested before onHead, so the caller never judges a redirect that will be followed. One
    // without a Location, or past the hop limit, is treated as an ordinary answer.
    if (IsRedirect(r.status) && t->redirectsLeft && !r.Header("Location").empty()) {
      t->following = true;
      return 0;  // the redirect's body is of no interest
    }
    if (t->request->onHead) {
      // Get fills contentLength only after the transfer, too late for onHead, so it is parsed here
      // as well.
      r.contentLength = ParseLength(r.Header("Content-Length"));
      if (!t->request->onHead(r)) {
        t->stopRequested = true;
        return 0;
      }
    }
    if (t->request->headerOnly) {
      t->headerAbort = true;
      return 0;
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    r.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                           std::string(Trim(line.substr(colon + 1))));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // With onBody set, bodyLimit does not apply and the response's body stays empty.
  if (t->request->onBody) {
    if (t->request->onBody(std::string_view(data, n))) return n;
    t->stopRequested = true;
    return 0;
  }
  std::string& body = t->response->body;
  const size_t limit = t->request->bodyLimit;
  // With a limit of 10 and 8 bytes held, a 5-byte chunk finds room for 2: those are kept and the
  // transfer ends. A body of exactly 10 bytes is not marked truncated, since n then equals room.
  const size_t room = body.size() < limit ? limit - body.size() : 0;
  if (n > room) {
    body.append(data, room);
    t->response->truncated = true;
    t->limitHit = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // PausePoint waits while the worker is paused: the transfer stands still meanwhile.
  if (t->worker != nullptr && !t->worker->PausePoint()) {
    t->stopRequested = true;
    // A nonzero return makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

// Every address libcurl connects to (server or proxy, after any lookup) passes the boundary.
curl_socket_t OnOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  NetVerdict verdict = CheckAddress(&address->addr);
  if (!verdict.allowed) {
    Trace("HTTP connect refused: %s", verdict.error.c_str());
    // libcurl takes this as a failed connect. The reason goes only to the trace; the caller sees
    // libcurl's own error text.
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Setting the location on a handle that already holds the base makes libcurl resolve it as a
// relative reference: base path /a/b with "c" gives /a/c, while an absolute URL replaces the base.
// Returns "" on failure, which Get reports as a bad redirect.
std::string Resolve(const std::string& base, const std::string& location) {
  std::string result;
  CURLU* u = curl_url();
  if (u == nullptr) return result;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
    result = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return result;
}

bool IsHttpUrl(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string_view scheme(url.data(), sep);
  return SameText(scheme, "http") || SameText(scheme, "https");
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameText(key, name)) return value;
  }
  return {};
}

struct HttpClient::Impl {
  CURL* easy = nullptr;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  // The global set-up is shared by the whole process, so call_once covers clients created on
  // several threads.
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->easy = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (impl_->easy != nullptr) curl_easy_cleanup(impl_->easy);
}

HttpResponse HttpClient::Get(const HttpRequest& request) {
  HttpResponse r;
  CURL* easy = impl_->easy;
  if (easy == nullptr) {
    r.error = "the HTTP library could not be started";
    return r;
  }
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    // Each hop starts from an empty response, so nothing of a followed redirect reaches the
    // caller.
    r = HttpResponse{};
    r.url = url;
    if (!IsHttpUrl(url)) {
      r.error = "not an http or https URL";
      return r;
    }
    NetVerdict verdict = CheckUrl(url);
    if (!verdict.allowed) {
      r.error = verdict.error;
      return r;
    }
    if (request.proxy.kind != ProxyKind::kNone) {
      verdict = CheckHost(request.proxy.host);
      if (!verdict.allowed) {
        r.error = verdict.error;
        return r;
      }
    }

    Transfer t;
    t.request = &request;
    t.response = &r;
    t.worker = Worker::Current();
    // With maxRedirects 5, hops 0 to 4 may be followed; a redirect answered to hop 5 is returned
    // as the final response.
    t.redirectsLeft = hop < request.maxRedirects;

    // Drops the options of the previous hop or request but keeps open connections, which is what
    // allows their reuse.
    curl_easy_reset(easy);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // If libcurl followed redirects by itself, the next URL would skip the checks at the top of
    // this loop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (!request.agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.agent.c_str());
    if (request.http10) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers) {
      // A header line with a line break would smuggle further headers in.
      if (h.find_first_of("\r\n") != std::string::npos) continue;
      headers = curl_slist_append(headers, h.c_str());
    }
    if (headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.connectTimeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connectTimeout.count()));
    if (request.timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.idleTimeout.count() > 0) {
      // libcurl takes whole seconds, so this rounds up: 1500 ms becomes 2, and 1 ms becomes 1
      // rather than 0, which would switch the check off.
      long seconds = static_cast<long>((request.idleTimeout.count() + 999) / 1000);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    std::string range;
    if (request.rangeStart > 0 || request.rangeEnd) {
      // A start of 500 alone gives "500-", meaning to the end; an end of 99 alone gives "0-99".
      range = std::to_string(request.rangeStart) + "-";
      if (request.rangeEnd) range += std::to_string(*request.rangeEnd);
      curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    if (request.proxy.kind == ProxyKind::kNone) {
      // An empty string turns proxies off; leaving the option unset would let libcurl consult the
      // environment.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else {
      curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.host.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(request.proxy.port));
      curl_easy_setopt(easy, CURLOPT_PROXYTYPE,
                       request.proxy.kind == ProxyKind::kHttp
                           ? static_cast<long>(CURLPROXY_HTTP)
                           : static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME));
      // Keeps the proxy's reply to CONNECT away from OnHeader, which would take its blank line for
      // the end of the real response's head.
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      if (request.proxy.authenticate) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, request.proxy.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, request.proxy.password.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      }
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(easy);
    // The handle holds only a pointer to the list, so it is detached before the list is freed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, "");

    // Checked before rc, because OnHeader's early return has left a write error there.
    if (t.following) {
      std::string next = Resolve(url, r.Header("Location"));
      if (next.empty()) {
        r.error = "bad redirect";
        return r;
      }
      url = next;
      continue;
    }
    if (r.status == 0) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      r.status = static_cast<int>(code);
    }
    r.contentLength = ParseLength(r.Header("Content-Length"));
    // A stop also shows up as a curl error, so it is handled first; ok still tells whether a
    // status had arrived.
    if (t.stopRequested) {
      r.stopped = true;
      r.ok = r.status != 0;
      r.error = "stopped";
      return r;
    }
    // A write error counts as success when a callback caused it on purpose, at the body limit or
    // after the head.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (t.limitHit || t.headerAbort))) {
      r.ok = true;
      return r;
    }
    r.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return r;
  }
}

}  // namespace mirelune
