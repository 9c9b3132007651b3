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

// Header lines of today's handshake, added in front of the closing blank line when set.
struct HandshakeExtras {
  bool acceptDeflate = false;   // "Accept-Encoding: deflate": this side inflates what it gets
  bool contentDeflate = false;  // "Content-Encoding: deflate": this side compresses what follows
  std::string listenIp;         // "Listen-IP: address:port", where this servent listens
  bool byePacket = false;       // "Bye-Packet: 0.1" and "GGEP: 0.5": both are read
};

// The request of an outgoing connection; it names the network the peer must be on.
std::string HandshakeRequest(const HandshakeExtras& extras = {},
                             std::string_view networkName = "GNUTELLA");
// The acknowledgement an outgoing connection sends after the peer's OK.
std::string HandshakeAcknowledgement(std::string_view networkName,
                                     const HandshakeExtras& extras = {});
// The OK answer to an incoming request. pongCaching: the peer announced pong caching and the
// network model is the public one.
std::string HandshakeOkAnswer(std::string_view networkName, std::string_view peerAddress,
                              int64_t uptimeSeconds, bool pongCaching,
                              const HandshakeExtras& extras = {});
// The busy answer; each list is left out when empty.
std::string HandshakeBusyAnswer(std::string_view networkName, std::string_view peerAddress,
                                std::string_view tryList, std::string_view tryUltrapeers);

// "1D 02H 05M": days, then hours and minutes as two digits each.
std::string FormatUptime(int64_t seconds);
// Read with "%dD %dH %dM"; the parts that do not read count as 0.
int64_t ParseUptime(std::string_view text);

}  // namespace mirelune
