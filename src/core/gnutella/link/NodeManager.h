// The node side of the controller: the listening socket and the sorting of accepted
// connections, outgoing connections to hosts of the host cache, the node list and its
// one-second step (rates, clean-up, node ticks, connection policy), the leaf state, and the host
// lists a busy answer hands out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/link/IncomingHandoff.h"
#include "core/gnutella/route/DescriptorRouter.h"
#include "core/gnutella/route/PingAnswerer.h"
#include "core/gnutella/wire/Guid.h"

namespace mirelune {

class CGnuDoc;
class CGnuNode;
class EventLoop;
class IncomingConnection;
class LanDiscovery;
class NodeListener;

class NodeManager {
 public:
  static constexpr int kListenAttempts = 3;
  static constexpr int kListenBacklog = 5;
  // At most this many accepted connections wait to say what they want (fewer when the
  // descriptor limit is low: a quarter of the sockets a loop may hold, at least 8).
  static constexpr int kMaxPending = 256;
  static int PendingCap();
  // Of those, at most this many from one address.
  static constexpr size_t kMaxPendingPerAddress = 8;

  explicit NodeManager(CGnuDoc& doc);
  // Closes every connection and the listening socket.
  ~NodeManager();
  NodeManager(const NodeManager&) = delete;
  NodeManager& operator=(const NodeManager&) = delete;

  // The loop every socket of the node side lives on; nothing is opened without it. The LAN
  // discovery socket opens with it.
  void AttachLoop(EventLoop& loop);
  EventLoop* Loop() const { return loop_; }
  // nullptr until a loop is attached.
  LanDiscovery* Lan() { return lan_.get(); }

  // Opens the listening socket on the configured port, trying twice more on a port up to 98
  // higher each time. False when all three attempts failed.
  bool Listen();
  // After the forced address or port changed: listens where they now say (the forced address
  // when it is one of this machine's, else every interface) and closes the old socket. When the
  // new place cannot be taken the old socket stays and the returned text says so; empty when the
  // listener is where it should be (or there is none yet).
  std::string Relisten();
  // 0 until a listen succeeded.
  unsigned ListeningPort() const { return listeningPort_; }
  void OnAccept(int error);
  // An accepted connection has more text: hand it on when it says what it wants.
  void OnIncomingText(IncomingConnection& connection);

  // Opens an outgoing node connection unless one with the same host text exists. False when
  // nothing was started (duplicate, no loop, or the connect failed at once).
  bool ConnectToHost(const std::string& host, unsigned port);

  // Connected node connections.
  int NodeCount() const;
  // Node connections still setting up.
  int ConnectingCount() const;

  // The controller's tick, step 2: pending connections age and go.
  void Housekeeping();
  // The controller's tick, step 3: rates, removal of closed nodes, node ticks, leaf state,
  // connection policy.
  void NodeStep();

  void ConnectNext(bool ultrapeerWanted);
  void DropWorstNode();
  void DropWorstLeaf();

  // Hosts to try instead, for a busy answer: never the caller's own listening address (its
  // Listen-IP has just gone into the host cache).
  std::string TryList(std::string_view callerHost, unsigned callerPort) const;
  std::string TryUltrapeersList(const CGnuNode* except) const;
  void AddTryHosts(const std::string& text, bool ultrapeer);

  bool LeafState() const { return leaf_; }
  // Enters the leaf state (when not in it yet), closing every other connection.
  void EnterLeafState(CGnuNode* keep);
  // Ages the horizon lists of node and closes later connections that see the same hosts.
  void PruneHorizon(CGnuNode& node);

