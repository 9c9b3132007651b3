// The proxy layer against scripted fake proxies on loopback: the exact bytes it sends, the
// events its owner sees on success (connect, read, write, then the tunnel's own bytes), and
// every way a negotiation fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/CProxyLayer.h"
#include "core/net/EventLoop.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"
#include "core/net/TestPeers.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

using namespace std::string_literals;
using test::CloseNow;
using test::Expect;
using test::RecordingSocket;
using test::Reply;
using test::ReplyBytewise;
using test::RunUntil;
using test::ScriptedPeer;
using test::ScriptStep;

constexpr unsigned kTargetPort = 4321;  // 0x10e1
// The s suffix keeps the zero bytes: read as a plain C string, the text would end at \x00 and the
// offer would lose its last byte. In SOCKS5 terms this is version 5, one method offered, no login.
const std::string kGreeting = "\x05\x01\x00"s;
// With a login two methods are offered, user name and password (2) first, then no login (0).
const std::string kGreetingLogin = "\x05\x02\x02\x00"s;
// A length byte stands before each text, 4 for user and 6 for secret, so changing a text means
// changing its count too.
const std::string kLogin = "\x01\x04user\x06secret"s;
// Address type 1 is followed by four IPv4 bytes and then the port, high byte first.
const std::string kRequest = "\x05\x01\x00\x01\x7f\x00\x00\x01\x10\xe1"s;
// Type 3 carries the name itself behind a length byte, 9 for localhost, which leaves the lookup to
// the proxy.
const std::string kRequestByName = "\x05\x01\x00\x03\x09localhost\x10\xe1"s;
// Ten bytes: a four-byte head, a four-byte address and a two-byte port. The cases append DATA with
// + because "\x00DATA" in a single literal would take D and A as further hex digits.
const std::string kReplyOk = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00"s;
// The target and port are spelled out twice here, so this text has to change together with
// kTargetPort.
const std::string kHttpRequest = "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n";
const std::string kHttpRequestLogin =
    "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
    "Authorization: Basic dXNlcjpzZWNyZXQ=\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n";

// Picks the checks for a case: the tunnel carries data, the layer reports a refusal, or the
// connection closes without ever counting as connected.
enum class End { kTunnel, kRefused, kClosed };

struct ProxyCase {
  const char* name;
  ProxyKind kind;
  bool login;
  const char* target;
  std::vector<ScriptStep> script;
  End end;
  int report;
  std::string message;

  // The defaults let a row stop after its end, since report and message are compared for refusals
  // alone. The SOCKS5 refusals leave the message out and so expect an empty one.
  ProxyCase(const char* n, ProxyKind k, bool l, const char* t, std::vector<ScriptStep> steps, End e,
            int r = 0, std::string m = {})
      : name(n),
        kind(k),
        login(l),
        target(t),
        script(std::move(steps)),
        end(e),
        report(r),
        message(std::move(m)) {}
};

// Opens a proxied connection the way every owner does.
void OpenThrough(RecordingSocket& s, CProxyLayer& layer, ProxyKind kind, bool login,
                 uint16_t proxyPort, const char* target = "127.0.0.1") {
  if (login) {
    layer.SetProxy(kind, "127.0.0.1", proxyPort, "user", "secret");
  } else {
    layer.SetProxy(kind, "127.0.0.1", proxyPort);
  }
  // The layer goes on before Connect, because it has to turn a connect to the target into one to
  // the proxy.
  ASSERT_TRUE(s.AddLayer(&layer));
  ASSERT_TRUE(s.Create());
  bool ok = s.Connect(target, kTargetPort);
  // A non-blocking connect may still be under way when it returns, so false with kWsaEwouldblock
  // counts as started. A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_TRUE(ok || GetLastSocketError() == kWsaEwouldblock) << GetLastSocketError();
}

