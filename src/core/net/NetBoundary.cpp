/*
 * Decides whether an address, host name or URL may be used and picks the local addresses sockets
 * bind to. CheckUrl cuts out the host and hands it to CheckHost, which sends IPv4 literals to
 * CheckAddress and IPv6 literals to CheckIpv6; names are judged by their spelling. Malformed input
 * is refused in either mode, while the loopback rule depends on LoopbackOnly at the moment of the
 * call. Two atomics are the shared state: the test override and the process's bind address.
 */
#include "core/net/NetBoundary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mirelune {
namespace {

// -1: read the environment; 0 or 1: a test's override.
std::atomic<int> g_loopbackOverride{-1};
// Network byte order; 0: none given.
std::atomic<uint32_t> g_processBind{0};

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxEchoed = 200;

NetVerdict Allowed() { return NetVerdict{true, {}}; }

// Outside input goes into error texts only printable and bounded.
std::string Printable(std::string_view text) {
  // The byte is compared unsigned because where char is signed, bytes from 0x80 up would be
  // negative and turn into '?'. Only the first 200 bytes are kept, with "..." marking the cut.
  std::string out;
  for (char c : text.substr(0, kMaxEchoed)) {
    auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (text.size() > kMaxEchoed) out += "...";
  return out;
}

NetVerdict Refused(std::string_view what) {
  return NetVerdict{false, "network access to " + Printable(what) +
                               " refused: MIRELUNE_LOOPBACK_ONLY=1 allows only 127.0.0.0/8"};
}

NetVerdict Malformed(const char* kind, std::string_view text) {
  return NetVerdict{false, std::string(kind) + ": \"" + Printable(text) + "\""};
}

std::string Ipv4Text(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

NetVerdict CheckIpv6(const in6_addr& a) {
  if (!LoopbackOnly() || IN6_IS_ADDR_LOOPBACK(&a)) return Allowed();
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    uint32_t v4;
    std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
    return CheckAddress(v4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return Refused(text);
}

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Letters, digits, '-' and '_' in dot-separated labels of 1..63, at most 253 in all; one
// trailing dot (the root) is allowed.
bool IsHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxHostName) return false;
  // Counts the characters of the current label. A 64th character fails the limit, and a dot with
  // the count at 0 means an empty label, as in "a..b".
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (IsLabelChar(c) && ++label <= kMaxLabel) {
      continue;
    } else {
      return false;
    }
  }
  // After one trailing dot was stripped, a count of 0 here means the name still ends in a dot:
  // "a.." is refused.
  return label > 0;
}

bool IsLocalhost(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.size() != 9) return false;
  // Letters are lowered by hand, so the result does not depend on the locale; the size check above
  // keeps the index inside the literal. "LocalHost." passes too.
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "localhost"[i]) return false;
  }
  return true;
}

bool IsSchemeChar(char c) { return IsLabelChar(c) && c != '_'; }

}  // namespace

