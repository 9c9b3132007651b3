// Asking a UDP host cache: the ping's form, the pong's packed hosts, and the whole exchange with
// a host cache played on loopback, also as the host cache's fetch does it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/common/FileUtil.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostChecks.h"
#include "core/gnutella/hosts/UdpHostCache.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/Ggep.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

std::string Packed(std::initializer_list<std::pair<uint32_t, uint16_t>> hosts) {
  std::string data;
  for (const auto& [address, port] : hosts) {
    for (int shift : {24, 16, 8, 0}) data.push_back(static_cast<char>((address >> shift) & 0xFF));
    data.push_back(static_cast<char>(port & 0xFF));
    data.push_back(static_cast<char>(port >> 8));
  }
  return data;
}

std::string Pong(const Guid& guid, const std::string& ipp, uint8_t function = kFunctionPong) {
  const std::string ggep = WriteGgep({{"IPP", ipp}}, false);
  std::string d;
  PutDescriptorHeader(d, guid, function, 1, 0, static_cast<uint32_t>(14 + ggep.size()));
  d += std::string(14, '\0') + ggep;
  return d;
}

TEST(UdpHostCacheTest, PingAndPongForms) {
  const Guid guid{1, 2, 3};
  const std::string ping = BuildHostCachePing(guid);
  ASSERT_GT(ping.size(), kDescriptorHeaderSize);
  const DescriptorView view{reinterpret_cast<const uint8_t*>(ping.data()), ping.size()};
  EXPECT_EQ(view.Function(), kFunctionPing);
  EXPECT_EQ(view.Ttl(), 1);
  EXPECT_EQ(view.PayloadLength(), ping.size() - kDescriptorHeaderSize);
  const auto block = ReadGgep(view.Payload(), view.PayloadLength());
  ASSERT_TRUE(block.has_value());
  EXPECT_NE(block->Find("SCP"), nullptr);

  const std::string two = Packed({{0x01020304, 6346}, {0x0A000001, 6347}});
  EXPECT_EQ(ReadHostCachePong(Pong(guid, two), guid),
            (std::vector<std::string>{"1.2.3.4:6346", "10.0.0.1:6347"}));
  // Zero addresses and ports are skipped; another GUID, a ping, a cut datagram or an IPP that is
  // not whole pairs give nothing.
  EXPECT_EQ(ReadHostCachePong(Pong(guid, Packed({{0, 1}, {0x01020304, 0}, {0x05060708, 9}})), guid),
            std::vector<std::string>{"5.6.7.8:9"});
  EXPECT_TRUE(ReadHostCachePong(Pong(Guid{9}, two), guid).empty());
  EXPECT_TRUE(ReadHostCachePong(Pong(guid, two, kFunctionPing), guid).empty());
  const std::string whole = Pong(guid, two);
  EXPECT_TRUE(ReadHostCachePong(whole.substr(0, whole.size() - 1), guid).empty());
  EXPECT_TRUE(ReadHostCachePong(Pong(guid, two.substr(0, 7)), guid).empty());
}

// A host cache on 127.0.0.1: it answers a ping that asks for cached pongs with one pong listing
// two hosts.
class LoopbackHostCache {
 public:
  LoopbackHostCache() : fd_(test::BoundSocket(SOCK_DGRAM, "127.0.0.1", 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHostCache() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(test::LocalPort(fd_)); }
  std::atomic<int> pings{0};

 private:
  void Serve() {
    char buffer[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < static_cast<ssize_t>(kDescriptorHeaderSize)) continue;
      const DescriptorView view{reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)};
      const auto block = ReadGgep(view.Payload(), view.PayloadLength());
      if (view.Function() != kFunctionPing || !block || block->Find("SCP") == nullptr) continue;
      ++pings;
      const std::string pong =
          Pong(view.GetGuid(), Packed({{0x7F000002, 6346}, {0x7F000003, 6347}}));
      ::sendto(fd_, pong.data(), pong.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AllowAll : public HostChecks {
 public:
  bool IsNotSelf(const std::string&, int) const override { return true; }
  bool IsHostAllowed(uint32_t) const override { return true; }
  bool IsHostBlocked(uint32_t) const override { return false; }
};

TEST(UdpHostCacheTest, AskingACacheOnLoopbackGivesItsHosts) {
  LoopbackHostCache uhc;
  EXPECT_EQ(AskUdpHostCache(uhc.Address(), 10s),
            (std::vector<std::string>{"127.0.0.2:6346", "127.0.0.3:6347"}));
  EXPECT_EQ(uhc.pings.load(), 1);
  // Off this computer nothing is sent under MIRELUNE_LOOPBACK_ONLY.
  EXPECT_TRUE(AskUdpHostCache("uhc.example.org:9999", 10s).empty());

  // The host cache's fetch asks it before any web cache; its hosts become ultrapeers to try.
  test::TempDir dir{"uhc"};
  ASSERT_TRUE(WriteFileAtomic(dir / "WebCache.net", ""));
  AllowAll checks;
  HostCache cache(dir.path().string() + "/", 1, checks);
  cache.SetBootstrap({{}, {"uhc.example.org:9999", uhc.Address()}});
  cache.LoadWebCaches();
  cache.StartWebCacheWorker();
  cache.JoinWebCacheWorker();
  EXPECT_EQ(uhc.pings.load(), 2);
  EXPECT_EQ(cache.FetchedHostCount(), 2u);
  cache.Tick();
  cache.Tick();
  ASSERT_EQ(cache.UltrapeerHosts().size(), 2u);
}

}  // namespace
}  // namespace mirelune
