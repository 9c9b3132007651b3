// One DHT node on a UDP port: answers the four queries, keeps the routing table fresh, and runs
// iterative get_peers lookups that end with announce_peer to the nodes that gave tokens. Runs on
// the window thread's loop (non-blocking socket, a one-second timer); owned by the torrent list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bittorrent/dht/DhtTable.h"

namespace mirelune {
class EventLoop;
class LoopGate;
}

namespace mirelune::dht {

struct Options {
  uint16_t port = 6881;  // 0: any free port
  std::string bootstrap;  // "host:port,host:port" (IPv4 literals or names)
  std::filesystem::path stateFile;  // node id and table, loaded at start, saved at stop
  int incomingPerAddress = 20;  // queries per second from one address; more are dropped
  int outgoingPerSecond = 50;   // queries we send per second; more wait for the next second
};

class DhtNode {
 public:
  static constexpr int kAlpha = 3;
  static constexpr size_t kK = 8;
  static constexpr auto kQueryTimeout = std::chrono::seconds(3);
  using PeersCallback = std::function<void(const std::vector<PeerAddress>&)>;

  DhtNode(EventLoop& loop, Options options);
  ~DhtNode();  // saves the table
  DhtNode(const DhtNode&) = delete;
  DhtNode& operator=(const DhtNode&) = delete;

  // Binds the socket and pings the bootstrap nodes. False (with why) when the port is taken.
  bool Start(std::string* error = nullptr);
  uint16_t Port() const { return port_; }
  const NodeId& Id() const { return table_.Self(); }
  size_t NodeCount() const { return table_.Size(); }

  // Looks for peers of infoHash; every batch found goes to cb (on the loop thread). At the end
  // the node announces announcePort (when not 0) to the closest nodes that gave tokens.
  // Returns the lookup's id for Cancel.
  int GetPeers(const NodeId& infoHash, uint16_t announcePort, PeersCallback cb);
  void Cancel(int lookupId);
  bool LookupRunning(int lookupId) const { return lookups_.count(lookupId) != 0; }
  // get_peers queries sent for this info hash since start.
  int GetPeersSent(const NodeId& infoHash) const;
  // Adds a node to try (e.g. a bootstrap address): pinged.
  void AddNode(uint32_t address, uint16_t port);
  void Save() const;
  // Counters for the trace and tests.
  uint64_t DroppedIncoming() const { return droppedIncoming_; }

 private:
  struct Candidate {
    Contact contact;
    enum class State { kNew, kSent, kReplied, kFailed } state = State::kNew;
    std::string token;
  };
  struct Lookup {
    NodeId target{};
    bool getPeers = true;
    uint16_t announcePort = 0;
    PeersCallback cb;
    std::vector<Candidate> candidates;  // closest first
    std::vector<PeerAddress> seen;
    Clock::time_point started;
  };
  struct Pending {
    int lookupId = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    NodeId id{};  // zero when unknown (bootstrap ping)
    Clock::time_point sent;
  };

  void OnReadable();
  void OnPacket(std::string_view packet, uint32_t address, uint16_t port);
  void OnQuery(const Message& m, uint32_t address, uint16_t port);
  void OnReply(const Message& m, uint32_t address, uint16_t port);
  void OnTimer();
  bool SendQuery(const std::string& transaction, std::string packet, uint32_t address,
                 uint16_t port, const NodeId& id, int lookupId);
  std::string NextTransaction();
  void Send(const std::string& packet, uint32_t address, uint16_t port);
  void AddCandidates(Lookup& lookup, const std::vector<Contact>& contacts);
  void Step(int lookupId);
  void Finish(int lookupId);
  void Bootstrap();

  EventLoop& loop_;
  Options options_;
  int fd_ = -1;
  int watch_ = -1;
  int timer_ = -1;
  uint16_t port_ = 0;
  std::vector<Contact> savedNodes_;  // from the state file, pinged at start (before table_)
  RoutingTable table_;
  TokenKeeper tokens_;
  PeerStore store_;
  RateLimiter incoming_;
  RateLimiter outgoing_;
  std::vector<std::pair<uint32_t, uint16_t>> bootstrap_;
  std::map<std::string, Pending> pending_;
  std::map<int, Lookup> lookups_;
  std::map<NodeId, int> getPeersSent_;
  int nextLookup_ = 1;
  uint16_t nextTransaction_ = 0;
  int ticks_ = 0;
  uint64_t droppedIncoming_ = 0;
  std::shared_ptr<LoopGate> gate_;   // bootstrap name lookups report behind it
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posts check it still exists
};

struct BootstrapEntry {
  std::string host;
  uint32_t address = 0;  // network order; 0 for a name still to be looked up
  uint16_t port = 0;
};
// "host:port,host:port": IPv4 literals ("localhost" too) and names with their ports; entries
// without a valid port are skipped.
std::vector<BootstrapEntry> ParseBootstrap(const std::string& list);

}  // namespace mirelune::dht