bool LoopbackOnly() {
  int forced = g_loopbackOverride.load();
  if (forced >= 0) return forced == 1;
  const char* value = std::getenv("MIRELUNE_LOOPBACK_ONLY");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void SetLoopbackOnlyForTest(std::optional<bool> loopbackOnly) {
  g_loopbackOverride.store(loopbackOnly ? (*loopbackOnly ? 1 : 0) : -1);
}

NetVerdict CheckAddress(uint32_t ipv4NetworkOrder) {
  if (!LoopbackOnly() || (ntohl(ipv4NetworkOrder) >> 24) == 127) return Allowed();
  return Refused(Ipv4Text(ipv4NetworkOrder));
}

NetVerdict CheckAddress(const sockaddr* sa) {
  if (sa == nullptr) return NetVerdict{false, "no network address given"};
  switch (sa->sa_family) {
    case AF_INET: {
      // Copied rather than cast, so alignment does not matter; sa must point to a whole structure
      // of its family.
      sockaddr_in in{};
      std::memcpy(&in, sa, sizeof in);
      return CheckAddress(in.sin_addr.s_addr);
    }
    case AF_INET6: {
      sockaddr_in6 in6{};
      std::memcpy(&in6, sa, sizeof in6);
      return CheckIpv6(in6.sin6_addr);
    }
    case AF_UNIX:
      return Allowed();
    default:
      if (!LoopbackOnly()) return Allowed();
      return Refused("an address of family " + std::to_string(sa->sa_family));
  }
}

NetVerdict CheckHost(std::string_view host) {
  if (host.empty()) return NetVerdict{false, "empty host name"};
  // The extra character leaves room for a trailing dot, which IsHostName strips before applying
  // the 253 limit.
  if (host.size() > kMaxHostName + 1) return Malformed("bad host name", host);
  std::string text(host);
  if (text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return Malformed("bad host name", host);
    text = text.substr(1, text.size() - 2);
  }
  in6_addr a6{};
  // A colon cannot occur in a host name or an IPv4 literal, so the text must be IPv6, with or
  // without brackets.
  if (text.find(':') != std::string::npos) {
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return Malformed("bad host name", host);
    return CheckIpv6(a6);
  }
  if (text.size() != host.size()) return Malformed("bad host name", host);  // "[name]"
  in_addr a4{};
  // inet_pton takes only the full four-part form. "127.1" therefore falls through as a host name
  // and is refused when loopback-only.
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return CheckAddress(a4.s_addr);
  if (!IsHostName(text)) return Malformed("bad host name", host);
  // Names are never looked up to decide: a name other than localhost could resolve anywhere.
  if (!LoopbackOnly() || IsLocalhost(text)) return Allowed();
  return Refused(text);
}

NetVerdict CheckUrl(std::string_view url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return Malformed("bad URL", url);
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return Malformed("bad URL", url);
  std::string_view scheme = url.substr(0, sep);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
    return Malformed("bad URL", url);
  // Only the form of the scheme is checked, so any well-formed one passes.
  for (char c : scheme) {
    if (!IsSchemeChar(c) && c != '+' && c != '.') return Malformed("bad URL", url);
  }

  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Some parsers take "\" for "/": an authority with one is read differently by different
  // clients, so it is refused rather than guessed.
  if (authority.find('\\') != std::string_view::npos) return Malformed("bad URL", url);
  size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);

  std::string_view host = hostPort;
  std::string_view port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    // The brackets stay part of host, since CheckHost expects them; only nothing or ":port" may
    // follow.
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return Malformed("bad URL", url);
    host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Malformed("bad URL", url);
      port = after.substr(1);
    }
  } else if (size_t colon = hostPort.find(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.empty()) return Malformed("bad URL", url);
  if (port.size() > 5) return Malformed("bad URL", url);
  long portValue = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return Malformed("bad URL", url);
    portValue = portValue * 10 + (c - '0');
  }
  if (portValue > 65535) return Malformed("bad URL", url);

  NetVerdict verdict = CheckHost(host);
  // Relies on the exact prefix CheckHost gives Malformed; change both together. A loopback refusal
  // keeps its own text, which names just the host.
  if (!verdict.allowed && verdict.error.rfind("bad host name", 0) == 0)
    return Malformed("bad URL", url);
  return verdict;
}

uint32_t BroadcastAddress() { return htonl(LoopbackOnly() ? 0x7FFFFFFFu : 0xFFFFFFFFu); }

uint32_t DefaultBindAddress() {
  if (const uint32_t bound = g_processBind.load(); bound != 0) return bound;
  return htonl(LoopbackOnly() ? INADDR_LOOPBACK : INADDR_ANY);
}

void SetProcessBindAddress(uint32_t ipv4NetworkOrder) { g_processBind = ipv4NetworkOrder; }

uint32_t ProcessBindAddress() { return g_processBind.load(); }

uint32_t LocalOnlyBindAddress() {
  const uint32_t bound = g_processBind.load();
  // With no address set, bound is 0, its first octet is not 127, and the fallback applies.
  return (ntohl(bound) >> 24) == 127 ? bound : htonl(INADDR_LOOPBACK);
}

bool BindOutgoing(int fd) {
  const uint32_t bound = g_processBind.load();
  if (bound == 0) return true;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // The port stays 0 from the zeroed structure, which lets the kernel choose one.
  in.sin_addr.s_addr = bound;
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool IsAddressOfThisComputer(uint32_t ipv4NetworkOrder) {
  // Probes by binding a throwaway socket to port 0, so a port already in use cannot spoil the
  // answer. Failure to create the socket also gives false.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = ipv4NetworkOrder;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return bound;
}

}  // namespace mirelune
