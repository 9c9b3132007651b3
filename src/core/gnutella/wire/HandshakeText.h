// The texts of the Gnutella handshake as this servent sends them, byte for byte, and the uptime
// format they carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirelune {

// The 0.4 answer.
inline constexpr const char* kGnutella04Request = "GNUTELLA CONNECT/0.4\n\n";
inline constexpr const char* kGnutella04Answer = "GNUTELLA OK\n\n";

// The request of an outgoing connection; it names the network the peer must be on.
std::string HandshakeRequest(std::string_view networkName = "GNUTELLA");
// The acknowledgement an outgoing connection sends after the peer's OK.
std::string HandshakeAcknowledgement(std::string_view networkName);
// The OK answer to an incoming request. pongCaching: the peer announced pong caching and the
// network model is the public one.
std::string HandshakeOkAnswer(std::string_view networkName, std::string_view peerAddress,
                              int64_t uptimeSeconds, bool pongCaching);
// The busy answer; each list is left out when empty.
std::string HandshakeBusyAnswer(std::string_view networkName, std::string_view peerAddress,
                                std::string_view tryList, std::string_view tryUltrapeers);

// "1D 02H 05M": days, then hours and minutes as two digits each.
std::string FormatUptime(int64_t seconds);
// Read with "%dD %dH %dM"; the parts that do not read count as 0.
int64_t ParseUptime(std::string_view text);

}  // namespace mirelune
