/*
 * Finds servents on the local network by sending and answering short UDP text messages. Ping
 * broadcasts this servent's listening port; a datagram that arrives on either socket goes through
 * Take, which checks the sender's address, lets LanResponder decide, and then offers the sender to
 * the host cache or sends a pong. The responder works from a list of interface networks that Take
 * renews when it has grown old. Open must succeed before Ping sends anything. Addresses are in
 * network byte order except where a range or an octet is tested.
 */
#include "core/gnutella/hosts/LanDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketEvent.h"

namespace mirelune {
namespace {

// Host byte order.
bool InRange(uint32_t host, uint32_t network, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (host & mask) == network;
}

// Interfaces can change while the servent runs, so Take reads the networks again once the list is
// older than this.
constexpr std::chrono::seconds kNetworksMaxAge{60};
// Senders remembered for the answer interval; past this many the stale ones are dropped.
constexpr size_t kRememberedSenders = 1024;

}  // namespace

// Empty when the interfaces cannot be read; IsLocalSender then still knows its fixed ranges.
std::vector<LocalNetwork> InterfaceNetworks() {
  std::vector<LocalNetwork> networks;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return networks;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs may give an interface without an address, and the casts below hold only for IPv4.
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
      continue;
    LocalNetwork n;
    n.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    n.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    networks.push_back(n);
  }
  ::freeifaddrs(list);
  return networks;
}

bool IsLocalSender(uint32_t address, const std::vector<LocalNetwork>& networks) {
  // The range constants are in host order. The subnet test below needs no conversion, since both
  // sides are masked in the same order.
  const uint32_t host = ntohl(address);
  if (InRange(host, 0x7F000000u, 8) || InRange(host, 0x0A000000u, 8) ||
      InRange(host, 0xAC100000u, 12) || InRange(host, 0xC0A80000u, 16) ||
      InRange(host, 0xA9FE0000u, 16))
    return true;
  for (const LocalNetwork& n : networks) {
    // A mask of 0 would make the whole Internet one subnet.
    if (n.mask != 0 && (address & n.mask) == (n.address & n.mask)) return true;
  }
  return false;
}

std::optional<LanMessage> ReadLanMessage(std::string_view text, std::string_view networkName) {
  // An empty name would be a prefix of every datagram, so it matches nothing.
  if (networkName.empty() || text.substr(0, networkName.size()) != networkName) return std::nullopt;
  const std::string_view rest = text.substr(networkName.size());
  LanMessage message;
  if (rest.substr(0, 7) == " PING\r\n") {
    message.kind = LanMessageKind::kPing;
  } else if (rest.substr(0, 7) == " PONG\r\n") {
    message.kind = LanMessageKind::kPong;
  } else {
    return std::nullopt;
  }
  // The header lines, up to the empty line (or the end of the datagram).
  size_t start = networkName.size() + 7;
  // A last line without a line end is read as well: end becomes the text's size, and start then
  // moves past it and ends the loop.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.empty()) break;
    if (ToLower(line.substr(0, 5)) == "port:") {
      const std::string_view value = line.substr(5);
      // After leading spaces only one to five digits are accepted, so the number cannot overflow.
      // "Port: 6346" gives 6346, while "Port: 70000" passes here but is out of range below and
      // gives 0. With several such lines the last one counts.
      const size_t digits = value.find_first_not_of(' ');
      const bool numeric = digits != std::string_view::npos && value.size() - digits <= 5 &&
                           value.find_first_not_of("0123456789", digits) == std::string_view::npos;
      const int port = numeric ? LeadingInt(value) : 0;
      message.port = port >= 1 && port <= 65535 ? port : 0;
    }
    start = end + 2;
  }
  return message;
}

// Port 6346 gives the name and PING or PONG on the first line, "Port: 6346" on the second, then
// the empty line at which ReadLanMessage stops.
std::string BuildLanMessage(std::string_view networkName, LanMessageKind kind, unsigned port) {
  return std::string(networkName) + (kind == LanMessageKind::kPing ? " PING\r\n" : " PONG\r\n") +
         "Port: " + std::to_string(port) + "\r\n\r\n";
}

LanResponder::LanResponder(std::vector<LocalNetwork> networks) : networks_(std::move(networks)) {}

