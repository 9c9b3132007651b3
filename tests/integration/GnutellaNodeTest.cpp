// mirelune-node processes on loopback: two connect with the 0.6 handshake and stay connected on
// keep-alive pings; a third, refused with 503 by a node in the leaf state, learns the hosts of
// the busy answer and connects to one of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/gnutella/DescriptorBuilder.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kNode = std::string(MIRELUNE_BIN_DIR) + "/mirelune-node";

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  ::close(fd);
  return ntohs(in.sin_port);
}

// One mirelune-node with its own per-user and working directories, driven through its console.
class NodeProcess {
 public:
  NodeProcess(const fs::path& root, const std::string& name, uint16_t port, int tickMs)
      : home_(root / (name + "-home")), work_(root / (name + "-work")), port_(port) {
    fs::create_directories(home_);
    fs::create_directories(work_);
    // A web cache that refuses at once: nothing ever reaches the built-in public caches.
    std::ofstream(work_ / "WebCache.net") << "http://127.0.0.1:1/none\n";
    stderrPath_ = root / (name + ".stderr");
    tickMs_ = tickMs;
  }
  ~NodeProcess() {
    if (pid_ <= 0) return;
    if (in_ >= 0) ::close(in_);  // end of input: an orderly shutdown
    if (!WaitExit(10s)) {
      ::kill(pid_, SIGKILL);
      WaitExit(5s);
    }
    if (out_ >= 0) ::close(out_);
  }

  const fs::path& Work() const { return work_; }
  uint16_t Port() const { return port_; }
  std::string Stderr() const {
    std::ifstream in(stderrPath_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Starts the program and waits for its first line.
  bool Start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::setenv("MIRELUNE_HOME", home_.c_str(), 1);
      ::setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
      ::setenv("MIRELUNE_NONINTERACTIVE", "1", 1);
      ::setenv("MIRELUNE_TRACE", "1", 1);
      if (::chdir(work_.c_str()) != 0) ::_exit(126);
      std::string port = std::to_string(port_), tick = std::to_string(tickMs_);
      std::vector<char*> args = {const_cast<char*>(kNode.c_str()),
                                 const_cast<char*>("--port"),
                                 port.data(),
                                 const_cast<char*>("--tick-ms"),
                                 tick.data(),
                                 nullptr};
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    std::optional<std::string> first = ReadLine(20s);
    return first && first->find("node running in " + work_.string()) != std::string::npos;
  }

  // Sends one command; its reply lines without the closing ".", or nullopt when none came.
  std::optional<std::vector<std::string>> Command(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    std::vector<std::string> reply;
    for (;;) {
      std::optional<std::string> l = ReadLine(20s);
      if (!l) return std::nullopt;
      if (*l == ".") return reply;
      reply.push_back(*l);
    }
  }
  std::vector<std::string> Lines(const std::string& command) {
    return Command(command).value_or(std::vector<std::string>{"(no reply)"});
  }
  bool Has(const std::string& command, const std::string& line) {
    for (const std::string& l : Lines(command)) {
      if (l == line) return true;
    }
    return false;
  }
  // The fields of the line of `command` whose first field is `key`.
  std::vector<std::string> Field(const std::string& command, const std::string& key) {
    for (const std::string& l : Lines(command)) {
      std::vector<std::string> fields;
      std::stringstream ss(l);
      for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
      if (!fields.empty() && fields[0] == key) return fields;
    }
    return {};
  }

  // quit: the reply comes once every file is saved; then the process ends with 0.
  int Quit() {
    std::optional<std::vector<std::string>> reply = Command("quit");
    if (!reply || !reply->empty()) return -1;
    if (!WaitExit(20s)) return -1;
    return status_;
  }

 private:
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool WaitExit(std::chrono::milliseconds limit) {
    if (exited_) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path home_, work_, stderrPath_;
  uint16_t port_;
  int tickMs_ = 1000;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = -1;
};

// A blocking socket to 127.0.0.1:port from a chosen loopback address.
int ConnectFrom(const char* source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string ReadHeaderBlock(int fd) {
  std::string text;
  char c;
  while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text += c;
  return text;
}

class GnutellaNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  test::TempDir root_{"gnunodes"};
};

TEST_F(GnutellaNodeTest, TwoNodesConnectAndStayConnectedOnKeepAlivePings) {
  NodeProcess a(root_.path(), "a", FreePort(), 50);
  NodeProcess b(root_.path(), "b", FreePort(), 50);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  EXPECT_EQ(a.Field("status", "port"),
            (std::vector<std::string>{"port", std::to_string(a.Port())}));
  EXPECT_EQ(a.Lines("status"), (std::vector<std::string>{"port\t" + std::to_string(a.Port()),
                                                         "nodes\t0", "leaf\t0", "firewalled\t1"}));

  EXPECT_EQ(b.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  const std::string bSeesA = "127.0.0.1\t" + std::to_string(a.Port()) + "\tconnected\tleaf";
  ASSERT_TRUE(test::WaitFor([&] { return b.Has("nodes", bSeesA); })) << b.Stderr();
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("nodes", "127.0.0.1\t0\tconnected\tleaf"); }));
  EXPECT_EQ(a.Field("status", "firewalled"), (std::vector<std::string>{"firewalled", "0"}));
  EXPECT_EQ(b.Field("status", "firewalled"), (std::vector<std::string>{"firewalled", "1"}));

