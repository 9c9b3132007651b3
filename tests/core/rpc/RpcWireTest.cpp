// The remote control's bytes-in parts: the HTTP request reader, the gate every request passes
// (path, login, session id, method), the whitelist and the JSON call reader with its error
// results.
#include <gtest/gtest.h>

#include <string>

#include "core/common/Base64.h"
#include "core/rpc/RpcHttp.h"
#include "core/rpc/RpcRequest.h"

namespace mirelune::rpc {
namespace {

using State = HttpRead::State;

TEST(RpcHttpRead, RequestsWholeCutAndRefused) {
  const std::string post =
      "POST /transmission/rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  struct Case {
    std::string bytes;
    size_t cap;
    State state;
  } cases[] = {
      {post, 1000, State::kComplete},
      {post + "POST /next", 1000, State::kComplete},  // the next request stays for later
      {post.substr(0, post.size() - 1), 1000, State::kNeedMore},              // body not all here
      {post.substr(0, 30), 1000, State::kNeedMore},                           // head not all here
      {"POST /a HTTP/1.1\nContent-Length: 2\n\nab", 1000, State::kComplete},  // bare LF
      // The length alone is enough to refuse: the body is never waited for.
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 1000, State::kTooLarge},
      {std::string(2000, 'a'), 1000, State::kTooLarge},  // a head that never ends
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 1000, State::kBad},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 1000, State::kBad},
      {"POST /a HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 1000, State::kBad},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1000, State::kBad},
      {"POST /a HTTP/1.1\r\nno colon here\r\n\r\n", 1000, State::kBad},
      {"POST\r\n\r\n", 1000, State::kBad},
      {"POST /a FTP/1.0\r\n\r\n", 1000, State::kBad},
  };
  for (const Case& c : cases) {
    const HttpRead read = ReadHttpRequest(c.bytes, c.cap);
    EXPECT_EQ(read.state, c.state) << c.bytes.substr(0, 80);
  }
  const HttpRead read = ReadHttpRequest(post + "POST /next", 1000);
  EXPECT_EQ(read.consumed, post.size());
  EXPECT_EQ(read.request.body, "hello");
  EXPECT_EQ(read.request.target, "/transmission/rpc");
  ASSERT_NE(read.request.Header("host"), nullptr);
}

IncomingRequest Request(std::string method, std::string target, std::string session,
                        std::string auth) {
  IncomingRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.version = "HTTP/1.1";
  if (!session.empty()) r.headers["x-transmission-session-id"] = session;
  if (!auth.empty()) r.headers["authorization"] = auth;
  return r;
}

TEST(RpcGate, LoginBeforeSessionIdThenMethod) {
  GateConfig open{"", "", "SID"};
  GateConfig login{"ann", "p:ss", "SID"};
  const std::string good = "Basic " + Base64Encode("ann:p:ss");
  struct Case {
    const GateConfig* config;
    IncomingRequest request;
    int status;
  } cases[] = {
      {&open, Request("POST", "/transmission/rpc", "SID", ""), 0},
      {&open, Request("POST", "/transmission/rpc", "", ""), 409},
      {&open, Request("POST", "/transmission/rpc", "SID2", ""), 409},
      {&open, Request("POST", "/transmission/rpc", "SI", ""), 409},
      {&open, Request("POST", "/other", "SID", ""), 404},
      {&open, Request("GET", "/transmission/rpc", "SID", ""), 405},
      {&login, Request("POST", "/transmission/rpc", "SID", good), 0},
      {&login, Request("POST", "/transmission/rpc", "", good), 409},
      // No id is told before the login is right.
      {&login, Request("POST", "/transmission/rpc", "", ""), 401},
      {&login, Request("POST", "/transmission/rpc", "SID", ""), 401},
      {&login, Request("POST", "/transmission/rpc", "SID", "Basic " + Base64Encode("ann:p")), 401},
      {&login, Request("POST", "/transmission/rpc", "SID", "Basic " + Base64Encode("ann:p:ssx")),
       401},
      {&login, Request("POST", "/transmission/rpc", "SID", "Basic " + Base64Encode("bob:p:ss")),
       401},
      {&login, Request("POST", "/transmission/rpc", "SID", "Bearer " + Base64Encode("ann:p:ss")),
       401},
      {&login, Request("POST", "/transmission/rpc", "SID", "basic " + Base64Encode("ann:p:ss")), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckGate(c.request, *c.config), c.status)
        << c.request.method << " " << c.request.target;
  }
}

