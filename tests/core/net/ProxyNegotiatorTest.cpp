// The SOCKS5 and HTTP CONNECT conversations as byte tables: what goes to the proxy, how the
// replies are read (whole or one byte at a time, never past their end) and how they end.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/HttpConnectNegotiator.h"
#include "core/net/Socks5Negotiator.h"
#include "core/net/TestPeers.h"

namespace mirelune {
namespace {

using test::Hex;
using namespace std::string_literals;

// What one played conversation leaves behind: the bytes sent to the proxy joined in order, the
// negotiator's final action, and how much of the proxy's script was read. Both tables compare it
// with their rows, and bytes of the script beyond consumed are those left for the tunnel.
struct Outcome {
  std::string sent;
  ProxyAction last;
  size_t consumed = 0;
};

// Plays proxyBytes to the negotiator in pieces of at most `piece` bytes (and never more than
// it asks for), collecting what it sends.
Outcome Drive(ProxyNegotiator& n, const std::string& proxyBytes, size_t piece) {
  Outcome o;
  // The negotiator speaks first: whatever Start wants sent is collected before any reply is fed,
  // so sent holds the whole conversation in order.
  o.last = n.Start();
  o.sent += o.last.send;
  // Ends when the negotiator is done or fails, or when the script runs out. In the last case the
  // final action is still kRead, which is how an unfinished reply shows.
  while (o.last.kind == ProxyAction::Kind::kRead && o.consumed < proxyBytes.size()) {
    size_t k = std::min({o.last.readMax, piece, proxyBytes.size() - o.consumed});
    // The other two limits are above zero here, so k is zero only if the negotiator asks to read
    // nothing, and such a read could not move the conversation on.
    EXPECT_GT(k, 0u);
    o.last = n.Feed(std::string_view(proxyBytes).substr(o.consumed, k));
    o.sent += o.last.send;
    o.consumed += k;
  }
  return o;
}

uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// The s suffix keeps the zero bytes that a plain C string would end at. The ten bytes are version,
// result, reserved byte, address type 1, four address bytes and two port bytes.
const std::string kOkReply10 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00"s;
const std::string kRequestIp = "\x05\x01\x00\x01\x7f\x00\x00\x01\x12\x34"s;

// One SOCKS5 conversation: the first fields go to Make, proxySays is played back, and the rest is
// the expected outcome. report is 0 in rows that end in kDone.
struct Socks5Case {
  const char* name;
  bool auth;
  std::string user, password, host;
  uint32_t address;
  std::string proxySays;     // every byte the proxy sends, then bytes of the tunnel
  std::string expectedSent;  // every byte sent to the proxy
  ProxyAction::Kind end;
  int report;
  size_t consumed;  // bytes read from the proxy in all
};

TEST(Socks5NegotiatorTest, Table) {
  // A hex escape swallows every hex digit after it. Here u and s end the escapes, but DATA starts
  // with hex digits, so the rows below append it as a separate literal.
  const std::string login = "\x01\x04user\x06secret"s;
  // consumed adds up the replies: 2 for the method and 10 for an IPv4 reply make 12, and a login
  // answer adds 2 more. A reply with a 9-byte name takes 4 + 1 + 9 + 2 = 16, one with an IPv6
  // address 4 + 16 + 2 = 22. Refused replies end after 2 + 5 bytes. A row with both host and
  // address sends the address; the name goes out when the address is 0.
  const std::vector<Socks5Case> cases = {
      {"no login", false, "", "", "127.0.0.1", Ip("127.0.0.1"), "\x05\x00"s + kOkReply10 + "DATA",
       "\x05\x01\x00"s + kRequestIp, ProxyAction::Kind::kDone, 0, 12},
      {"login", true, "user", "secret", "127.0.0.1", Ip("127.0.0.1"),
       "\x05\x02\x01\x00"s + kOkReply10, "\x05\x02\x02\x00"s + login + kRequestIp,
       ProxyAction::Kind::kDone, 0, 14},
      {"login offered, none chosen", true, "user", "secret", "", Ip("127.0.0.1"),
       "\x05\x00"s + kOkReply10, "\x05\x02\x02\x00"s + kRequestIp, ProxyAction::Kind::kDone, 0, 12},
      {"target by name", false, "", "", "localhost", 0, "\x05\x00"s + kOkReply10,
       "\x05\x01\x00\x05\x01\x00\x03\x09localhost\x12\x34"s, ProxyAction::Kind::kDone, 0, 12},
      {"method FF", false, "", "", "", Ip("127.0.0.1"), "\x05\xff"s, "\x05\x01\x00"s,
       ProxyAction::Kind::kFail, kProxyAuthTypeUnknown, 2},
      {"login wanted, none set", false, "", "", "", Ip("127.0.0.1"), "\x05\x02"s, "\x05\x01\x00"s,
       ProxyAction::Kind::kFail, kProxyAuthNoLogin, 2},
      {"wrong version", false, "", "", "", Ip("127.0.0.1"), "\x04\x00"s, "\x05\x01\x00"s,
       ProxyAction::Kind::kFail, kProxyRequestFailed, 2},
      {"login refused", true, "user", "secret", "", Ip("127.0.0.1"), "\x05\x02\x01\x01"s,
       "\x05\x02\x02\x00"s + login, ProxyAction::Kind::kFail, kProxyAuthFailed, 4},
      {"connect refused", false, "", "", "", Ip("127.0.0.1"), "\x05\x00\x05\x05\x00\x01\x7f"s,
       "\x05\x01\x00"s + kRequestIp, ProxyAction::Kind::kFail, kProxyRequestFailed, 7},
      {"reply with a 9-byte name", false, "", "", "", Ip("127.0.0.1"),
       "\x05\x00\x05\x00\x00\x03\x09localhost\x00\x50"s + "DATA", "\x05\x01\x00"s + kRequestIp,
       ProxyAction::Kind::kDone, 0, 2 + 16},
      {"reply with an IPv6 address", false, "", "", "", Ip("127.0.0.1"),
       "\x05\x00\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50"s + "DATA",
       "\x05\x01\x00"s + kRequestIp, ProxyAction::Kind::kDone, 0, 2 + 22},
      {"reply with an unknown address type", false, "", "", "", Ip("127.0.0.1"),
       "\x05\x00\x05\x00\x00\x07\x00"s, "\x05\x01\x00"s + kRequestIp, ProxyAction::Kind::kFail,
       kProxyRequestFailed, 7},
  };
  for (const auto& c : cases) {
    // One byte at a time shows that partial replies are kept between calls. With 4096 the
    // negotiator's own readMax is the limit, so reading too much would show in consumed.
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
      // The port is given in host order and must appear as 12 34 at the end of the request.
      auto n = Socks5Negotiator::Make(c.auth, c.user, c.password, c.host, c.address, 0x1234);
      ASSERT_TRUE(n);
      Outcome o = Drive(*n, c.proxySays, piece);
      EXPECT_EQ(Hex(c.expectedSent), Hex(o.sent));
      EXPECT_EQ(static_cast<int>(c.end), static_cast<int>(o.last.kind));
      EXPECT_EQ(c.report, o.last.report);
      // A higher count would mean that bytes of the tunnel, such as DATA, were swallowed.
      EXPECT_EQ(c.consumed, o.consumed);
    }
  }
}

TEST(Socks5NegotiatorTest, FieldsThatDoNotFitOneLengthByteAreRefused) {
  const std::string max(255, 'u');
  const std::string over(256, 'u');
  // 255 is the largest value one byte can hold, and user and password may both reach it at once.
  EXPECT_TRUE(Socks5Negotiator::Make(true, max, max, "h", 0, 1));
  EXPECT_FALSE(Socks5Negotiator::Make(true, over, "p", "h", 0, 1));
  EXPECT_FALSE(Socks5Negotiator::Make(true, "u", over, "h", 0, 1));
  EXPECT_FALSE(Socks5Negotiator::Make(false, "", "", over, 0, 1));
  // An empty name with address 0 leaves no target to ask for.
  EXPECT_FALSE(Socks5Negotiator::Make(false, "", "", "", 0, 1));
  // Without a login the user fields are not sent, so their length does not matter.
  EXPECT_TRUE(Socks5Negotiator::Make(false, over, over, "h", 0, 1));
}

// One HTTP reply and its end. For a failure, consumed counts the status line up to its CR LF; the
// test adjusts it for the size of the first read.
struct HttpCase {
  const char* name;
  std::string proxySays;
  ProxyAction::Kind end;
  std::string message;
  size_t consumed;
};

TEST(HttpConnectNegotiatorTest, Table) {
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string established =
      "HTTP/1.1 200 Connection established\r\nProxy-agent: test\r\n\r\n";
  const std::string refused = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  // The 407 row stops at refused.size(), leaving the headers unread. In the row with a late space,
  // the 2 after "X: " must not be taken for a status code, so the search for the space has to stop
  // at the line end.
  const std::vector<HttpCase> cases = {
      {"200 of version 1.0", ok + "DATA", ProxyAction::Kind::kDone, "", ok.size()},
      {"200 with headers", established + "DATA", ProxyAction::Kind::kDone, "", established.size()},
      {"407", refused + "Proxy-Authenticate: Basic\r\n\r\n", ProxyAction::Kind::kFail,
       "HTTP/1.1 407 Proxy Authentication Required", refused.size()},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", ProxyAction::Kind::kFail, "No valid HTTP reponse", 0},
      {"no space in the status line", "HTTP/1.1\r\n\r\n", ProxyAction::Kind::kFail, "HTTP/1.1", 10},
      {"first space after the line end", "HTTP/1.1\r\nX: 2\r\n\r\n", ProxyAction::Kind::kFail,
       "HTTP/1.1", 10},
      {"status line without its end", "HTTP/1.1 200 OK", ProxyAction::Kind::kRead, "", 15},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
      auto n = HttpConnectNegotiator::Make("127.0.0.1", 4321, false, "", "");
      ASSERT_TRUE(n);
      Outcome o = Drive(*n, c.proxySays, piece);
      EXPECT_EQ(static_cast<int>(c.end), static_cast<int>(o.last.kind));
      if (c.end == ProxyAction::Kind::kFail) {
        EXPECT_EQ(kProxyRequestFailed, o.last.report);
      }
      EXPECT_EQ(c.message, o.last.message);
      // The 0 in this row is not compared, because the count depends on the piece size: a single S
      // already rules out HTTP, while a whole read takes "SSH-2.0-".
      if (std::string(c.name) == "not HTTP") {
        // Refused on the first bytes seen: the first read takes up to 8.
        EXPECT_EQ(piece == 1 ? 1u : 8u, o.consumed);
      } else if (c.end == ProxyAction::Kind::kFail) {
        // The status line is judged when its CR LF is in (read 8 bytes first, then 1 by 1).
        EXPECT_EQ(std::max<size_t>(c.consumed, 8), o.consumed);
      } else {
        // A finished reply stops right after the blank line, leaving DATA unread. The unfinished
        // row has used up its 15 bytes.
        EXPECT_EQ(c.consumed, o.consumed);
      }
    }
  }
}

