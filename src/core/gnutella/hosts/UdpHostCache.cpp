/*
 * Asks one UDP host cache for hosts in a single blocking exchange. AskUdpHostCache resolves the
 * name, sends the ping from BuildHostCachePing and hands datagrams from the right sender to
 * ReadHostCachePong. A fresh guid ties the two ends together: it goes out in the ping, and a pong
 * without it yields nothing. Failure, refusal and silence look the same to the caller, an empty
 * list.
 */
#include "core/gnutella/hosts/UdpHostCache.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/common/Trace.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/Ggep.h"
#include "core/net/HostLookup.h"
#include "core/net/NetBoundary.h"

namespace mirelune {
namespace {

constexpr size_t kPongFixed = 14;
constexpr size_t kDatagramLimit = 65536;
// Bounds how late a stop request or the end of the wait is noticed: poll returns after at most
// this long.
constexpr std::chrono::milliseconds kPollStep{100};

}  // namespace

std::string BuildHostCachePing(const Guid& guid) {
  const std::string ggep = WriteGgep({{"SCP", std::string(1, '\0')}}, false);
  std::string d;
  PutDescriptorHeader(d, guid, kFunctionPing, 1, 0, static_cast<uint32_t>(ggep.size()));
  return d + ggep;
}

std::vector<std::string> ReadHostCachePong(std::string_view datagram, const Guid& guid) {
  std::vector<std::string> hosts;
  if (datagram.size() < kDescriptorHeaderSize + kPongFixed) return hosts;
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  const DescriptorView view{bytes, datagram.size()};
  if (view.Function() != kFunctionPong || view.GetGuid() != guid ||
      view.PayloadLength() != datagram.size() - kDescriptorHeaderSize)
    return hosts;
  const size_t ggepAt = kDescriptorHeaderSize + kPongFixed;
  // The size is at least ggepAt here, so equality means no GGEP follows; testing it first keeps
  // bytes[ggepAt] in range.
  if (datagram.size() == ggepAt || bytes[ggepAt] != kGgepMagic) return hosts;
  const std::optional<GgepBlock> block = ReadGgep(bytes + ggepAt, datagram.size() - ggepAt);
  const GgepExtension* ipp = block ? block->Find("IPP") : nullptr;
  // A length that is no multiple of 6 discards the whole list, since the entry boundaries cannot
  // be relied on.
  if (ipp == nullptr || ipp->data.size() % 6 != 0) return hosts;
  for (size_t i = 0; i < ipp->data.size(); i += 6) {
    const auto* p = reinterpret_cast<const uint8_t*>(ipp->data.data() + i);
    // Bytes 0xCA 0x18 give 0x18CA, port 6346.
    const uint16_t port = static_cast<uint16_t>(p[4] | (p[5] << 8));
    if (port == 0 || (p[0] | p[1] | p[2] | p[3]) == 0) continue;
    hosts.push_back(std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) +
                    "." + std::to_string(p[3]) + ":" + std::to_string(port));
  }
  return hosts;
}

std::vector<std::string> AskUdpHostCache(const std::string& hostAndPort,
                                         std::chrono::milliseconds wait,
                                         const std::function<bool()>& stop) {
  std::vector<std::string> hosts;
  const size_t colon = hostAndPort.rfind(':');
  if (colon == std::string::npos) return hosts;
  // Looked up only when the name may be reached at all, and the address checked as well.
  uint32_t address = 0;
  if (HostLookup::Resolve(hostAndPort.substr(0, colon), &address) != 0) return hosts;
  sockaddr_in cache{};
  cache.sin_family = AF_INET;
  // Resolve delivers the address in network order, so only the port needs htons.
  cache.sin_addr.s_addr = address;
  cache.sin_port = htons(static_cast<uint16_t>(std::atoi(hostAndPort.c_str() + colon + 1)));
  Guid guid{};
  if (!NewGuid(&guid)) return hosts;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return hosts;
  if (!BindOutgoing(fd)) {
    ::close(fd);
    return hosts;
  }
  const std::string ping = BuildHostCachePing(guid);
  if (::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&cache),
               sizeof cache) != static_cast<ssize_t>(ping.size())) {
    Trace("UdpHostCache: cannot send to %s", hostAndPort.c_str());
    ::close(fd);
    return hosts;
  }
  std::string buffer(kDatagramLimit, '\0');
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until && !(stop && stop())) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a failed poll both go back to the loop condition, which checks the deadline
    // and stop again.
    if (::poll(&p, 1, static_cast<int>(kPollStep.count())) != 1) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    // Only the cache asked answers; anything else is dropped.
    if (n <= 0 || from.sin_addr.s_addr != cache.sin_addr.s_addr || from.sin_port != cache.sin_port)
      continue;
    // A datagram that is no valid answer gives an empty list, and the wait goes on.
    const std::vector<std::string> got =
        ReadHostCachePong(std::string_view(buffer.data(), static_cast<size_t>(n)), guid);
    for (const std::string& h : got) {
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
    }
    // One pong with hosts is the answer; more may follow at once, but waiting for them is not
    // worth the time.
    if (!hosts.empty()) break;
  }
  ::close(fd);
  return hosts;
}

}  // namespace mirelune
