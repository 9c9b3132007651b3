// NetBoundary: what may be reached with and without MIRELUNE_LOOPBACK_ONLY, as tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstdlib>
#include <string>

#include "core/net/NetBoundary.h"

namespace mirelune {
namespace {

// Restores the environment-driven mode after each test.
class NetBoundaryTest : public ::testing::Test {
 protected:
  // The override lives outside the fixture object, so without this reset the mode one test chose
  // would carry over into the next. ModeComesFromTheEnvironment depends on it: it reads the
  // environment without first clearing an override.
  void TearDown() override { SetLoopbackOnlyForTest(std::nullopt); }
};

// One input with the verdict expected in each mode, shared by the host and the URL table. No row
// is allowed in loopback-only and refused when open, because the stricter mode may only take
// inputs away. A row that is false in both columns is malformed.
struct Case {
  const char* input;
  bool allowedLoopbackOnly;
  bool allowedOpen;
};

// Host names and literals.
const Case kHosts[] = {
    {"127.0.0.1", true, true},
    {"127.255.255.254", true, true},
    {"localhost", true, true},
    {"LocalHost.", true, true},
    {"[::1]", true, true},
    {"::1", true, true},
    {"[::ffff:127.0.0.2]", true, true},
    {"10.0.0.1", false, true},
    {"128.0.0.1", false, true},
    {"0.0.0.0", false, true},
    {"255.255.255.255", false, true},
    {"example.com", false, true},
    {"localhost.example.com", false, true},
    {"my_host-1.lan", false, true},
    {"[2001:db8::1]", false, true},
    {"[::ffff:10.0.0.1]", false, true},
    // Numeric forms the resolver would accept but that are not dotted quads are names, and a
    // name never passes loopback-only.
    {"127.1", false, true},
    {"2130706433", false, true},
    {"0x7f.0.0.1", false, true},
    // Malformed in either mode.
    {"", false, false},
    {"a..b", false, false},
    {".example.com", false, false},
    {"exa mple.com", false, false},
    {"host/path", false, false},
    {"user@host", false, false},
    {"[127.0.0.1]", false, false},
    {"[localhost]", false, false},
    {"[::1", false, false},
    {"1::2::3", false, false},
    {"bad\nname", false, false},
};

TEST_F(NetBoundaryTest, HostTable) {
  for (const Case& c : kHosts) {
    SetLoopbackOnlyForTest(true);
    NetVerdict v = CheckHost(c.input);
    EXPECT_EQ(c.allowedLoopbackOnly, v.allowed) << "loopback-only: \"" << c.input << "\"";
    // An error text is present exactly when the verdict is a refusal, so callers may test either
    // one.
    EXPECT_EQ(v.allowed, v.error.empty()) << c.input;
    // The second pass shows that the mode is looked up on each call, and that the open mode still
    // parses its input: malformed rows must fail here too.
    SetLoopbackOnlyForTest(false);
    v = CheckHost(c.input);
    EXPECT_EQ(c.allowedOpen, v.allowed) << "open: \"" << c.input << "\"";
  }
}

// URLs are judged by the host they name, after the syntax has passed. Port 99999 is above 65535,
// so that row fails in both modes although its host is loopback. Percent-encoded digits in the
// host are not decoded to 127. The backslash row is refused because readers disagree on it: taken
// as a slash it names evil.example, otherwise 127.0.0.1.
const Case kUrls[] = {
    {"http://127.0.0.1/", true, true},
    {"http://127.0.0.1:8080/path?q=1#f", true, true},
    {"http://localhost:80", true, true},
    {"https://user:pw@127.0.0.9:443/x", true, true},
    {"http://[::1]:8080/", true, true},
    {"HTTP://127.0.0.1", true, true},
    {"svn+ssh://127.0.0.1/repo", true, true},
    {"http://example.com/", false, true},
    {"http://10.0.0.1:6346/", false, true},
    // The host is what follows the last '@' of the authority.
    {"http://127.0.0.1@evil.example/", false, true},
    {"http://127.0.0.1:80@evil.example/", false, true},
    // '@' after the authority belongs to the path, query or fragment.
    {"http://evil.example/@127.0.0.1", false, true},
    {"http://evil.example?@127.0.0.1", false, true},
    {"http://evil.example#@127.0.0.1", false, true},
    // Malformed in either mode.
    {"", false, false},
    {"127.0.0.1/path", false, false},
    {"//127.0.0.1/", false, false},
    {"1http://127.0.0.1/", false, false},
    {"http:///path", false, false},
    {"http://user@/path", false, false},
    {"http://127.0.0.1:99999/", false, false},
    {"http://127.0.0.1:8o/", false, false},
    {"http://127.0.0.1 /", false, false},
    {"http://evil.example\\@127.0.0.1/", false, false},
    {"http://[::1/", false, false},
    {"http://[::1]x/", false, false},
    {"http://%31%32%37.0.0.1/", false, false},
};

TEST_F(NetBoundaryTest, UrlTable) {
  for (const Case& c : kUrls) {
    SetLoopbackOnlyForTest(true);
    NetVerdict v = CheckUrl(c.input);
    EXPECT_EQ(c.allowedLoopbackOnly, v.allowed) << "loopback-only: \"" << c.input << "\"";
    EXPECT_EQ(v.allowed, v.error.empty()) << c.input;
    SetLoopbackOnlyForTest(false);
    v = CheckUrl(c.input);
    EXPECT_EQ(c.allowedOpen, v.allowed) << "open: \"" << c.input << "\"";
  }
}

TEST_F(NetBoundaryTest, RefusalSaysWhatAndWhy) {
  SetLoopbackOnlyForTest(true);
  // This message is compared in full, so any change of wording must be made here too. inet_addr
  // gives network byte order, and the text has to print it back as 10.0.0.1.
  EXPECT_EQ("network access to 10.0.0.1 refused: MIRELUNE_LOOPBACK_ONLY=1 allows only 127.0.0.0/8",
            CheckAddress(inet_addr("10.0.0.1")).error);
  EXPECT_NE(std::string::npos, CheckUrl("http://example.com:80/").error.find("example.com"));
  // The host would pass in this mode, so the text must blame the URL and not the loopback rule.
  EXPECT_NE(std::string::npos, CheckUrl("http://127.0.0.1:99999/").error.find("bad URL"));
  // Outside input reaches the error text printable only.
  EXPECT_EQ(std::string::npos, CheckHost("bad\nname").error.find('\n'));
}

TEST_F(NetBoundaryTest, SocketAddresses) {
  SetLoopbackOnlyForTest(true);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(CheckAddress(reinterpret_cast<sockaddr*>(&in)).allowed);
  in.sin_addr.s_addr = inet_addr("192.168.1.1");
  EXPECT_FALSE(CheckAddress(reinterpret_cast<sockaddr*>(&in)).allowed);

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  EXPECT_TRUE(CheckAddress(reinterpret_cast<sockaddr*>(&in6)).allowed);
  inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
  EXPECT_FALSE(CheckAddress(reinterpret_cast<sockaddr*>(&in6)).allowed);

  // A Unix domain socket stays on this machine, so its family alone is enough to pass and the path
  // can be left empty.
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  EXPECT_TRUE(CheckAddress(reinterpret_cast<sockaddr*>(&un)).allowed);
  // A null address is refused and not dereferenced. The cast gives nullptr the sockaddr pointer
  // type.
  EXPECT_FALSE(CheckAddress(static_cast<const sockaddr*>(nullptr)).allowed);

  SetLoopbackOnlyForTest(false);
  in.sin_addr.s_addr = inet_addr("192.168.1.1");
  EXPECT_TRUE(CheckAddress(reinterpret_cast<sockaddr*>(&in)).allowed);
  // in6 still holds 2001:db8::1 from above, the address that loopback-only refused.
  EXPECT_TRUE(CheckAddress(reinterpret_cast<sockaddr*>(&in6)).allowed);
}

TEST_F(NetBoundaryTest, BroadcastAndBindFollowTheMode) {
  SetLoopbackOnlyForTest(true);
  EXPECT_EQ(inet_addr("127.255.255.255"), BroadcastAddress());
  EXPECT_EQ(inet_addr("127.0.0.1"), DefaultBindAddress());
  EXPECT_TRUE(CheckAddress(BroadcastAddress()).allowed);
  SetLoopbackOnlyForTest(false);
  EXPECT_EQ(inet_addr("255.255.255.255"), BroadcastAddress());
  EXPECT_EQ(htonl(INADDR_ANY), DefaultBindAddress());
}

TEST_F(NetBoundaryTest, ModeComesFromTheEnvironment) {
  const char* saved = std::getenv("MIRELUNE_LOOPBACK_ONLY");
  // Copied because setenv and unsetenv may invalidate the pointer getenv returned. From here on
  // saved only tells whether the variable was set, which keeps an empty value apart from an unset
  // one.
  std::string keep = saved ? saved : "";
  const struct {
    const char* value;  // nullptr: unset
    bool loopbackOnly;
  } kValues[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {nullptr, false}};
  // No override is active and nothing is reset between rows, so LoopbackOnly has to read the
  // variable afresh each time.
  for (const auto& v : kValues) {
    if (v.value) {
      setenv("MIRELUNE_LOOPBACK_ONLY", v.value, 1);
    } else {
      unsetenv("MIRELUNE_LOOPBACK_ONLY");
    }
    EXPECT_EQ(v.loopbackOnly, LoopbackOnly()) << (v.value ? v.value : "(unset)");
  }
  // The last row left the variable unset, so true can come only from the override, which therefore
  // outranks the environment.
  SetLoopbackOnlyForTest(true);
  EXPECT_TRUE(LoopbackOnly());
  if (saved) {
    setenv("MIRELUNE_LOOPBACK_ONLY", keep.c_str(), 1);
  } else {
    unsetenv("MIRELUNE_LOOPBACK_ONLY");
  }
}

}  // namespace
}  // namespace mirelune