TEST(CProxyLayerTest, NegotiationTable) {
  // In the tunnel cases DATA follows directly on the proxy's last answer, so the layer must find
  // where that answer ends and hand on the rest. With kReplyOk that is after 10 bytes; in the
  // reply naming 9 bytes it is after 4 + 1 + 9 + 2 = 16, and a layer that assumed 10 would pass 6
  // bytes of the reply to the owner.
  const std::vector<ProxyCase> cases = {
      {"SOCKS5",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x05\x00"s), Expect(kRequest), Reply(kReplyOk + "DATA")},
       End::kTunnel},
      {"SOCKS5 with login",
       ProxyKind::kSocks5,
       true,
       "127.0.0.1",
       {Expect(kGreetingLogin), Reply("\x05\x02"s), Expect(kLogin), Reply("\x01\x00"s),
        Expect(kRequest), Reply(kReplyOk + "DATA")},
       End::kTunnel},
      {"SOCKS5 to a name",
       ProxyKind::kSocks5,
       false,
       "localhost",
       {Expect(kGreeting), Reply("\x05\x00"s), Expect(kRequestByName), Reply(kReplyOk + "DATA")},
       End::kTunnel},
      {"SOCKS5 reply naming 9 bytes",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x05\x00"s), Expect(kRequest),
        Reply("\x05\x00\x00\x03\x09localhost\x00\x50"s + "DATA")},
       End::kTunnel},
      {"SOCKS5 byte by byte",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), ReplyBytewise("\x05\x00"s), Expect(kRequest),
        ReplyBytewise(kReplyOk + "DATA")},
       End::kTunnel},
      {"SOCKS5 method FF",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x05\xff"s)},
       End::kRefused,
       kProxyAuthTypeUnknown},
      {"SOCKS5 wrong version",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x04\x00"s)},
       End::kRefused,
       kProxyRequestFailed},
      {"SOCKS5 login refused",
       ProxyKind::kSocks5,
       true,
       "127.0.0.1",
       {Expect(kGreetingLogin), Reply("\x05\x02"s), Expect(kLogin), Reply("\x01\x01"s)},
       End::kRefused,
       kProxyAuthFailed},
      {"SOCKS5 wants a login we lack",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x05\x02"s)},
       End::kRefused,
       kProxyAuthNoLogin},
      {"SOCKS5 connect refused",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), Reply("\x05\x00"s), Expect(kRequest),
        Reply("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s)},
       End::kRefused,
       kProxyRequestFailed},
      {"SOCKS5 proxy hangs up",
       ProxyKind::kSocks5,
       false,
       "127.0.0.1",
       {Expect(kGreeting), CloseNow()},
       End::kClosed},
      {"HTTP",
       ProxyKind::kHttp,
       false,
       "127.0.0.1",
       {Expect(kHttpRequest), Reply("HTTP/1.0 200 OK\r\n\r\nDATA")},
       End::kTunnel},
      {"HTTP with login",
       ProxyKind::kHttp,
       true,
       "127.0.0.1",
       {Expect(kHttpRequestLogin), Reply("HTTP/1.1 200 Connection established\r\n\r\nDATA")},
       End::kTunnel},
      {"HTTP byte by byte",
       ProxyKind::kHttp,
       false,
       "127.0.0.1",
       {Expect(kHttpRequest), ReplyBytewise("HTTP/1.1 200 OK\r\nVia: x\r\n\r\nDATA")},
       End::kTunnel},
      {"HTTP 407",
       ProxyKind::kHttp,
       false,
       "127.0.0.1",
       {Expect(kHttpRequest),
        Reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n")},
       End::kRefused,
       kProxyRequestFailed,
       "HTTP/1.1 407 Proxy Authentication Required"},
      {"HTTP answer that is not HTTP",
       ProxyKind::kHttp,
       false,
       "127.0.0.1",
       {Expect(kHttpRequest), Reply("SSH-2.0-x\r\n")},
       End::kRefused,
       kProxyRequestFailed,
       "No valid HTTP reponse"},
      {"HTTP proxy hangs up",
       ProxyKind::kHttp,
       false,
       "127.0.0.1",
       {Expect(kHttpRequest), Reply("HTTP/1.1 20"), CloseNow()},
       End::kClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh objects for each case. The socket is declared last and so destroyed first, while the
    // layer and the loop it uses still exist.
    EventLoop loop;
    ScriptedPeer proxy(c.script);
    CProxyLayer layer;
    RecordingSocket s(loop);
    OpenThrough(s, layer, c.kind, c.login, proxy.Port(), c.target);
    // Any first event ends the wait, good or bad; the switch below decides whether it was the
    // right one. If none comes, the peer's mismatch text says what it was waiting for.
    ASSERT_TRUE(RunUntil(loop, [&] { return !s.events.empty(); })) << proxy.Mismatch();
    EXPECT_EQ("", proxy.Mismatch());
    switch (c.end) {
      case End::kTunnel: {
        // The four bytes may come in several reads, as in the byte by byte cases, so this waits
        // for the whole text and not for a read event.
        ASSERT_TRUE(RunUntil(loop, [&] { return s.received == "DATA"; }));
        // Guards the begin() + 3 below. Just the first three events are compared, because more
        // reads may follow them.
        ASSERT_GE(s.events.size(), 3u);
        EXPECT_EQ((std::vector<std::string>{"connect 0", "read 0", "write 0"}),
                  std::vector<std::string>(s.events.begin(), s.events.begin() + 3));
        EXPECT_TRUE(s.reports.empty());
        EXPECT_EQ(CSocketLayer::kConnected, layer.GetLayerState());
        break;
      }
      case End::kRefused: {
        // Gives a surplus event the chance to arrive before the whole list is compared.
        test::Spin(loop);
        EXPECT_EQ(std::vector<std::string>{"connect 10053"}, s.events);
        // Must stop here on failure, since reports[0] is read next.
        ASSERT_EQ(1u, s.reports.size());
        EXPECT_EQ(c.report, s.reports[0].first);
        EXPECT_EQ(c.message, s.reports[0].second);
        // The failure stays: the owner can only close.
        EXPECT_EQ(-1, s.Send("x", 1));
        EXPECT_EQ(kWsaEconnaborted, GetLastSocketError());
        EXPECT_EQ(CSocketLayer::kAborted, layer.GetLayerState());
        break;
      }
      case End::kClosed:
        // Waits for the close itself, then checks that no successful connect was announced and
        // that no half-read proxy answer, such as "HTTP/1.1 20", reached the owner as data.
        ASSERT_TRUE(RunUntil(loop, [&] { return s.Has("close 0"); }));
        EXPECT_FALSE(s.Has("connect 0"));
        EXPECT_TRUE(s.received.empty());
        break;
    }
    s.Close();
  }
}

