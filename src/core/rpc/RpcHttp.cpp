/*
 * Cuts one HTTP request out of a byte buffer, decides whether it may go on, and builds the text of
 * an answer. The functions keep no state between calls: ReadHttpRequest starts from the front of
 * the buffer each time, so a caller passes the growing buffer again while more is needed and drops
 * the consumed bytes once a request is complete. The completed request goes to CheckGate, and its
 * KeepAlive gives the value HttpAnswer takes for the connection header. The whitelist functions
 * stand apart and need only a list and an address.
 */
#include "core/rpc/RpcHttp.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "core/common/Base64.h"

namespace mirelune::rpc {
namespace {

// The cast is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's text and must not outlive it. A carriage return is dropped
// only at the end.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Runs of separators count as one, so " ,a,, b " gives "a" and "b". The entries are views into the
// list.
std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || std::isspace(static_cast<unsigned char>(list[i]))))
      ++i;
    size_t j = i;
    while (j < list.size() && list[j] != ',' && !std::isspace(static_cast<unsigned char>(list[j])))
      ++j;
    // Nothing is left between i and j only when the list ends in separators.
    if (j > i) out.push_back(list.substr(i, j - i));
    i = j;
  }
  return out;
}

// An entry as four parts: -1 for "*", else 0..255; false when malformed.
bool ParseEntry(std::string_view entry, int parts[4]) {
  for (int k = 0; k < 4; ++k) {
    // The first three parts end at a dot and the fourth takes all that remains. In "1.2.3.4.5" the
    // last part is "4.5", where the number stops short of the end, so the entry is refused.
    const size_t dot = k < 3 ? entry.find('.') : entry.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view part = entry.substr(0, dot);
    if (part == "*") {
      parts[k] = -1;
    } else {
      if (part.empty() || part.size() > 3) return false;
      int value = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
      parts[k] = value;
    }
    entry.remove_prefix(k < 3 ? dot + 1 : dot);
  }
  return entry.empty();
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 503:
      return "Service Unavailable";
    default:
      // Any other status still gets a phrase, so the status line keeps its form.
      return "Error";
  }
}

}  // namespace

// The map's keys are in lower case, so a name in another case is not found. The pointer is good
// only while the request and this entry exist.
const std::string* IncomingRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? nullptr : &it->second;
}

// Without a Connection header HTTP/1.0 closes and other versions stay open. The whole value is
// compared, not a list of tokens.
bool IncomingRequest::KeepAlive() const {
  const std::string* connection = Header("connection");
  const std::string value = connection != nullptr ? Lower(*connection) : "";
  if (version == "HTTP/1.0") return value == "keep-alive";
  return value != "close";
}

