/*
 * Builds the header blocks of the handshake and converts the uptime between seconds and text. A
 * block is a first line, the agent line, fixed and optional headers, and one empty line that ends
 * it for the peer. The optional headers come from ExtraLines, except in the busy answer, which
 * takes none. FormatUptime feeds the OK answer and ParseUptime reads the same form back; nothing
 * is kept between calls.
 */
#include "core/gnutella/wire/HandshakeText.h"

#include <cctype>
#include <cstdio>

#include "core/gnutella/wire/GnuIdentity.h"

namespace mirelune {
namespace {

std::string AgentLine() { return std::string("User-Agent: ") + kGnuAgent + "\r\n"; }

// Returns whole lines without the closing empty line, so the caller adds the last "\r\n" itself; a
// header appended after that would fall outside the block. With no extras set the result is empty.
std::string ExtraLines(const HandshakeExtras& extras) {
  std::string s;
  if (extras.acceptDeflate) s += "Accept-Encoding: deflate\r\n";
  if (extras.contentDeflate) s += "Content-Encoding: deflate\r\n";
  if (!extras.listenIp.empty()) s += "Listen-IP: " + extras.listenIp + "\r\n";
  if (extras.byePacket) s += "Bye-Packet: 0.1\r\nGGEP: 0.5\r\n";
  return s;
}

}  // namespace

std::string HandshakeRequest(const HandshakeExtras& extras, std::string_view networkName) {
  return std::string(networkName) + " CONNECT/0.6\r\n" + AgentLine() +
         "X-Ultrapeer: False\r\n"
         "X-Query-Routing: 0.1\r\n" +
         ExtraLines(extras) + "\r\n";
}

std::string HandshakeAcknowledgement(std::string_view networkName, const HandshakeExtras& extras) {
  return std::string(networkName) + "/0.6 200 OK\r\n" + AgentLine() +
         "X-Ultrapeer: False\r\n"
         "X-Query-Routing: 0.1\r\n" +
         ExtraLines(extras) + "\r\n";
}

std::string HandshakeOkAnswer(std::string_view networkName, std::string_view peerAddress,
                              int64_t uptimeSeconds, bool pongCaching,
                              const HandshakeExtras& extras) {
  std::string s = std::string(networkName) + "/0.6 200 OK\r\n" + AgentLine();
  s += "Remote-IP: ";
  s += peerAddress;
  s += "\r\n";
  s += "X-Query-Routing: 0.1\r\n";
  s += "X-Ultrapeer: False\r\n";
  s += "Uptime: " + FormatUptime(uptimeSeconds) + "\r\n";
  if (pongCaching) s += "Pong-Caching: 0.1\r\n";
  s += ExtraLines(extras);
  s += "\r\n";
  return s;
}

std::string HandshakeBusyAnswer(std::string_view networkName, std::string_view peerAddress,
                                std::string_view tryList, std::string_view tryUltrapeers) {
  std::string s = std::string(networkName) + "/0.6 503 BUSY\r\n" + AgentLine();
  s += "Remote-IP: ";
  s += peerAddress;
  s += "\r\n";
  if (!tryList.empty()) {
    s += "X-Try: ";
    s += tryList;
    s += "\r\n";
  }
  if (!tryUltrapeers.empty()) {
    s += "X-Try-Ultrapeers: ";
    s += tryUltrapeers;
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

std::string FormatUptime(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[64];
  // Leftover seconds are dropped: 93959 gives 1 day, 26 % 24 = 2 hours and 1565 % 60 = 5 minutes,
  // so "1D 02H 05M".
  std::snprintf(text, sizeof text, "%lldD %02dH %02dM", static_cast<long long>(seconds / 86400),
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60));
  return text;
}

int64_t ParseUptime(std::string_view text) {
  // "%dD %dH %dM" without sscanf's undefined overflow: numbers are clamped instead.
  int64_t parts[3] = {0, 0, 0};
  const char units[3] = {'D', 'H', 'M'};
  size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) break;
    int64_t v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Further digits are consumed but not added, so v stays below 10^10 and the days times 86400
      // still fit in 64 bits.
      if (v < 1000000000) v = v * 10 + (text[i] - '0');
      ++i;
    }
    // Stored before the unit is checked, so "1D 02" still counts the two hours (93600 seconds);
    // the missing H then ends the reading and the minutes stay 0.
    parts[part] = negative ? -v : v;
    if (i >= text.size() || text[i] != units[part]) break;
    ++i;
  }
  return parts[0] * 86400 + parts[1] * 3600 + parts[2] * 60;
}

}  // namespace mirelune