  // A silent connection is pinged when its window runs empty, and the ping is answered with a
  // pong: after two rounds each side has received at least two descriptors (pings or pongs),
  // and the connection is still up.
  auto received = [](NodeProcess& p) {
    std::vector<std::string> f = p.Field("traffic", "127.0.0.1");
    return f.size() == 4 ? std::stoi(f[2]) : -1;
  };
  ASSERT_TRUE(test::WaitFor([&] { return received(a) >= 2 && received(b) >= 2; }, 90s))
      << a.Stderr() << b.Stderr();
  EXPECT_TRUE(b.Has("nodes", bSeesA));
  EXPECT_TRUE(a.Has("nodes", "127.0.0.1\t0\tconnected\tleaf"));
  EXPECT_EQ(b.Field("status", "nodes"), (std::vector<std::string>{"nodes", "1"}));

  // An orderly stop saves every file; the other side sees the connection go.
  EXPECT_EQ(b.Quit(), 0);
  std::ifstream config(b.Work() / "P2pConfig.ini");
  std::stringstream text;
  text << config.rdbuf();
  EXPECT_NE(text.str().find("ForcedPort=" + std::to_string(b.Port())), std::string::npos);
  EXPECT_TRUE(fs::exists(b.Work() / "GnuCache.net"));
  EXPECT_TRUE(fs::exists(b.Work() / "GnuUltraCache.net"));
  ASSERT_TRUE(test::WaitFor([&] {
    return a.Field("status", "nodes") == std::vector<std::string>{"nodes", "0"};
  }));
  EXPECT_EQ(a.Quit(), 0);
}

// A node that answers every request with 503 and the given X-Try list, on 127.0.0.2.
class RefusingPeer {
 public:
  explicit RefusingPeer(std::string tryList) : tryList_(std::move(tryList)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &in.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::listen(fd_, 4);
    socklen_t length = sizeof in;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&p, 1, 20) != 1) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ReadHeaderBlock(c);
        SendAll(c, "GNUTELLA/0.6 503 Busy\r\nX-Try: " + tryList_ + "\r\n\r\n");
        ::shutdown(c, SHUT_WR);
        ::close(c);
        ++refused;
      }
    });
  }
  ~RefusingPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  std::atomic<int> refused{0};

 private:
  std::string tryList_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(GnutellaNodeTest, ABusyNodesHostsReachTheRefusedNode) {
  NodeProcess a(root_.path(), "a", FreePort(), 100);
  NodeProcess b(root_.path(), "b", FreePort(), 100);
  NodeProcess c(root_.path(), "c", FreePort(), 100);
  // A has plenty of dead ultrapeers to try while it is a leaf, so its other lists stay put.
  {
    std::ofstream ultrapeers(a.Work() / "GnuUltraCache.net");
    for (int i = 0; i < 1000; ++i)
      ultrapeers << "127.0." << (10 + i / 250) << "." << (1 + i % 250) << ":9\n";
  }
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  ASSERT_TRUE(c.Start()) << c.Stderr();

  // An ultrapeer (played here) connects to A and makes it a leaf.
  int ultrapeer = ConnectFrom("127.0.0.5", a.Port());
  ASSERT_GE(ultrapeer, 0);
  SendAll(ultrapeer,
          "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test\r\nX-Ultrapeer: True\r\n"
          "X-Query-Routing: 0.1\r\n\r\n");
  EXPECT_EQ(ReadHeaderBlock(ultrapeer).substr(0, 21), "GNUTELLA/0.6 200 OK\r\n");
  SendAll(ultrapeer, "GNUTELLA/0.6 200 OK\r\n\r\n");
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("status", "leaf\t1"); })) << a.Stderr();

  // A learns two hosts from a refusal: B and a dead one.
  RefusingPeer refuser("127.0.0.1:" + std::to_string(b.Port()) + ", 127.0.0.3:1");
  EXPECT_EQ(a.Lines("connect 127.0.0.2:" + std::to_string(refuser.Port())),
            std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] {
    return a.Has("hosts", "fresh\t127.0.0.1\t" + std::to_string(b.Port())) &&
           a.Has("hosts", "fresh\t127.0.0.3\t1");
  })) << a.Stderr();

  // C, an ordinary leaf, is refused by A with 503 and the hosts to try; it goes on to B.
  SendAll(ultrapeer, BuildPing(Guid{1}, 1));  // keeps A's ultrapeer connection fresh
  EXPECT_EQ(c.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  const std::string cSeesB = "127.0.0.1\t" + std::to_string(b.Port()) + "\tconnected\tleaf";
  ASSERT_TRUE(test::WaitFor([&] { return c.Has("nodes", cSeesB); }, 60s))
      << c.Stderr() << "\n----\n"
      << a.Stderr();
  EXPECT_NE(c.Stderr().find("GNUTELLA/0.6 503 BUSY"), std::string::npos);
  EXPECT_TRUE(test::WaitFor([&] { return b.Has("nodes", "127.0.0.1\t0\tconnected\tleaf"); }));
  EXPECT_TRUE(a.Has("status", "leaf\t1"));
  ::close(ultrapeer);

  EXPECT_EQ(c.Quit(), 0);
  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
