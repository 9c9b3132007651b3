// Servents on one local network find each other over UDP broadcast: a discovery ping at start
// ("<network> PING", "Port: <listening port>") is answered with a discovery pong naming the
// answerer's port, and the sender of either is offered to the host cache. LanResponder holds the
// rules (who may be answered, how often), LanDiscovery the socket the node manager owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/net/CAsyncSocket.h"

namespace mirelune {

class NodeManager;

// An IPv4 network of one of this machine's interfaces (network byte order).
struct LocalNetwork {
  uint32_t address = 0;  // the interface's own address
  uint32_t mask = 0;
};
// The IPv4 networks of the interfaces that are up.
std::vector<LocalNetwork> InterfaceNetworks();
// Loopback, the private ranges (10/8, 172.16/12, 192.168/16), link-local 169.254/16, or an
// address in the subnet of one of networks.
bool IsLocalSender(uint32_t address, const std::vector<LocalNetwork>& networks);

enum class LanMessageKind { kPing, kPong };
struct LanMessage {
  LanMessageKind kind = LanMessageKind::kPing;
  int port = 0;  // the "Port:" header, 0 when missing or not a port
};
// The message when text begins with networkName + " PING\r\n" or " PONG\r\n"; other lines than
// "Port:" are skipped.
std::optional<LanMessage> ReadLanMessage(std::string_view text, std::string_view networkName);
std::string BuildLanMessage(std::string_view networkName, LanMessageKind kind, unsigned port);

// What one received datagram leads to, free of sockets.
class LanResponder {
 public:
  using Clock = std::chrono::steady_clock;
  // A sender gets at most one answer in this time.
  static constexpr std::chrono::seconds kAnswerInterval{1};

  // What the responder needs to know of its servent.
  struct Servent {
    std::string networkName;
    unsigned listeningPort = 0;
    bool leaf = false;
  };
  struct Action {
    std::optional<std::string> reply;  // the pong for the sender
    int offerPort = 0;                 // not 0: the sender is a servent listening there
  };

  explicit LanResponder(std::vector<LocalNetwork> networks = {});
  void SetNetworks(std::vector<LocalNetwork> networks) { networks_ = std::move(networks); }

  Action Receive(std::string_view text, uint32_t sender, const Servent& self,
                 Clock::time_point now);

 private:
  bool IsSelf(uint32_t sender, int port, const Servent& self) const;
  bool MayAnswer(uint32_t sender, Clock::time_point now);

  std::vector<LocalNetwork> networks_;
  std::unordered_map<uint32_t, Clock::time_point> lastAnswer_;
};

// Under MIRELUNE_LOOPBACK_ONLY a broadcast outside 127/8 goes to 127.255.255.255 instead.
uint32_t LanBroadcastTarget(uint32_t configured);
// The broadcast address of the network in networks that holds address (network byte order), or
// 0 when none does (or it is a network of one address).
uint32_t SubnetBroadcastFor(uint32_t address, const std::vector<LocalNetwork>& networks);

// The node manager's discovery socket, bound to the configured port on all addresses, with
// broadcasts and a shared port allowed (several servents on one machine all hear a broadcast).
// When the process is bound to one address, the socket takes that address (pongs come to it)
// and a second one the broadcast address of its network, which hears the pings sent there.
class LanDiscovery : public CAsyncSocket {
 public:
  static constexpr int kMaxDatagram = 1024;

  LanDiscovery(EventLoop& loop, NodeManager& manager);
  ~LanDiscovery() override;
  // False when the socket cannot be made; discovery then stays off.
  bool Open();
  bool IsOpen() const { return GetSocketHandle() >= 0; }
  // Broadcasts the discovery ping.
  void Ping();

  void OnReceive(int error) override;

 private:
  class BroadcastSocket;
  // Reads one datagram from socket (this one or the broadcast one) and answers it from this one.
  void Take(CAsyncSocket& socket);
  LanResponder::Servent Self() const;
  void RefreshNetworks();

  NodeManager& manager_;
  unsigned port_ = 0;
  LanResponder responder_;
  LanResponder::Clock::time_point networksRead_{};
  std::unique_ptr<BroadcastSocket> broadcast_;
};

}  // namespace mirelune
