// The handshake texts byte for byte, and reading a peer's headers.
#include <gtest/gtest.h>

#include "core/app/Version.h"
#include "core/gnutella/wire/HandshakeReader.h"
#include "core/gnutella/wire/HandshakeText.h"

namespace mirelune {
namespace {

// Each expected text is compared whole, so the order and spelling of the headers and the closing
// blank line are all fixed. The pieces join as adjacent literals, so MIRELUNE_PRODUCT_TOKEN has to
// be a string literal macro.
TEST(HandshakeTest, TextsAreExact) {
  EXPECT_EQ(HandshakeRequest(),
            "GNUTELLA CONNECT/0.6\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "X-Ultrapeer: False\r\n"
            "X-Query-Routing: 0.1\r\n"
            "\r\n");
  EXPECT_EQ(HandshakeAcknowledgement("GNUTELLA"),
            "GNUTELLA/0.6 200 OK\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "X-Ultrapeer: False\r\n"
            "X-Query-Routing: 0.1\r\n"
            "\r\n");
  // The uptime adds up to 93959 seconds; the last 59 are dropped, not rounded up, which gives 1D
  // 02H 05M. The final true is what adds the Pong-Caching line, as the next case shows by leaving
  // it out.
  EXPECT_EQ(HandshakeOkAnswer("GNUTELLA", "10.0.0.7", 86400 + 2 * 3600 + 5 * 60 + 59, true),
            "GNUTELLA/0.6 200 OK\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Remote-IP: 10.0.0.7\r\n"
            "X-Query-Routing: 0.1\r\n"
            "X-Ultrapeer: False\r\n"
            "Uptime: 1D 02H 05M\r\n"
            "Pong-Caching: 0.1\r\n"
            "\r\n");
  EXPECT_EQ(HandshakeOkAnswer("GUERILLA", "10.0.0.7", 0, false),
            "GUERILLA/0.6 200 OK\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Remote-IP: 10.0.0.7\r\n"
            "X-Query-Routing: 0.1\r\n"
            "X-Ultrapeer: False\r\n"
            "Uptime: 0D 00H 00M\r\n"
            "\r\n");
  // Both host lists go into their headers exactly as passed in, separators included.
  EXPECT_EQ(HandshakeBusyAnswer("MARROWNET", "1.2.3.4", "5.6.7.8:6346,9.9.9.9:1", "7.7.7.7:2"),
            "MARROWNET/0.6 503 BUSY\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Remote-IP: 1.2.3.4\r\n"
            "X-Try: 5.6.7.8:6346,9.9.9.9:1\r\n"
            "X-Try-Ultrapeers: 7.7.7.7:2\r\n"
            "\r\n");
  // An empty list drops its whole header; no X-Try line with a blank value is sent.
  EXPECT_EQ(HandshakeBusyAnswer("GNUTELLA", "1.2.3.4", "", ""),
            "GNUTELLA/0.6 503 BUSY\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Remote-IP: 1.2.3.4\r\n"
            "\r\n");
  // This answer ends its lines with a bare LF, unlike the CR LF texts above.
  EXPECT_STREQ(kGnutella04Answer, "GNUTELLA OK\n\n");
}

TEST(HandshakeTest, UptimeFormatAndReading) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "0D 00H 00M"},
               {59, "0D 00H 00M"},
               {5 * 60, "0D 00H 05M"},
               {86400 + 2 * 3600 + 5 * 60, "1D 02H 05M"},
               {123 * 86400 + 23 * 3600 + 59 * 60, "123D 23H 59M"}};
  // Each text is also read back. The format holds no seconds, so the expected value is cut to
  // whole minutes: 59 / 60 * 60 is 0.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUptime(c.seconds), c.text);
    EXPECT_EQ(ParseUptime(c.text), c.seconds / 60 * 60) << c.text;
  }
  // Hours and minutes may be missing and then count as zero.
  EXPECT_EQ(ParseUptime("3D"), 3 * 86400);
  EXPECT_EQ(ParseUptime("garbage"), 0);
  EXPECT_GT(ParseUptime("99999999999999D 1H 1M"), 0);  // clamped, not overflowed
}