TEST(CProxyLayerTest, AnswerWaitingWhenTheConnectCompletesStillStartsWithConnect) {
  // The proxy answers before our request is even out, so the answer is read in the same
  // dispatch that completes the connect: the socket's own write notice must not overtake the
  // tunnel's posted events.
  for (ProxyKind kind : {ProxyKind::kHttp, ProxyKind::kSocks5}) {
    EventLoop loop;
    // No Expect step, so the peer writes as soon as it has a connection. For SOCKS5 the method
    // answer, the connect reply and the data go out together: 2 + 10 + 4 = 16 bytes, which the
    // layer has to take apart in one go.
    ScriptedPeer proxy({Reply(kind == ProxyKind::kHttp ? "HTTP/1.0 200 OK\r\n\r\nDATA"s
                                                       : "\x05\x00"s + kReplyOk + "DATA")});
    CProxyLayer layer;
    RecordingSocket s(loop);
    OpenThrough(s, layer, kind, false, proxy.Port());
    // WaitFor does not turn the loop, so the whole answer is sent before the socket learns that
    // its connect completed. RunUntil here would lose the situation under test.
    ASSERT_TRUE(test::WaitFor([&] { return proxy.Finished(); }));
    ASSERT_TRUE(RunUntil(loop, [&] { return s.received == "DATA"; }));
    ASSERT_GE(s.events.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"connect 0", "read 0", "write 0"}),
              std::vector<std::string>(s.events.begin(), s.events.begin() + 3));
  }
}

TEST(CProxyLayerTest, OwnerCannotSendOrReceiveWhileTheTunnelIsBuilt) {
  EventLoop loop;
  ScriptedPeer proxy({Expect(kGreeting)});  // then silence
  CProxyLayer layer;
  RecordingSocket s(loop);
  OpenThrough(s, layer, ProxyKind::kSocks5, false, proxy.Port());
  char c;
  // First try, before the loop has run at all; the same call is repeated below once the proxy has
  // the greeting.
  EXPECT_EQ(-1, s.Send("x", 1));
  EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
  // The peer is finished when the greeting has arrived, so from here on the layer is waiting for
  // an answer that never comes.
  ASSERT_TRUE(RunUntil(loop, [&] { return proxy.Finished(); }));
  test::Spin(loop);
  EXPECT_EQ(CSocketLayer::kConnected, layer.GetLayerState());  // to the proxy, not yet beyond
  // Tells this state from a finished tunnel, as the layer state is kConnected in both.
  EXPECT_TRUE(layer.Negotiating());
  EXPECT_EQ(-1, s.Send("x", 1));
  EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
  EXPECT_EQ(-1, s.Receive(&c, 1));
  EXPECT_EQ(kWsaEwouldblock, GetLastSocketError());
  EXPECT_TRUE(s.events.empty());  // not even the proxy connection's write notice
  EXPECT_EQ(std::vector<int>(
                {CSocketLayer::kUnconnected, CSocketLayer::kConnecting, CSocketLayer::kConnected}),
            s.states);
}

