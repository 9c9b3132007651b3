// Asking a UDP host cache for hosts: a ping with a GGEP "SCP" block (the sender takes cached
// pongs) sent over UDP; the cache answers with pongs whose GGEP "IPP" lists hosts as packed
// IPv4 address and port pairs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/wire/Guid.h"

namespace mirelune {

// The ping: TTL 1, hops 0, payload the GGEP block with "SCP" (data 0: any host will do).
std::string BuildHostCachePing(const Guid& guid);

// "a.b.c.d:port" of every entry of the "IPP" of a pong datagram (6 bytes each: the address in
// network order, the port little-endian; entries with address or port 0 are skipped). Empty when
// the datagram is not a whole pong, does not answer `guid` or has no IPP.
std::vector<std::string> ReadHostCachePong(std::string_view datagram, const Guid& guid);

// Sends the ping to `hostAndPort` and collects the hosts of the pongs that come back from it
// within `wait` (ended early when `stop` says so). The host is checked against the network
// boundary before it is looked up and once it is; nothing goes out when it is refused.
std::vector<std::string> AskUdpHostCache(const std::string& hostAndPort,
                                         std::chrono::milliseconds wait,
                                         const std::function<bool()>& stop = {});

}  // namespace mirelune