// Header names match in any letter case, and the spaces after the colon are not part of the value.
TEST(HandshakeTest, PeerHeaders) {
  const std::string block =
      "GNUTELLA/0.6 200 OK\r\n"
      "user-agent: Other 2\r\n"
      "REMOTE-IP:   192.168.1.20\r\n"
      "X-Ultrapeer: TRUE\r\n"
      "X-Query-Routing: 0.1\r\n"
      "Uptime: 1D 02H 05M\r\n"
      "Pong-Caching: 0.2\r\n"
      "X-Leaf-Max: 5000\r\n"
      "\r\n";
  PeerHeaders h = ReadPeerHeaders(block);
  EXPECT_EQ(h.remoteIp, "192.168.1.20");
  EXPECT_EQ(h.mode, PeerMode::kUltrapeer);
  EXPECT_TRUE(h.queryRouting);
  EXPECT_EQ(h.uptimeSeconds, 86400 + 2 * 3600 + 5 * 60);
  EXPECT_EQ(h.pongCaching, "0.2");
  // The peer's 5000 is cut to 1500. Without the header the value is 75, and 300 passes through
  // unchanged, as the cases below show.
  EXPECT_EQ(h.leafMax, 1500);
  EXPECT_EQ(HeaderValue(block, "user-agent"), "Other 2");
  EXPECT_FALSE(HeaderValue(block, "X-Try"));

  PeerHeaders bare = ReadPeerHeaders("GNUTELLA/0.6 200 OK\r\nX-Ultrapeer: false\r\n\r\n");
  EXPECT_EQ(bare.leafMax, 75);
  EXPECT_EQ(bare.mode, PeerMode::kLeaf);
  EXPECT_FALSE(bare.queryRouting);
  EXPECT_FALSE(bare.pongCaching);
  // A missing X-Ultrapeer header leaves the mode unset, which differs from the kLeaf that an
  // explicit false gives.
  EXPECT_FALSE(ReadPeerHeaders("GNUTELLA/0.6 200 OK\r\n\r\n").mode);

  // An old BearShare is an ordinary node whatever it claims.
  PeerHeaders bear =
      ReadPeerHeaders("GNUTELLA/0.6 200 OK\r\nUser-Agent: BearShare 2.5\r\nX-Ultrapeer: True\r\n");
  EXPECT_EQ(bear.mode, PeerMode::kNormal);
  // The header is found even with no status line before it and no blank line after it.
  EXPECT_EQ(ReadPeerHeaders("X-Leaf-Max: 300\r\n").leafMax, 300);
}

TEST(HandshakeTest, TryHostLists) {
  using Hosts = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(ParseTryHosts("1.2.3.4:6346, 5.6.7.8:1234"),
            (Hosts{{"1.2.3.4", 6346}, {"5.6.7.8", 1234}}));
  EXPECT_EQ(ParseTryHosts("1.2.3.4:6346,,5.6.7.8:1"), (Hosts{{"1.2.3.4", 6346}, {"5.6.7.8", 1}}));
  EXPECT_EQ(ParseTryHosts("1.2.3.4:6346,nocolon,5.6.7.8:1"), (Hosts{{"1.2.3.4", 6346}}));
  EXPECT_EQ(ParseTryHosts(""), Hosts{});
  // A port that is not a number reads as 0 and the host is still returned, so callers have to
  // expect port 0.
  EXPECT_EQ(ParseTryHosts("host.example:x"), (Hosts{{"host.example", 0}}));
  // A lone CR or LF survives the header's CR LF cut; such a host would add lines to the host
  // files and to this servent's own X-Try headers.
  EXPECT_EQ(ParseTryHosts("1.2.3.4:1,evil\n5.6.7.8:2,a\rX-Bad: b:3,\x7F:4,9.9.9.9:5"),
            (Hosts{{"1.2.3.4", 1}, {"9.9.9.9", 5}}));
}

}  // namespace
}  // namespace mirelune