TEST(CProxyLayerTest, UnreachableProxyAndRefusedRequests) {
  EventLoop loop;
  {
    CProxyLayer layer;
    RecordingSocket s(loop);
    // Nobody listens on the port, so the failure is the connection to the proxy and no negotiation
    // starts. The owner gets the plain socket error, and the report says that it concerns the
    // proxy.
    OpenThrough(s, layer, ProxyKind::kHttp, false, test::FreePort());
    ASSERT_TRUE(RunUntil(loop, [&] { return !s.events.empty(); }));
    EXPECT_EQ("connect " + std::to_string(kWsaEconnrefused), s.events.front());
    ASSERT_EQ(1u, s.reports.size());
    EXPECT_EQ(kProxyNoConnection, s.reports[0].first);
  }
  // A listening proxy with nothing to say. It is there to count connections, so that the check at
  // the end can show the refusals happened before any was made.
  ScriptedPeer proxy({});
  struct Refusal {
    const char* name;
    ProxyKind kind;
    std::string user, password;
    const char* target;
    int error;
  };
  // SOCKS5 gives each login text a one-byte length, so 255 is the most that fits and 256 must be
  // refused. For HTTP, 3000 characters plus ":p" make 3002 bytes, or 4004 in Base64, and two
  // headers carry them: 8008, well over 4096.
  const std::vector<Refusal> refusals = {
      {"SOCKS5 user name of 256", ProxyKind::kSocks5, std::string(256, 'u'), "p", "127.0.0.1",
       kWsaEinval},
      {"SOCKS5 password of 256", ProxyKind::kSocks5, "u", std::string(256, 'p'), "127.0.0.1",
       kWsaEinval},
      {"HTTP request over 4096", ProxyKind::kHttp, std::string(3000, 'u'), "p", "127.0.0.1",
       kWsaEinval},
      {"target outside loopback", ProxyKind::kSocks5, "u", "p", "10.0.0.1", kWsaEacces},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    CProxyLayer layer;
    RecordingSocket s(loop);
    layer.SetProxy(r.kind, "127.0.0.1", proxy.Port(), r.user, r.password);
    ASSERT_TRUE(s.AddLayer(&layer));
    ASSERT_TRUE(s.Create());
    // These fail inside Connect itself, with a real error in place of kWsaEwouldblock, and no
    // event may follow later.
    EXPECT_FALSE(s.Connect(r.target, kTargetPort));
    EXPECT_EQ(r.error, GetLastSocketError());
    test::Spin(loop);
    EXPECT_TRUE(s.events.empty());
  }
  EXPECT_EQ(0, proxy.Accepted());
}

TEST(ProxyConfigTest, ProxyCodesMapToKindAndLogin) {
  struct Row {
    int code;
    ProxyKind kind;
    bool login;
  };
  // Codes 1 and 3 are the kinds without a login, 2 and 4 the same kinds with one. Values on either
  // side of the range, 5 and -1, count as no proxy.
  for (const Row& row : {Row{0, ProxyKind::kNone, false}, Row{1, ProxyKind::kSocks5, false},
                         Row{2, ProxyKind::kSocks5, true}, Row{3, ProxyKind::kHttp, false},
                         Row{4, ProxyKind::kHttp, true}, Row{5, ProxyKind::kNone, false},
                         Row{-1, ProxyKind::kNone, false}}) {
    SCOPED_TRACE(row.code);
    // Each row supplies a user and password, so an empty password in the result shows that the
    // code, not the missing text, decides about the login.
    ProxyCode code{row.code, "proxy.example", 8080, "user", "secret"};
    ProxyConfig c = ProxyConfig::FromProxyCode(code);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.login, c.authenticate);
    EXPECT_EQ(row.login ? "secret" : "", c.password);
    if (row.kind != ProxyKind::kNone) {
      EXPECT_EQ("proxy.example", c.host);
      EXPECT_EQ(8080, c.port);
    }
    EventLoop loop;
    CAsyncSocketEx s(loop);
    CProxyLayer layer;
    // Having no proxy to apply is a success too; the socket is then left without the layer.
    EXPECT_TRUE(ApplyProxy(code, layer, s));
    EXPECT_EQ(row.kind != ProxyKind::kNone, s.HasLayer(&layer));
  }
}

}  // namespace
}  // namespace mirelune