  // Sends this servent's query for text under a fresh GUID to every connected node (its TTL cut
  // to what each peer takes). Returns the GUID used, all zero when none could be made (nothing
  // is sent then).
  Guid SendOwnQuery(std::string_view text, const std::vector<std::string>& extensions = {});
  // Where outgoing connections bind: the forced address when listening on it worked, else empty.
  const std::string& BindAddress() const { return bindAddress_; }
  // Queues descriptor on the connected node with this serial; false when there is none. Any
  // thread; it is written as CGnuNode::SendDescriptor says.
  bool SendToSerial(uint64_t serial, std::string_view descriptor, int queue);
  // A connection queued a descriptor from another thread: one write of every connection that
  // asked is posted to the loop, unless one is already waiting there (any thread).
  void RequestFlush();
  // Every connected node is due to receive the query routing table again (any thread).
  void MarkRoutingTablesDue();
  uint64_t NextSerial() { return ++lastSerial_; }
  // Queues descriptor on every connected node; returns on how many.
  int SendToConnected(std::string_view descriptor, int queue);

  int64_t UptimeSeconds() const;
  // Summed over the connected nodes at the last tick, bytes per second.
  double ReceiveRate() const { return receiveRate_; }
  double SendRate() const { return sendRate_; }
  int ConnectedAtLastTick() const { return connectedCount_; }
  int LeavesAtLastTick() const { return leafCount_; }
  int UltrapeersAtLastTick() const { return ultrapeerCount_; }
  bool stateFileTurn = false;

  // The node list; read it on the window thread, or elsewhere under NodeListLock().
  const std::vector<std::unique_ptr<CGnuNode>>& Nodes() const { return nodes_; }
  std::mutex& NodeListLock() const { return nodeListLock_; }
  size_t PendingCount() const { return pending_.size(); }
  // Pending connections still open (not closed, not handed over), of all or of one address.
  size_t OpenPendingCount() const;
  size_t OpenPendingFrom(const std::string& address) const;

  DescriptorRouter& Router() { return *router_; }
  // nullptr restores the router that only answers pings.
  void SetRouter(DescriptorRouter* router) { router_ = router ? router : &pingAnswerer_; }
  IncomingHandoff& Handoff() { return *handoff_; }
  void SetHandoff(IncomingHandoff* handoff) { handoff_ = handoff ? handoff : &nullHandoff_; }

  CGnuDoc& Doc() const { return doc_; }
  // The receive buffer the connections read into and frame in place, one after another on the
  // window thread (131072 bytes); each keeps only its unfinished tail between reads.
  uint8_t* ReceiveBuffer();
  // The node list changed (a node joined, came up or closed).
  void NodeListChanged() {}

 private:
  bool ListenOn(unsigned port);
  bool BindListener(NodeListener& listener, unsigned port, const std::string& address);
  void AcceptNode(IncomingConnection& connection);
  void HandleFileRequest(IncomingConnection& connection);
  bool HasHost(const std::string& host) const;
  void RemoveClosedNodes();
  void ApplyPolicy(int connected, int leaves);
  void DropWorst(int mode);
  void FlushRequested();

  CGnuDoc& doc_;
  EventLoop* loop_ = nullptr;
  std::unique_ptr<NodeListener> listener_;
  std::unique_ptr<LanDiscovery> lan_;
  unsigned listeningPort_ = 0;
  std::string bindAddress_;
  std::vector<std::unique_ptr<IncomingConnection>> pending_;
  std::vector<uint8_t> receiveBuffer_;
  mutable std::mutex nodeListLock_;
  std::vector<std::unique_ptr<CGnuNode>> nodes_;
  bool leaf_ = false;
  const std::chrono::steady_clock::time_point started_;
  double receiveRate_ = 0;
  double sendRate_ = 0;
  int connectedCount_ = 0;
  int leafCount_ = 0;
  int ultrapeerCount_ = 0;

  uint64_t lastSerial_ = 0;
  std::atomic<bool> flushPosted_{false};
  // Held by the posted writes: one that runs after this manager is gone does nothing.
  std::shared_ptr<NodeManager*> self_ = std::make_shared<NodeManager*>(this);
  PingAnswerer pingAnswerer_;
  IncomingHandoff nullHandoff_;
  DescriptorRouter* router_ = &pingAnswerer_;
  IncomingHandoff* handoff_ = &nullHandoff_;
};

}  // namespace mirelune
