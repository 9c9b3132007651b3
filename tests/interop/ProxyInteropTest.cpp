// The proxy layer and HttpClient against real proxies started here on loopback: microsocks
// (SOCKS5, with and without a login) and tinyproxy (HTTP CONNECT, with and without Basic
// credentials), tunnelling to an echo server and a web server of the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/net/CProxyLayer.h"
#include "core/net/EventLoop.h"
#include "core/net/HttpClient.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"
#include "core/net/TestPeers.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::RecordingSocket;
using test::RunUntil;

enum class Program { kMicrosocks, kTinyproxy };

// A proxy program on 127.0.0.1 and a free port, killed by its PID when the test ends.
class ProxyProgram {
 public:
  ProxyProgram(Program program, bool login) : dir_("proxy"), port_(test::FreePort()) {
    const char* binary =
        program == Program::kMicrosocks ? "/usr/bin/microsocks" : "/usr/bin/tinyproxy";
    if (::access(binary, X_OK) != 0) {
      error_ = std::string(binary) + " is missing: run scripts/install-deps";
      return;
    }
    std::vector<std::string> argv = {binary};
    if (program == Program::kMicrosocks) {
      argv.insert(argv.end(), {"-i", "127.0.0.1", "-p", std::to_string(port_)});
      if (login) argv.insert(argv.end(), {"-u", "user", "-P", "secret"});
    } else {
      std::filesystem::path conf = dir_ / "tinyproxy.conf";
      std::ofstream out(conf);
      out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
          << "Allow 127.0.0.1\nLogLevel Error\n";
      if (login) out << "BasicAuth user secret\n";
      out.close();
      argv.insert(argv.end(), {"-d", "-c", conf.string()});
    }
    process_ =
        std::make_unique<test::Subprocess>(argv, std::map<std::string, std::string>{}, dir_.path());
    if (!test::WaitForListener(port_)) {
      error_ = std::string(binary) + " did not start listening: " + process_->Stderr();
    }
  }

  // Empty when the program runs.
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return port_; }

 private:
  test::TempDir dir_;
  uint16_t port_;
  std::string error_;
  std::unique_ptr<test::Subprocess> process_;  // its destructor kills the program by PID
};

struct Mode {
  const char* name;
  int code;  // ProxyCode: 0 none, 1 SOCKS5, 2 SOCKS5 + login, 3 HTTP, 4 HTTP + login
  const char* password;
};

Program ProgramFor(int code) { return code <= 2 ? Program::kMicrosocks : Program::kTinyproxy; }

// Opens a connection through mode the way every owner does.
void Open(RecordingSocket& s, CProxyLayer& layer, const Mode& mode, uint16_t proxyPort,
          uint16_t targetPort) {
  ProxyCode code{mode.code, "127.0.0.1", proxyPort, "user", mode.password};
  ASSERT_TRUE(ApplyProxy(code, layer, s));
  ASSERT_TRUE(s.Create());
  bool ok = s.Connect("127.0.0.1", targetPort);
  ASSERT_TRUE(ok || GetLastSocketError() == kWsaEwouldblock) << GetLastSocketError();
}

TEST(ProxyInteropTest, TunnelLooksLikeADirectConnection) {
  test::ServerThread echo(test::EchoSession());
  std::string payload(300000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  const Mode modes[] = {{"direct", 0, ""},
                        {"microsocks", 1, ""},
                        {"microsocks with login", 2, "secret"},
                        {"tinyproxy", 3, ""},
                        {"tinyproxy with login", 4, "secret"}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    std::unique_ptr<ProxyProgram> proxy;
    if (mode.code != 0) {
      proxy = std::make_unique<ProxyProgram>(ProgramFor(mode.code), mode.code % 2 == 0);
      ASSERT_EQ("", proxy->Error());
    }
    EventLoop loop;
    CProxyLayer layer;
    RecordingSocket s(loop);
    size_t sent = 0;
    s.hook = [&](RecordingSocket& self, const std::string& e) {
      if (e != "connect 0" && e != "write 0") return;
      while (sent < payload.size()) {
        int n = self.Send(payload.data() + sent, static_cast<int>(payload.size() - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    };
    Open(s, layer, mode, proxy ? proxy->Port() : 0, echo.Port());
    ASSERT_TRUE(RunUntil(loop, [&] { return s.received.size() >= payload.size(); }))
        << s.received.size() << " bytes back; events: " << s.events.size();
    EXPECT_TRUE(s.received == payload);
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ("connect 0", s.events.front());
    EXPECT_TRUE(s.Has("write 0"));
    EXPECT_TRUE(s.reports.empty());
    EXPECT_EQ(mode.code != 0, !s.states.empty());  // the layer was in the path
    // Read notices come with data, except the one read event a tunnel posts when it stands.
    EXPECT_LE(s.emptyReads, mode.code == 0 ? 0 : 1);
    s.Close();
  }
}

TEST(ProxyInteropTest, ProxiesRefuseBadLogins) {
  test::ServerThread echo(test::EchoSession());
  struct Refusal {
    const char* name;
    int code;
    const char* password;
    int report;
    const char* message;
  };
  const Refusal refusals[] = {
      {"microsocks, wrong password", 2, "wrong", kProxyAuthFailed, ""},
      {"microsocks, no login", 1, "", kProxyAuthTypeUnknown, ""},
      {"tinyproxy, no login", 3, "", kProxyRequestFailed,
       "HTTP/1.0 407 Proxy Authentication Required"},
      {"tinyproxy, wrong password", 4, "wrong", kProxyRequestFailed, "HTTP/1.0 401 Unauthorized"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ProxyProgram proxy(ProgramFor(r.code), true);
    ASSERT_EQ("", proxy.Error());
    EventLoop loop;
    CProxyLayer layer;
    RecordingSocket s(loop);
    Open(s, layer, Mode{r.name, r.code, r.password}, proxy.Port(), echo.Port());
    ASSERT_TRUE(RunUntil(loop, [&] { return !s.events.empty(); }));
    EXPECT_EQ("connect " + std::to_string(kWsaEconnaborted), s.events.front());
    ASSERT_EQ(1u, s.reports.size());
    EXPECT_EQ(r.report, s.reports[0].first);
    // tinyproxy's status line text varies a little between versions: compare its start.
    EXPECT_EQ(0u, s.reports[0].second.find(std::string(r.message).substr(0, 12)))
        << s.reports[0].second;
    s.Close();
  }
}

TEST(ProxyInteropTest, HttpClientThroughEveryProxy) {
  test::ServerThread web([](int fd) {
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request += c;
    test::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ::shutdown(fd, SHUT_WR);
  });
  for (int code : {1, 2, 3, 4}) {
    SCOPED_TRACE(code);
    ProxyProgram proxy(ProgramFor(code), code % 2 == 0);
    ASSERT_EQ("", proxy.Error());
    HttpClient client;
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(web.Port()) + "/page";
    request.agent = "Internet Download";
    request.proxy =
        ProxyConfig::FromProxyCode(ProxyCode{code, "127.0.0.1", proxy.Port(), "user", "secret"});
    HttpResponse r = client.Get(request);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("hello", r.body);
    if (code % 2 == 0) {
      // The proxy is in the path: a wrong password is refused by it.
      request.proxy.password = "wrong";
      HttpResponse refused = client.Get(request);
      EXPECT_FALSE(refused.ok && refused.status == 200);
    }
  }
}

}  // namespace
}  // namespace mirelune