TEST(RpcGate, SecretsCompareWhole) {
  EXPECT_TRUE(SecretsEqual("abc", "abc"));
  EXPECT_TRUE(SecretsEqual("", ""));
  EXPECT_FALSE(SecretsEqual("abc", "abd"));
  EXPECT_FALSE(SecretsEqual("abc", "abcd"));
  EXPECT_FALSE(SecretsEqual("abc", ""));
}

TEST(RpcWhitelist, EntriesAndWildcards) {
  const uint32_t local = 0x7f000001;  // 127.0.0.1
  const uint32_t other = 0x7f000002;  // 127.0.0.2
  const uint32_t lan = 0xc0a80105;    // 192.168.1.5
  struct Case {
    const char* list;
    uint32_t address;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", local, true},
      {"127.0.0.1", other, false},
      {"127.0.0.1,192.168.1.*", lan, true},
      {"127.0.0.1, 192.168.*.*", lan, true},
      {"127.0.0.*", other, true},
      {"*.*.*.*", lan, true},
      {"", local, false},
      {"192.168.1", lan, false},
      {"192.168.1.5.1", lan, false},
      {"192.168.1.256", lan, false},
      {"192.168.01x.5", lan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressAllowed(c.list, c.address), c.allowed) << c.list;
  EXPECT_TRUE(WhitelistValid("127.0.0.1,192.168.*.*"));
  EXPECT_FALSE(WhitelistValid("127.0.0.1,localhost"));
}

TEST(RpcRequestReader, CallsAndErrorResults) {
  struct Case {
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"method":"session-get","tag":7})", ""},
      {R"({"method":"torrent-get","arguments":{"fields":["id"]}})", ""},
      {R"({"method":"session-get","arguments":null})", ""},
      {"", "malformed JSON request"},
      {"{\"method\":", "malformed JSON request"},
      {"[1,2]", "request is not a JSON object"},
      {R"({"arguments":{}})", "no method name"},
      {R"({"method":5})", "no method name"},
      {R"({"method":"x","arguments":[1]})", "arguments is not an object"},
      {R"({"method":"x","tag":"seven"})", "tag is not an integer"},
      {std::string(100000, '[') + std::string(100000, ']'), "request nested too deeply"},
      {"{\"method\":\"x\",\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}", ""},
  };
  for (const Case& c : cases) {
    const ReadResult r = ReadRpcRequest(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r.call.has_value()) << c.body.substr(0, 60) << ": " << r.error;
    } else {
      EXPECT_FALSE(r.call.has_value()) << c.body.substr(0, 60);
      EXPECT_EQ(r.error, c.error) << c.body.substr(0, 60);
    }
  }
  const ReadResult r = ReadRpcRequest(R"({"method":"session-get","tag":7})");
  EXPECT_EQ(r.call->method, "session-get");
  EXPECT_EQ(*r.call->tag, 7);
}

TEST(RpcRequestReader, AnswerEchoesTagAndSurvivesBadText) {
  const std::string answer = WriteRpcAnswer("success",
                                            {{"name", std::string("a\xff"
                                                                  "b")}},
                                            nlohmann::json(7));
  const nlohmann::json back = nlohmann::json::parse(answer);
  EXPECT_EQ(back["result"], "success");
  EXPECT_EQ(back["tag"], 7);
  EXPECT_EQ(back["arguments"]["name"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(nlohmann::json::parse(WriteRpcAnswer("x", {}, std::nullopt)).contains("tag"));
}

}  // namespace
}  // namespace mirelune::rpc