// The state stays kNeedMore until something settles it, so the plain early returns mean "call
// again with more bytes".
HttpRead ReadHttpRequest(std::string_view buffer, size_t maxBytes) {
  HttpRead out;
  size_t headEnd = buffer.find("\r\n\r\n");
  size_t bodyStart = headEnd == std::string_view::npos ? headEnd : headEnd + 4;
  if (headEnd == std::string_view::npos) {
    // Heads with bare line feeds are accepted as well; their blank line takes 2 bytes where the
    // usual one takes 4.
    headEnd = buffer.find("\n\n");
    bodyStart = headEnd == std::string_view::npos ? headEnd : headEnd + 2;
  }
  if (headEnd == std::string_view::npos) {
    // Without this a client that never ends its head could make the buffer grow without limit.
    if (buffer.size() > maxBytes) out.state = HttpRead::State::kTooLarge;
    return out;
  }
  // This also keeps maxBytes - bodyStart below from wrapping around, as both are unsigned.
  if (bodyStart > maxBytes) {
    out.state = HttpRead::State::kTooLarge;
    return out;
  }
  IncomingRequest& req = out.request;
  std::string_view head = buffer.substr(0, headEnd);
  bool first = true;
  bool haveLength = false;
  size_t length = 0;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // The last line has no line feed within head; emptying head there ends the loop.
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (a == std::string_view::npos || b == std::string_view::npos || a == 0) {
        out.state = HttpRead::State::kBad;
        return out;
      }
      req.method = std::string(line.substr(0, a));
      // In "POST /transmission/rpc?x=1 HTTP/1.1" the spaces are at 4 and 26, which gives 21
      // characters, and cutting at "?" leaves the 17 that CheckGate compares.
      std::string_view target = line.substr(a + 1, b - a - 1);
      target = target.substr(0, target.find('?'));
      req.target = std::string(target);
      req.version = std::string(line.substr(b + 1));
      if (!req.version.starts_with("HTTP/")) {
        out.state = HttpRead::State::kBad;
        return out;
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      out.state = HttpRead::State::kBad;
      return out;
    }
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value(Trim(line.substr(colon + 1)));
    if (name == "content-length") {
      size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number that fits size_t; a sign, a trailing character or an
      // overflow is refused. A repeated header passes only with the same number, because the
      // length decides where the next request begins.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          (haveLength && n != length)) {
        out.state = HttpRead::State::kBad;
        return out;
      }
      haveLength = true;
      length = n;
    } else if (name == "transfer-encoding") {
      // Chunks are not decoded here, so the end of such a body would be unknown.
      out.state = HttpRead::State::kBad;
      return out;
    }
    // When a header is repeated, the last value stays.
    req.headers[name] = value;
  }
  // The buffer began with the blank line, so there was no request line.
  if (first) {
    out.state = HttpRead::State::kBad;
    return out;
  }
  // Subtracting avoids the overflow that bodyStart + length could have. With maxBytes 1000 and a
  // body starting at 200, a length of 800 passes and 801 does not.
  if (length > maxBytes - bodyStart) {
    out.state = HttpRead::State::kTooLarge;
    return out;
  }
  if (buffer.size() - bodyStart < length) return out;
  req.body = std::string(buffer.substr(bodyStart, length));
  // Bytes after this point belong to the next request.
  out.consumed = bodyStart + length;
  out.state = HttpRead::State::kComplete;
  return out;
}

// Hashing brings both sides to 32 bytes, so the comparison runs over equal lengths whatever was
// given, and CRYPTO_memcmp does not stop at the first difference.
bool SecretsEqual(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

// The method is tested last, so a GET without a session id gets 409 and not 405.
int CheckGate(const IncomingRequest& request, const GateConfig& config) {
  if (request.target != kRpcPath && request.target != "/transmission/rpc/") return 404;
  if (!config.username.empty()) {
    const std::string* auth = request.Header("authorization");
    // The scheme may be in any letter case. A match also proves that at least 6 characters are
    // there, which the substr(6) below needs.
    if (auth == nullptr || Lower(auth->substr(0, 6)) != "basic ") return 401;
    const std::string given = Base64DecodeSkipping(std::string_view(*auth).substr(6), 1024);
    // Both compares always run, so the time does not tell which half was wrong.
    const bool ok = SecretsEqual(given, config.username + ":" + config.password);
    if (!ok) return 401;
  }
  const std::string* id = request.Header(Lower(kSessionHeader));
  if (id == nullptr || !SecretsEqual(*id, config.sessionId)) return 409;
  if (request.method != "POST") return 405;
  return 0;
}

// An empty list is valid, as no entry can fail.
bool WhitelistValid(std::string_view whitelist) {
  for (std::string_view entry : Entries(whitelist)) {
    int parts[4];
    if (!ParseEntry(entry, parts)) return false;
  }
  return true;
}

bool AddressAllowed(std::string_view whitelist, uint32_t address) {
  for (std::string_view entry : Entries(whitelist)) {
    int parts[4];
    if (!ParseEntry(entry, parts)) continue;
    bool match = true;
    for (int k = 0; k < 4 && match; ++k) {
      const int octet = static_cast<int>((address >> (24 - 8 * k)) & 0xff);
      match = parts[k] < 0 || parts[k] == octet;
    }
    if (match) return true;
  }
  return false;
}

std::string HttpAnswer(int status, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Server: Mirelune\r\n";
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  // These are put in as they are, so each line must bring its own line end or it would run into
  // Content-Length.
  out += extraHeaders;
  // Sent for an empty body too, since on a connection kept open it tells the client where the
  // answer ends.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace mirelune::rpc
