/*
 * Holds the Gnutella node connections together: it listens, sorts accepted connections by what
 * their first text asks for, opens outbound ones from the host cache and sends descriptors to the
 * connected nodes. An accepted connection waits in pending_ until its text is classified, then
 * becomes a CGnuNode or goes to the handoff; Housekeeping later erases it. NodeStep drives the
 * nodes: it totals their figures, removes the closed ones, ticks the rest and moves the connection
 * count toward the configured bounds. Changes to nodes_ are made under nodeListLock_, as are the
 * walks in SendToSerial and MarkRoutingTablesDue; the other walks take no lock and so belong on
 * the window thread. AttachLoop has to come before Listen and before any connection.
 */
#include "core/gnutella/link/NodeManager.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/LanDiscovery.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/IncomingRequest.h"
#include "core/gnutella/link/NodeListener.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/wire/HandshakeReader.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketEvent.h"
#include "core/net/SocketTable.h"

namespace mirelune {
namespace {

std::string HostItem(const std::string& host, unsigned port) {
  return host + ":" + std::to_string(port) + ",";
}

// HostItem ends each item with a comma, so "a:1,b:2," becomes "a:1,b:2"; an empty list stays
// empty.
void DropLastComma(std::string& list) {
  if (!list.empty() && list.back() == ',') list.pop_back();
}

}  // namespace

NodeManager::NodeManager(CGnuDoc& doc)
    : doc_(doc), started_(std::chrono::steady_clock::now()), pingAnswerer_(doc) {}

NodeManager::~NodeManager() {
  std::vector<std::unique_ptr<CGnuNode>> nodes;
  {
    // The list is emptied under the lock first, so the byes below go out without holding it, and a
    // thread that asks for a node meanwhile finds none.
    std::lock_guard<std::mutex> lock(nodeListLock_);
    nodes.swap(nodes_);
  }
  for (const auto& node : nodes) node->CloseWithBye(200, "Shutting down");
  nodes.clear();
  // Nodes, pending connections and the listener hold a reference to this manager, so they are
  // destroyed here, while its members still exist.
  pending_.clear();
  listener_.reset();
  lan_.reset();
}

void NodeManager::AttachLoop(EventLoop& loop) {
  // A second call changes nothing: the listener and the LAN socket stay with the first loop.
  if (loop_ != nullptr) return;
  loop_ = &loop;
  listener_ = std::make_unique<NodeListener>(loop, *this);
  lan_ = std::make_unique<LanDiscovery>(loop, *this);
  lan_->Open();
}

bool NodeManager::Listen() {
  if (!listener_) return false;
  unsigned port = static_cast<unsigned>(doc_.Config().ListenPort());
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
    listener_->Close();
    if (port <= 65535 && ListenOn(port)) {
      listeningPort_ = port;
      return true;
    }
    Trace("NodeManager: cannot listen on port %u", port);
    // Each failure moves the port up by 0 to 98. Past 65535 the range check above fails, so the
    // remaining attempts end without a bind: 65500 plus 60 is 65560, for example. listeningPort_
    // takes the port that worked, which can differ from the configured one.
    port += RandomU32() % 99;
  }
  listener_->Close();
  return false;
}

// An empty address binds every interface. On failure the listener is closed again, so the caller
// can try it with another port or address.
bool NodeManager::BindListener(NodeListener& listener, unsigned port, const std::string& address) {
  if (listener.Create(port, SOCK_STREAM, kFdAllEvents,
                      address.empty() ? nullptr : address.c_str()) &&
      listener.Listen(kListenBacklog))
    return true;
  listener.Close();
  return false;
}

bool NodeManager::ListenOn(unsigned port) {
  // The forced address is where this servent listens and connects from when it is an address of
  // this machine; one that is not (an outside address behind a router) is only announced.
  bindAddress_.clear();
  if (const uint32_t forced = doc_.Config().forcedAddress; forced != 0) {
    const std::string address = DottedAddress(forced);
    if (BindListener(*listener_, port, address)) {
      bindAddress_ = address;
      return true;
    }
  }
  return BindListener(*listener_, port, {});
}