TEST(HttpConnectNegotiatorTest, RequestBytes) {
  auto plain = HttpConnectNegotiator::Make("127.0.0.1", 4321, false, "", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n", plain->Request());

  // "abc:def12" has 9 characters: its base64 form has no padding.
  auto login = HttpConnectNegotiator::Make("peer.example", 80, true, "abc", "def12");
  ASSERT_TRUE(login);
  EXPECT_EQ(
      "CONNECT peer.example:80 HTTP/1.1\r\nHost: peer.example:80\r\n"
      "Authorization: Basic YWJjOmRlZjEy\r\nProxy-Authorization: Basic YWJjOmRlZjEy\r\n\r\n",
      login->Request());
  // "a:" is two bytes, so its base64 form ends in one padding sign. The colon stays although the
  // password is empty.
  auto padded = HttpConnectNegotiator::Make("h", 1, true, "a", "");
  ASSERT_TRUE(padded);
  EXPECT_NE(std::string::npos, padded->Request().find("Basic YTo=\r\n"));

  // The request must fit 4096 bytes; it is refused rather than cut.
  EXPECT_FALSE(HttpConnectNegotiator::Make("h", 1, true, std::string(3000, 'u'), "p"));
  // The login appears in two headers. Here 1002 bytes become 1336 characters, twice 2672, which
  // fits; above, 3002 bytes become 4004, and twice that is beyond 4096.
  EXPECT_TRUE(HttpConnectNegotiator::Make("h", 1, true, std::string(1000, 'u'), "p"));
}

TEST(HttpConnectNegotiatorTest, EndlessHeaderIsGivenUp) {
  auto n = HttpConnectNegotiator::Make("127.0.0.1", 1, false, "", "");
  ASSERT_TRUE(n);
  // The status is a good one and no blank line ever follows. The reply is longer than kMaxReply,
  // so the script cannot run out first and the failure has to come from the negotiator's own
  // limit.
  std::string reply = "HTTP/1.1 200 OK\r\n";
  while (reply.size() < HttpConnectNegotiator::kMaxReply + 10) reply += "X-Pad: 0123456789\r\n";
  Outcome o = Drive(*n, reply, 4096);
  EXPECT_EQ(ProxyAction::Kind::kFail, o.last.kind);
  EXPECT_LE(o.consumed, HttpConnectNegotiator::kMaxReply);
}

}  // namespace
}  // namespace mirelune