// A broadcast also reaches its own sender, which must not be offered to itself as a host. Address
// and port must both match, so a second servent on this machine with another listening port still
// counts as a different one.
bool LanResponder::IsSelf(uint32_t sender, int port, const Servent& self) const {
  if (port < 0 || static_cast<unsigned>(port) != self.listeningPort) return false;
  if (InRange(ntohl(sender), 0x7F000000u, 8)) return true;
  for (const LocalNetwork& n : networks_) {
    if (n.address == sender) return true;
  }
  return false;
}

bool LanResponder::MayAnswer(uint32_t sender, Clock::time_point now) {
  // Only entries whose interval has passed are dropped; forgetting a newer one would let that
  // sender be answered again too soon.
  if (lastAnswer_.size() >= kRememberedSenders) {
    std::erase_if(lastAnswer_, [now](const auto& e) { return now - e.second >= kAnswerInterval; });
  }
  auto [it, added] = lastAnswer_.try_emplace(sender, now);
  if (added) return true;
  // A refusal leaves the stored time alone, so frequent pings do not prolong the wait: of pings at
  // 0, 0.6 and 1.2 seconds the first and third are answered.
  if (now - it->second < kAnswerInterval) return false;
  it->second = now;
  return true;
}

// Pings and pongs alike can offer the sender as a host, but only a ping is answered, which keeps
// two servents from answering each other forever. MayAnswer is asked last because it records an
// answer; asked earlier, it would note one that is never sent.
LanResponder::Action LanResponder::Receive(std::string_view text, uint32_t sender,
                                           const Servent& self, Clock::time_point now) {
  Action action;
  if (!IsLocalSender(sender, networks_)) return action;
  const std::optional<LanMessage> message = ReadLanMessage(text, self.networkName);
  if (!message) return action;
  if (message->port != 0 && !IsSelf(sender, message->port, self)) action.offerPort = message->port;
  // A servent that has no listening port has nothing to announce.
  if (message->kind == LanMessageKind::kPing && !self.leaf && self.listeningPort != 0 &&
      MayAnswer(sender, now))
    action.reply = BuildLanMessage(self.networkName, LanMessageKind::kPong, self.listeningPort);
  return action;
}

uint32_t LanBroadcastTarget(uint32_t configured) {
  // The shift leaves the first octet, so a configured address within 127/8 is kept.
  if (LoopbackOnly() && (ntohl(configured) >> 24) != 127) return BroadcastAddress();
  return configured;
}

uint32_t SubnetBroadcastFor(uint32_t address, const std::vector<LocalNetwork>& networks) {
  for (const LocalNetwork& n : networks) {
    // A zero mask would match every address, and a full one leaves no host bits to set for a
    // broadcast.
    if (n.mask == 0 || n.mask == 0xFFFFFFFFu) continue;
    if ((address & n.mask) == (n.address & n.mask)) return (n.address & n.mask) | ~n.mask;
  }
  return 0;
}

// Hears what is broadcast to the bound address's network; LanDiscovery answers it.
class LanDiscovery::BroadcastSocket : public CAsyncSocket {
 public:
  BroadcastSocket(EventLoop& loop, LanDiscovery& owner) : CAsyncSocket(loop), owner_(owner) {}
  ~BroadcastSocket() override { Close(); }
  void OnReceive(int error) override {
    if (error == 0) owner_.Take(*this);
  }

 private:
  // Stays valid because the owner holds this socket in broadcast_.
  LanDiscovery& owner_;
};