std::string NodeManager::Relisten() {
  // Returns text to show: empty when nothing had to change or the move went through, a note when
  // the forced address is only announced, and otherwise the reason for the failure. Without a
  // working listener there is nothing to move, so it stops here.
  if (!listener_ || listeningPort_ == 0) return {};
  const uint32_t forced = doc_.Config().forcedAddress;
  const std::string wanted = forced != 0 ? DottedAddress(forced) : std::string();
  const unsigned port = static_cast<unsigned>(doc_.Config().ListenPort());
  // The comparison is with the port in use, not with the one configured earlier. If Listen had to
  // shift to a higher port, this goes on and tries the configured port again.
  if (port == listeningPort_ && wanted == bindAddress_) return {};
  const auto place = [](const std::string& address, unsigned p) {
    return (address.empty() ? std::string("every interface") : address) + " port " +
           std::to_string(p);
  };
  const std::string old = place(bindAddress_, listeningPort_);
  // Takes `address` with a new socket; the same port is free for it only once the old socket is
  // shut, and then the old one is opened again when the new one cannot be had.
  const auto move = [&](const std::string& address) {
    auto fresh = std::make_unique<NodeListener>(*loop_, *this);
    // The first try leaves the old listener running, so failing on a different port costs no
    // connection.
    bool taken = BindListener(*fresh, port, address);
    if (!taken && port == listeningPort_) {
      listener_->Close();
      taken = BindListener(*fresh, port, address);
      // A zero port records that neither the new place nor the old one could be had. The message
      // at the end depends on it, and later calls return at once because of it.
      if (!taken && !BindListener(*listener_, listeningPort_, bindAddress_)) listeningPort_ = 0;
    }
    if (!taken) return false;
    // The old listener is replaced only after the new one is listening, and the address and port
    // are updated together with it.
    listener_ = std::move(fresh);
    bindAddress_ = address;
    listeningPort_ = port;
    return true;
  };
  // An address that is not this machine's is only announced, as at start: the listener takes
  // every interface then.
  const bool local = wanted.empty() || IsAddressOfThisComputer(forced);
  const std::string target = local ? wanted : std::string();
  std::string note;
  if (!local) {
    note = wanted +
           " is not an address of this computer: it is announced, and connections are "
           "taken on every interface";
  }
  // With an address that is only announced, target is empty. If the listener already takes every
  // interface on this port, no socket is touched and only the note is returned.
  if ((port == listeningPort_ && target == bindAddress_) || move(target)) {
    Trace("NodeManager: listening on %s", place(bindAddress_, listeningPort_).c_str());
    return note;
  }
  Trace("NodeManager: cannot listen on %s; staying on %s", place(target, port).c_str(),
        old.c_str());
  if (listeningPort_ == 0) {
    return "Cannot listen on port " + std::to_string(port) +
           ": nothing listens for P2P connections until the next start";
  }
  return "Cannot listen on port " + std::to_string(port) + ": connections are still taken on " +
         old;
}

// A quarter of the socket cap, but never under 8: a cap of 20 gives 5, which is raised to 8. Large
// caps stop at kMaxPending.
int NodeManager::PendingCap() { return std::clamp(SocketTable::SocketCap() / 4, 8, kMaxPending); }

// Closed and handed-over connections stay in pending_ until Housekeeping erases them, so they are
// left out here; otherwise finished ones would use up the cap.
size_t NodeManager::OpenPendingCount() const {
  return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [](const auto& c) {
    return !c->closed && !c->handedOver;
  }));
}

size_t NodeManager::OpenPendingFrom(const std::string& address) const {
  return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [&](const auto& c) {
    return !c->closed && !c->handedOver && c->PeerAddress() == address;
  }));
}

void NodeManager::OnAccept(int error) {
  if (error != 0 || !listener_) return;
  // The connection is owned locally until the last line, so each early return destroys it and with
  // it the socket just accepted.
  auto connection = std::make_unique<IncomingConnection>(*loop_, *this);
  // A failed accept pauses the listener itself when descriptors ran out.
  if (!listener_->Accept(*connection)) return;
  // Connections that have not said what they want yet are held up to a cap; past it the newest
  // is closed at once, so a flood of idle connections cannot take every descriptor.
  if (const size_t waiting = OpenPendingCount(); waiting >= static_cast<size_t>(PendingCap())) {
    Trace("NodeManager: %zu incoming connections wait already; one more is closed", waiting);
    return;
  }
  // This fills in the peer address, so it has to run before the count by address below.
  connection->Accepted();
  // One address with many unfinished requests (a slow sender, or one that never finishes) holds
  // no more than its share, so the others still get in.
  if (const size_t from = OpenPendingFrom(connection->PeerAddress());
      from >= kMaxPendingPerAddress) {
    Trace("NodeManager: %zu incoming connections from %s wait already; one more is closed", from,
          connection->PeerAddress().c_str());
    return;
  }
  pending_.push_back(std::move(connection));
}

