// The one place that decides whether an address, host name or URL may be used. With
// MIRELUNE_LOOPBACK_ONLY=1 only the loopback network (127.0.0.0/8, and ::1) may be reached.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct NetVerdict {
  bool allowed = false;
  std::string error;  // why it was refused; empty when allowed
};

// True when MIRELUNE_LOOPBACK_ONLY is set to anything but "" or "0" (read on every call), unless
// a test has overridden it.
bool LoopbackOnly();
// Overrides the environment for tests; nullopt goes back to reading it.
void SetLoopbackOnlyForTest(std::optional<bool> loopbackOnly);

NetVerdict CheckAddress(uint32_t ipv4NetworkOrder);
// AF_INET and AF_INET6 are checked; AF_UNIX always passes; other families pass only when not
// loopback-only. A null address is refused.
NetVerdict CheckAddress(const sockaddr* sa);
// A dotted IPv4 literal, a bracketed IPv6 literal or a host name. When loopback-only, only
// 127/8 literals, ::1 and "localhost" pass: no lookup is made to decide. A malformed name is
// refused in either mode.
NetVerdict CheckHost(std::string_view host);
// scheme://[user[:password]@]host[:port][/path][?query][#fragment]. A malformed URL is refused
// in either mode.
NetVerdict CheckUrl(std::string_view url);

// Network byte order: 255.255.255.255, or 127.255.255.255 when loopback-only.
uint32_t BroadcastAddress();
// Network byte order: where sockets bind when no address is named: the process's bind address
// when one was set, else INADDR_ANY, or 127.0.0.1 when loopback-only, so nothing outside the
// host can connect either.
uint32_t DefaultBindAddress();
// The one address every socket of this process listens and sends on (the node's --bind): set
// once at start, before any socket is opened; 0 (the default) for none.
void SetProcessBindAddress(uint32_t ipv4NetworkOrder);
uint32_t ProcessBindAddress();
// Where a service for this computer alone listens: the process's bind address when it is a
// loopback one, else 127.0.0.1.
uint32_t LocalOnlyBindAddress();
// Binds a socket that sends first (a UDP query, say) to the process's bind address on a free
// port, so its answers come there too; true when done or when no address was set.
bool BindOutgoing(int fd);
// Whether a socket can be bound to this address at all (it is one of this machine's).
bool IsAddressOfThisComputer(uint32_t ipv4NetworkOrder);

}  // namespace mirelune
