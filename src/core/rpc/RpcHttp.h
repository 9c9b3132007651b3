// The HTTP side of the remote control: one request read from the bytes a connection has sent,
// the checks every request passes before its body is looked at (path, method, login, session
// id) and the whitelist of client addresses. No sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mirelune::rpc {

constexpr std::string_view kRpcPath = "/transmission/rpc";
constexpr std::string_view kSessionHeader = "X-Transmission-Session-Id";

struct IncomingRequest {
  std::string method;
  std::string target;                          // the path, before any "?"
  std::string version;                         // "HTTP/1.1"
  std::map<std::string, std::string> headers;  // names in lower case, values trimmed
  std::string body;
  const std::string* Header(const std::string& lowerName) const;
  bool KeepAlive() const;
};

struct HttpRead {
  enum class State { kNeedMore, kComplete, kBad, kTooLarge };
  State state = State::kNeedMore;
  IncomingRequest request;  // set when kComplete
  size_t consumed = 0;      // bytes of the buffer the request took (kComplete)
};

// Reads the first request of `buffer`. A request whose header block and body together pass
// `maxBytes` is kTooLarge as soon as that is known (a Content-Length that says so is enough);
// chunked bodies, conflicting or unreadable lengths and header lines without a colon are kBad.
HttpRead ReadHttpRequest(std::string_view buffer, size_t maxBytes);

struct GateConfig {
  std::string username;  // empty: no login asked
  std::string password;
  std::string sessionId;
};

// What a request gets before its method runs: 0 when it passes, else the status to answer with
// (404 another path, 405 not POST, 401 a missing or wrong login, 409 a missing or stale
// session id). The login is checked before the session id, so the id is told only to clients
// that may use it.
int CheckGate(const IncomingRequest& request, const GateConfig& config);

// Compares secrets in a time that does not depend on where they differ nor on their lengths.
bool SecretsEqual(std::string_view a, std::string_view b);

// Whether a client address (IPv4, host order) is on the list: entries separated by commas or
// white space, each a dotted address whose parts may be "*" ("192.168.1.*"). An empty list
// allows no one; malformed entries allow no one.
bool AddressAllowed(std::string_view whitelist, uint32_t address);
// Whether every entry of the list is well formed (for settings given by a user).
bool WhitelistValid(std::string_view whitelist);

// A whole answer: status line, the headers given (each "Name: value"), Content-Length, the
// connection's fate and the body.
std::string HttpAnswer(int status, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders, bool keepAlive);

}  // namespace mirelune::rpc