// Called after each read with the whole text so far, so the same connection may be classified
// several times before its kind is known. No branch here erases it from pending_, because its
// OnReceive still reads closed and handedOver after this returns.
void NodeManager::OnIncomingText(IncomingConnection& connection) {
  // Text arriving on an accepted connection shows that others can reach this servent.
  doc_.SetFirewalled(false);
  switch (ClassifyIncoming(connection.Request())) {
    case IncomingKind::kNode:
      AcceptNode(connection);
      return;
    case IncomingKind::kFileRequest:
      HandleFileRequest(connection);
      return;
    case IncomingKind::kGiv:
      if (handoff_->OnGiv(connection)) connection.handedOver = true;
      return;
    case IncomingKind::kPageRequest:
      handoff_->OnBrowserRequest(connection);
      return;
    case IncomingKind::kWaiting:
      return;
  }
}

void NodeManager::HandleFileRequest(IncomingConnection& connection) {
  const FileRequest request = ReadFileRequest(connection.Request());
  if (request.browser) {
    handoff_->OnBrowserRequest(connection);
    return;
  }
  long index = -1;
  // A hash decides over an index, and when the hash is unknown the result is -1, without falling
  // back to the index.
  if (!request.sha1.empty()) {
    index = handoff_->FindIndexBySha1(request.sha1);
  } else if (request.index) {
    index = *request.index;
  }
  // A file that is not shared (an unknown hash or index) is answered too, with the not-found
  // page, rather than left waiting until the connection ages out.
  if (handoff_->OnUploadRequest(connection, index)) connection.handedOver = true;
}

// Compares the host alone, not the port, so two nodes behind one address cannot be connected
// together. A closed node still counts until RemoveClosedNodes takes it out.
bool NodeManager::HasHost(const std::string& host) const {
  for (const auto& node : nodes_) {
    if (node->Host() == host) return true;
  }
  return false;
}

void NodeManager::AcceptNode(IncomingConnection& connection) {
  const std::string host = connection.PeerAddress();
  const uint32_t address = ParseDottedAddress(host).value_or(0);
  if (host.empty() || HasHost(host) || !doc_.IsHostAllowed(address)) {
    connection.Close();
    return;
  }
  const std::string text = connection.Request();
  // Detaching leaves the pending connection without the socket, so erasing it later does not close
  // what the node now uses.
  const int handle = connection.TakeHandle();
  // The port is given as 0, since an accepted connection does not tell which port the peer listens
  // on.
  auto node = std::make_unique<CGnuNode>(*this, host, 0, true);
  CGnuNode* raw = node.get();
  {
    std::lock_guard<std::mutex> lock(nodeListLock_);
    nodes_.push_back(std::move(node));
  }
  NodeListChanged();
  // The node is already listed when its handshake starts, and raw stays valid because the list
  // owns the same object. After a failure it is closed and left for RemoveClosedNodes. The age is
  // passed on so that the time spent waiting counts toward the handshake limit.
  if (!raw->StartInbound(handle, text, connection.age)) raw->Close();
}

bool NodeManager::ConnectToHost(const std::string& host, unsigned port) {
  if (loop_ == nullptr || host.empty() || HasHost(host)) return false;
  auto node = std::make_unique<CGnuNode>(*this, host, port, false);
  // Unlike an inbound node, this one is listed only after the start succeeded, so a connect that
  // fails at once leaves no trace in the list.
  if (!node->StartOutbound()) return false;
  {
    std::lock_guard<std::mutex> lock(nodeListLock_);
    nodes_.push_back(std::move(node));
  }
  NodeListChanged();
  return true;
}

int NodeManager::NodeCount() const {
  int n = 0;
  for (const auto& node : nodes_) {
    if (node->GetState() == CGnuNode::State::kConnected) ++n;
  }
  return n;
}

int NodeManager::ConnectingCount() const {
  int n = 0;
  for (const auto& node : nodes_) {
    if (node->GetState() == CGnuNode::State::kConnecting) ++n;
  }
  return n;
}