namespace {

// A datagram socket on address:port (network byte order address) that shares the port and may
// broadcast; the shared port must be allowed before the bind, so it is made here. -1 on failure.
int OpenSharedPort(uint32_t address, int port) {
  const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return -1;
  const int one = 1;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  in.sin_addr.s_addr = address;
  // On failure the handle is closed here; on success it is the caller's to close until Attach has
  // taken it.
  if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      ::bind(handle, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

LanDiscovery::LanDiscovery(EventLoop& loop, NodeManager& manager)
    : CAsyncSocket(loop), manager_(manager) {}

// Defined here, where BroadcastSocket is a complete type, as the unique_ptr needs to delete it.
LanDiscovery::~LanDiscovery() = default;

// The result speaks for the main socket only; without the second one discovery still runs.
bool LanDiscovery::Open() {
  const int port = manager_.Doc().Config().lanPort;
  // Checked before the port is narrowed to 16 bits for the bind.
  if (port < 1 || port > 65535) {
    Trace("LanDiscovery: no valid port (%d); discovery is off", port);
    return false;
  }
  // Without a bound address, all addresses: a socket bound to one address does not hear
  // broadcasts. Under MIRELUNE_LOOPBACK_ONLY what comes from outside 127/8 is dropped on receipt.
  const uint32_t bound = ProcessBindAddress();
  const int handle = OpenSharedPort(bound != 0 ? bound : htonl(INADDR_ANY), port);
  if (handle < 0 || !Attach(handle, kFdRead)) {
    Trace("LanDiscovery: cannot open UDP port %d; discovery is off", port);
    if (handle >= 0) ::close(handle);
    return false;
  }
  port_ = static_cast<unsigned>(port);
  // The responder starts with no networks, so they are read before the first datagram is handled.
  RefreshNetworks();
  // A socket on all addresses hears the broadcasts itself and needs no second one.
  if (bound == 0) return true;
  const uint32_t subnet = SubnetBroadcastFor(bound, InterfaceNetworks());
  const int heard = subnet != 0 ? OpenSharedPort(subnet, port) : -1;
  if (heard < 0) {
    Trace("LanDiscovery: no broadcast address to hear on beside %s; only pongs are heard",
          DottedAddress(bound).c_str());
    return true;
  }
  broadcast_ = std::make_unique<BroadcastSocket>(Loop(), *this);
  if (!broadcast_->Attach(heard, kFdRead)) {
    ::close(heard);
    broadcast_.reset();
  }
  return true;
}

void LanDiscovery::RefreshNetworks() {
  responder_.SetNetworks(InterfaceNetworks());
  // Set even when no network was found, so a failed read is not repeated for every datagram.
  networksRead_ = LanResponder::Clock::now();
}

// Built anew for each datagram, so a change of listening port or leaf state counts at once.
LanResponder::Servent LanDiscovery::Self() const {
  return {manager_.Doc().NetworkName(), manager_.ListeningPort(), manager_.LeafState()};
}

void LanDiscovery::Ping() {
  // Without a listening port there is nothing others could connect to.
  if (!IsOpen() || manager_.ListeningPort() == 0) return;
  const std::string ping = BuildLanMessage(manager_.Doc().NetworkName(), LanMessageKind::kPing,
                                           manager_.ListeningPort());
  const std::string target =
      DottedAddress(LanBroadcastTarget(manager_.Doc().Config().lanBroadcastAddress));
  SendTo(ping.data(), static_cast<int>(ping.size()), port_, target.c_str());
}

void LanDiscovery::OnReceive(int error) {
  if (error == 0) Take(*this);
}

void LanDiscovery::Take(CAsyncSocket& socket) {
  char buffer[kMaxDatagram];
  std::string from;
  unsigned fromPort = 0;
  const int n = socket.ReceiveFrom(buffer, sizeof buffer, &from, &fromPort);
  // Covers a failed read and an empty datagram.
  if (n <= 0) return;
  const std::optional<uint32_t> sender = ParseDottedAddress(from);
  if (!sender || !CheckAddress(*sender).allowed) return;
  const auto now = LanResponder::Clock::now();
  // Done before Receive, whose checks for a local sender and for this servent itself both use the
  // list.
  if (now - networksRead_ > kNetworksMaxAge) RefreshNetworks();
  const LanResponder::Action action =
      responder_.Receive(std::string_view(buffer, static_cast<size_t>(n)), *sender, Self(), now);
  // The host is the datagram's source address with the port named in the message; fromPort is only
  // the port the datagram was sent from. The host lists belong to the window thread, so this has
  // to run there.
  if (action.offerPort != 0)
    manager_.Doc().Hosts().AddHost(from, action.offerPort, std::time(nullptr), false);
  // The pong goes to the discovery port, whatever port the ping came from.
  if (action.reply)
    SendTo(action.reply->data(), static_cast<int>(action.reply->size()), port_, from.c_str());
}

}  // namespace mirelune