void NodeManager::Housekeeping() {
  stateFileTurn = false;
  for (size_t i = 0; i < pending_.size();) {
    IncomingConnection& c = *pending_[i];
    // The age runs from the accept and is not reset when an answer starts; being busy only raises
    // the limit from 10 to 60. As the test comes before the increment, a silent connection passes
    // with ages 0 to 10 and is erased on the twelfth call.
    const bool writing = c.busy && c.age <= IncomingConnection::kMaxBusyAgeTicks;
    if ((c.handedOver || c.closed || c.age > IncomingConnection::kMaxAgeTicks) && !writing) {
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++c.age;
    ++i;
  }
}

void NodeManager::RemoveClosedNodes() {
  // Declared outside the locked block, so the nodes are destroyed after the lock is released and
  // after the list change was announced.
  std::vector<std::unique_ptr<CGnuNode>> closed;
  {
    std::lock_guard<std::mutex> lock(nodeListLock_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if ((*it)->GetState() == CGnuNode::State::kClosed) {
        closed.push_back(std::move(*it));
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!closed.empty()) NodeListChanged();
}

// The totals are taken before the ticks, and the policy below works with those counts: a node that
// closes during its tick is still counted as connected until the next step.
void NodeManager::NodeStep() {
  double receive = 0, send = 0;
  int connected = 0, ultrapeers = 0, leaves = 0;
  for (const auto& node : nodes_) {
    if (node->GetState() != CGnuNode::State::kConnected) continue;
    receive += node->Stats().ReceiveRate();
    send += node->Stats().SendRate();
    ++connected;
    if (node->Mode() == PeerMode::kUltrapeer) ++ultrapeers;
    if (node->Mode() == PeerMode::kLeaf) ++leaves;
  }
  receiveRate_ = receive;
  sendRate_ = send;
  connectedCount_ = connected;
  ultrapeerCount_ = ultrapeers;
  leafCount_ = leaves;

  RemoveClosedNodes();
  // Index loop: a tick never adds nodes, but closing one may tell the list it changed.
  for (size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->Tick();
  // Once the last connected node is gone, the leaf state ends and the ordinary connection bounds
  // apply again.
  if (leaf_ && NodeCount() == 0) leaf_ = false;
  ApplyPolicy(connected, leaves);
}

// Each step opens at most one connection, so the count approaches its bound gradually. As a leaf,
// leafModeUltrapeers is an exact target: with 3, two connections open another, four drop one and
// three change nothing. Otherwise -1 switches the lower or the upper bound off.
void NodeManager::ApplyPolicy(int connected, int leaves) {
  const P2pConfig& config = doc_.Config();
  if (leaf_) {
    if (connected < config.leafModeUltrapeers) {
      ConnectNext(true);
    } else if (connected > config.leafModeUltrapeers) {
      DropWorstNode();
    }
    return;
  }
  if (config.minConnections != -1 && connected < config.minConnections) ConnectNext(false);
  if (config.maxConnections != -1 && connected > config.maxConnections) DropWorstNode();
  if (leaves > config.maxLeaves) DropWorstLeaf();
}

void NodeManager::ConnectNext(bool ultrapeerWanted) {
  if (!doc_.CanOpenConnection()) return;
  // When no ultrapeer is demanded, a coin toss decides whether the ultrapeer list is tried first,
  // so both kinds of host get their turn.
  if (!ultrapeerWanted) ultrapeerWanted = (RandomU32() & 1) != 0;
  HostCache& cache = doc_.Hosts();
  auto take = [this](std::deque<HostEntry>& list) {
    // The entry is moved out and removed before connecting, whatever the result, so a host that
    // cannot be reached does not block the front of its list.
    HostEntry e = std::move(list.front());
    list.pop_front();
    ConnectToHost(e.host, static_cast<unsigned>(e.port));
  };
  const std::time_t now = std::time(nullptr);
  if (ultrapeerWanted && !cache.UltrapeerHosts().empty()) {
    take(cache.UltrapeerHosts());
  } else if (!cache.FreshHosts().empty() && (now - cache.FreshHosts().front().time) % 60 < 10) {
    take(cache.FreshHosts());
  } else if (!cache.FileHosts().empty()) {
    take(cache.FileHosts());
  } else if (!cache.FreshHosts().empty()) {
    take(cache.FreshHosts());
  } else if (!cache.UltrapeerHosts().empty()) {
    take(cache.UltrapeerHosts());
  } else {
    // Reached only with all three lists empty. Nothing is connected now; a later call can use what
    // the reload brings.
    cache.ReloadHostFiles();
  }
}

void NodeManager::DropWorst(int mode) {
  CGnuNode* worst = nullptr;
  for (const auto& node : nodes_) {
    if (node->GetState() != CGnuNode::State::kConnected || static_cast<int>(node->Mode()) != mode)
      continue;
    // With equal quality the later node wins the comparison, and since new nodes are appended, the
    // newest of the equals is dropped.
    if (worst == nullptr || node->Stats().Quality() <= worst->Stats().Quality()) worst = node.get();
  }
  if (worst != nullptr) worst->CloseWithBye(200, "Dropping the least useful connection");
}

void NodeManager::DropWorstNode() {
  const int before = NodeCount();
  DropWorst(static_cast<int>(PeerMode::kNormal));
  // An unchanged count means there was no normal node to drop, so an ultrapeer is dropped instead.
  // This relies on a node leaving the connected state as soon as its bye is sent.
  if (NodeCount() == before) DropWorst(static_cast<int>(PeerMode::kUltrapeer));
}

void NodeManager::DropWorstLeaf() { DropWorst(static_cast<int>(PeerMode::kLeaf)); }

std::string NodeManager::TryList(std::string_view callerHost, unsigned callerPort) const {
  const HostCache& cache = doc_.Hosts();
  std::string list;
  // Takes up to five hosts from the front of each list, ten at most. The caller's own entry is
  // skipped without using up one of the five.
  for (const auto* hosts : {&cache.FreshHosts(), &cache.FileHosts()}) {
    size_t taken = 0;
    for (size_t i = 0; i < hosts->size() && taken < 5; ++i) {
      if ((*hosts)[i].host == callerHost && static_cast<unsigned>((*hosts)[i].port) == callerPort)
        continue;
      list += HostItem((*hosts)[i].host, static_cast<unsigned>((*hosts)[i].port));
      ++taken;
    }
  }
  DropLastComma(list);
  return list;
}

// Ultrapeers among the current nodes come first and cached ones fill what is left of the shared
// limit: four nodes leave room for six cached hosts. The node being answered is left out of both
// parts.
std::string NodeManager::TryUltrapeersList(const CGnuNode* except) const {
  constexpr int kMax = 10;
  std::string list;
  int count = 0;
  for (const auto& node : nodes_) {
    if (count == kMax) break;
    if (node.get() == except || node->Mode() != PeerMode::kUltrapeer) continue;
    list += HostItem(node->Host(), node->Port());
    ++count;
  }
  for (const HostEntry& e : doc_.Hosts().UltrapeerHosts()) {
    if (count == kMax) break;
    if (except != nullptr && e.host == except->Host() &&
        static_cast<unsigned>(e.port) == except->Port())
      continue;
    list += HostItem(e.host, static_cast<unsigned>(e.port));
    ++count;
  }
  DropLastComma(list);
  return list;
}

void NodeManager::AddTryHosts(const std::string& text, bool ultrapeer) {
  const std::time_t now = std::time(nullptr);
  for (const auto& [host, port] : ParseTryHosts(text))
    doc_.Hosts().AddHost(host, port, now, ultrapeer);
}

void NodeManager::EnterLeafState(CGnuNode* keep) {
  if (leaf_) return;
  // Set before the others are closed, so a repeated call returns at once. The policy in NodeStep
  // then aims for the leaf target.
  leaf_ = true;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    CGnuNode* node = nodes_[i].get();
    if (node != keep && node->GetState() != CGnuNode::State::kClosed)
      node->CloseWithBye(200, "Now a leaf of ultrapeers");
  }
}

// Only nodes later in the list than this one are compared and closed, so a pair reaching the same
// host loses its later member and never both. Leaves are spared. One common address and port
// within two hops is enough, and each such host also leaves the host cache.
void NodeManager::PruneHorizon(CGnuNode& node) {
  node.AgeHorizon();
  bool after = false;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    CGnuNode* other = nodes_[i].get();
    if (other == &node) {
      after = true;
      continue;
    }
    if (!after || other->Mode() == PeerMode::kLeaf) continue;
    bool shared = false;
    for (int mine = 1; mine <= 2; ++mine) {
      for (const HorizonEntry& a : node.Horizon(mine)) {
        for (int theirs = 1; theirs <= 2; ++theirs) {
          for (const HorizonEntry& b : other->Horizon(theirs)) {
            if (a.address == b.address && a.port == b.port) {
              doc_.Hosts().RemoveHost(DottedAddress(a.address));
              shared = true;
            }
          }
        }
      }
    }
    if (shared) other->CloseWithBye(200, "The same hosts are reached through another connection");
  }
}

Guid NodeManager::SendOwnQuery(std::string_view text, const std::vector<std::string>& extensions) {
  Guid guid;
  // Without a GUID nothing is sent, and the caller gets a default Guid.
  if (!NewGuid(&guid)) return Guid{};
  // Remembered before the first send, so the router already knows the GUID when an answer comes
  // back.
  router_->RememberOwnGuid(guid);
  std::string query = BuildQuery(guid, 0, text, extensions, OwnQueryFlags(doc_.Firewalled()));
  for (size_t i = 0; i < nodes_.size(); ++i) {
    CGnuNode& node = *nodes_[i];
    if (node.GetState() != CGnuNode::State::kConnected) continue;
    const int cap = node.PeerMaxTtl();
    // Byte 17 of a descriptor is its TTL, after the 16 GUID bytes and the type. A peer that named
    // a lower maximum gets its own copy: a TTL of 4 becomes 3 for a peer that takes 3. The
    // original stays unchanged for the others, and a maximum of 0 means the peer did not say.
    if (cap > 0 && cap < static_cast<uint8_t>(query[17])) {
      std::string capped = query;
      capped[17] = static_cast<char>(cap);
      node.SendDescriptor(capped, 3);
    } else {
      node.SendDescriptor(query, 3);
    }
  }
  return guid;
}

bool NodeManager::SendToSerial(uint64_t serial, std::string_view descriptor, int queue) {
  // The lock is held through the send, so the node cannot be taken off the list and destroyed
  // while its descriptor is queued.
  std::lock_guard<std::mutex> lock(nodeListLock_);
  for (const auto& node : nodes_) {
    if (node->Serial() == serial)
      return node->GetState() == CGnuNode::State::kConnected &&
             node->SendDescriptor(descriptor, queue);
  }
  return false;
}

void NodeManager::MarkRoutingTablesDue() {
  std::lock_guard<std::mutex> lock(nodeListLock_);
  for (const auto& node : nodes_) {
    if (node->GetState() == CGnuNode::State::kConnected) node->MarkNeedsRoutingTable();
  }
}

void NodeManager::RequestFlush() {
  // The exchange lets only the first of several requests post a walk. The loop is tested first, so
  // the flag is not left set when there is nowhere to post.
  if (loop_ == nullptr || flushPosted_.exchange(true)) return;
  // The posted call may run after this manager is gone; the weak pointer then yields nothing and
  // the call ends without touching it.
  loop_->Post([self = std::weak_ptr<NodeManager*>(self_)] {
    if (const auto manager = self.lock()) (*manager)->FlushRequested();
  });
}

void NodeManager::FlushRequested() {
  // Cleared first: a descriptor queued during the walk posts the next one.
  flushPosted_ = false;
  // Index loop: a write that fails closes its node, which never removes it from the list here.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // The node's request is taken back before its queues are written, for the same reason as the
    // flag above.
    if (nodes_[i]->TakeFlushRequest()) nodes_[i]->FlushQueues();
  }
}

// Returns how many nodes took the descriptor into their queue, which is not yet a sign that it was
// written to the socket.
int NodeManager::SendToConnected(std::string_view descriptor, int queue) {
  int sent = 0;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i]->GetState() == CGnuNode::State::kConnected &&
        nodes_[i]->SendDescriptor(descriptor, queue))
      ++sent;
  }
  return sent;
}

// One buffer serves all nodes and is allocated at first use. Its contents last only until the next
// node reads, so a node has to keep unfinished bytes itself.
uint8_t* NodeManager::ReceiveBuffer() {
  if (receiveBuffer_.empty()) receiveBuffer_.resize(CGnuNode::kReceiveBufferSize);
  return receiveBuffer_.data();
}

int64_t NodeManager::UptimeSeconds() const {
  // The steady clock keeps the uptime right when the system time is changed; fractions of a second
  // are cut off.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          started_)
      .count();
}

}  // namespace mirelune
