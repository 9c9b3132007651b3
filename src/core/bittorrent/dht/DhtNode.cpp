/*
 * Runs one DHT node over a single UDP socket: it answers other nodes' queries and runs its own
 * lookups toward a target id. Start opens the socket and registers a read watch and a one-second
 * timer with the event loop; until then nothing can be sent. A received packet goes through
 * OnPacket to OnQuery or OnReply, and the latter matches it to an entry in pending_ by
 * transaction. A lookup advances through Step, called again after a reply, an error or a timer
 * tick, until Finish removes it and announces if asked. Lookup id 0 in a pending entry marks a
 * query that belongs to no lookup.
 */
#include "core/bittorrent/dht/DhtNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/bittorrent/wire/BencodeScan.h"
#include "core/common/FileUtil.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/net/EventLoop.h"
#include "core/net/HostLookup.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketTable.h"

namespace mirelune::dht {
namespace {

// Applied after sorting by distance, so the candidates cut off are the farthest from the target.
constexpr size_t kMaxCandidates = 64;
constexpr size_t kMaxPeersPerLookup = 500;
constexpr size_t kMaxPending = 512;
// Counted in one-second timer ticks: 15 * 60 = 900 ticks, a refresh each quarter of an hour.
constexpr int kRefreshTicks = 15 * 60;
constexpr int kBootstrapTicks = 10;
// At 26 bytes per compact node (20 id, 4 address, 2 port), 200 nodes take 5200 bytes, well inside
// the 64 KiB that LoadId is willing to read.
constexpr size_t kMaxSavedNodes = 200;

NodeId RandomId() {
  NodeId id;
  RandomBytes(id.data(), id.size());
  return id;
}

// The node id saved beside the table, or a fresh random one.
NodeId LoadId(const std::filesystem::path& file, std::vector<Contact>* nodes) {
  // An empty path turns persistence off: the node gets a new id on each construction, and Save
  // returns early on the same condition.
  if (file.empty()) return RandomId();
  std::optional<std::string> data = ReadFile(file, 64 * 1024);
  if (!data) return RandomId();
  // d2:id20:<id>5:nodes<n>:<compact nodes>e
  std::string_view text = *data;
  size_t pos = 0;
  if (text.empty() || text[0] != 'd') return RandomId();
  ++pos;
  NodeId id{};
  bool haveId = false;
  // Keys and values must both be strings. Anything else ends the scan, but what was read up to
  // there is kept, so a damaged tail does not cost the node its id.
  while (pos < text.size() && text[pos] != 'e') {
    BencodeString key = ReadBencodeString(text, pos);
    if (key.status != BencodeString::Status::kOk) break;
    BencodeString value = ReadBencodeString(text, pos);
    if (value.status != BencodeString::Status::kOk) break;
    if (key.text == "id" && value.text.size() == kIdSize) {
      std::memcpy(id.data(), value.text.data(), kIdSize);
      haveId = true;
    } else if (key.text == "nodes" && nodes != nullptr) {
      if (auto parsed = ParseCompactNodes(value.text)) *nodes = std::move(*parsed);
    }
  }
  // The nodes may have been filled in even when the id was missing; they are then used with a
  // fresh id.
  return haveId ? id : RandomId();
}

}  // namespace

// Splits on commas and skips malformed items without reporting them. From "host:6881,bad,:80,x:0"
// only the first survives: "bad" has no colon, ":80" has no host and port 0 is out of range.
// Spaces are not trimmed.
std::vector<BootstrapEntry> ParseBootstrap(const std::string& list) {
  std::vector<BootstrapEntry> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    start = end + 1;
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    BootstrapEntry entry;
    entry.host = item.substr(0, colon);
    const std::string portText = item.substr(colon + 1);
    // At most five digits reach std::stol, so it can neither throw on text nor overflow. 99999
    // passes here and is refused by the range check below.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long port = std::stol(portText);
    if (port < 1 || port > 65535) continue;
    entry.port = static_cast<uint16_t>(port);
    in_addr a{};
    const std::string literal = entry.host == "localhost" ? "127.0.0.1" : entry.host;
    // A host that is not an IPv4 literal leaves the address unset, and Start takes address 0 as
    // the sign that a name lookup is needed.
    if (inet_pton(AF_INET, literal.c_str(), &a) == 1) entry.address = a.s_addr;
    out.push_back(std::move(entry));
  }
  return out;
}

// The table needs the node's id when it is built, so the state file is read inside its
// initializer. That lambda reads options_ and assigns savedNodes_, so both must be declared before
// table_ in the class.
DhtNode::DhtNode(EventLoop& loop, Options options)
    : loop_(loop),
      options_(std::move(options)),
      table_([&] {
        std::vector<Contact> saved;
        NodeId id = LoadId(options_.stateFile, &saved);
        savedNodes_ = std::move(saved);
        return id;
      }()),
      tokens_(Clock::now()),
      incoming_(options_.incomingPerAddress),
      outgoing_(options_.outgoingPerSecond),
      gate_(std::make_shared<LoopGate>(&loop)) {}

// The gate is shut first because host lookups still running hold callbacks that capture this. The
// timer and watch go before the descriptor is closed, so the loop never watches a closed or reused
// number. A node that was not started saves nothing and leaves the state file as it was.
DhtNode::~DhtNode() {
  gate_->Shut();
  if (fd_ >= 0) Save();
  if (timer_ > 0) loop_.RemoveTimer(timer_);
  if (watch_ > 0) loop_.RemoveWatch(watch_);
  if (fd_ >= 0) ::close(fd_);
}

// Calling it again on a running node returns true and changes nothing. After a failure fd_ is
// negative, so a later call tries from the beginning.
bool DhtNode::Start(std::string* error) {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = DefaultBindAddress();
  local.sin_port = htons(options_.port);
  socklen_t length = sizeof local;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // Read before close, which may overwrite errno.
    if (error) *error = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // With port 0 in the options the kernel picks one, so the real port comes from getsockname and
  // not from the options.
  port_ = ntohs(local.sin_port);
  watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t) { OnReadable(); });
  timer_ = loop_.AddTimer(std::chrono::seconds(1), [this] { OnTimer(); });
  // Saved nodes are pinged, not put straight into the table: they may have gone since the last
  // run, and they enter when they answer.
  for (const Contact& c : savedNodes_) AddNode(c.address, c.port);
  savedNodes_.clear();
  for (const BootstrapEntry& entry : ParseBootstrap(options_.bootstrap)) {
    if (entry.address != 0) {
      bootstrap_.emplace_back(entry.address, entry.port);
      continue;
    }
    // A name is looked up off the loop thread and joins the list when it resolves.
    const uint16_t port = entry.port;
    HostLookup::Start(gate_, entry.host, [this, port](int err, uint32_t address) {
      if (err != 0) return;
      bootstrap_.emplace_back(address, port);
      AddNode(address, port);
    });
  }
  Bootstrap();
  Trace("dht: node on port %u, %zu nodes known", port_, table_.Size());
  return true;
}

// Asks the bootstrap nodes directly under lookup id 0, so OnReply pings the nodes they name. The
// lookup for our own id needs a filled table and no other lookup running; right after Start the
// table is still empty, so it waits for a later call from OnTimer.
void DhtNode::Bootstrap() {
  for (const auto& [address, port] : bootstrap_) {
    const std::string t = NextTransaction();
    SendQuery(t, EncodeFindNode(t, Id(), Id()), address, port, NodeId{}, 0);
  }
  if (table_.Size() > 0 && lookups_.empty()) {
    // A find_node for our own id fills the buckets near us.
    const int id = nextLookup_++;
    Lookup& lookup = lookups_[id];
    lookup.target = Id();
    lookup.started = Clock::now();
    lookup.getPeers = false;
    AddCandidates(lookup, table_.Closest(Id(), kK, Clock::now()));
    Step(id);
  }
}

// The id is not known yet, so an empty one is recorded; the reply brings the real id and OnReply
// passes it to the table.
void DhtNode::AddNode(uint32_t address, uint16_t port) {
  const std::string t = NextTransaction();
  SendQuery(t, EncodePing(t, Id()), address, port, NodeId{}, 0);
}

// Two bytes, high byte first: a counter of 258 gives the bytes 1 and 2. Ids repeat after 65,536
// calls, while kMaxPending and the query timeout keep the number in use far lower.
std::string DhtNode::NextTransaction() {
  ++nextTransaction_;
  std::string t(2, '\0');
  t[0] = static_cast<char>(nextTransaction_ >> 8);
  t[1] = static_cast<char>(nextTransaction_ & 0xff);
  return t;
}

// Best effort: a failed sendto is ignored, and a lost query is noticed by its timeout in OnTimer.
// The address is checked here as well because OnQuery's replies do not pass through SendQuery. The
// address is in network byte order, the port in host order.
void DhtNode::Send(const std::string& packet, uint32_t address, uint16_t port) {
  if (fd_ < 0 || port == 0) return;
  if (!CheckAddress(address).allowed) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  (void)::sendto(fd_, packet.data(), packet.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// True means recorded in pending_ and handed to Send, not delivered. On false nothing was
// recorded, so the caller must not mark the node as asked. The send budget is checked last, so a
// query refused for another reason does not use it up; key 0 makes it one budget for all
// destinations.
bool DhtNode::SendQuery(const std::string& transaction, std::string packet, uint32_t address,
                        uint16_t port, const NodeId& id, int lookupId) {
  if (fd_ < 0 || port == 0 || !CheckAddress(address).allowed) return false;
  if (pending_.size() >= kMaxPending) return false;
  if (!outgoing_.Allow(0, Clock::now())) return false;
  pending_[transaction] = Pending{lookupId, address, port, id, Clock::now()};
  Send(packet, address, port);
  return true;
}

void DhtNode::OnReadable() {
  // One byte over the limit: recvfrom cuts a longer datagram to the buffer's size, so an oversized
  // packet shows up as kMaxPacket + 1 bytes and is dropped instead of being parsed truncated.
  char buffer[kMaxPacket + 1];
  // Bounded so that a flood of packets cannot hold the loop. EPOLLIN is level-triggered by
  // default, so datagrams left in the socket raise the event again.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    if (from.sin_family != AF_INET || static_cast<size_t>(n) > kMaxPacket) {
      ++droppedIncoming_;
      continue;
    }
    OnPacket(std::string_view(buffer, static_cast<size_t>(n)), from.sin_addr.s_addr,
             ntohs(from.sin_port));
  }
}

void DhtNode::OnPacket(std::string_view packet, uint32_t address, uint16_t port) {
  if (port == 0 || !CheckAddress(address).allowed) {
    ++droppedIncoming_;
    return;
  }
  std::optional<Message> m = Parse(packet);
  if (!m) {
    ++droppedIncoming_;
    return;
  }
  if (m->kind == Message::Kind::kQuery) {
    // The per-address limit covers queries alone. Replies and errors are held to the entries in
    // pending_ instead, so a node we ask a lot is not cut off by it.
    if (!incoming_.Allow(address, Clock::now())) {
      ++droppedIncoming_;
      return;
    }
    OnQuery(*m, address, port);
  } else {
    OnReply(*m, address, port);
  }
}

void DhtNode::OnQuery(const Message& m, uint32_t address, uint16_t port) {
  const auto now = Clock::now();
  table_.Heard({m.id, address, port}, false, now);
  switch (m.method) {
    case Method::kPing:
      Send(EncodeReply(m.transaction, Id(), {}), address, port);
      break;
    case Method::kFindNode:
      Send(EncodeReply(m.transaction, Id(), table_.Closest(m.target, kK, now)), address, port);
      break;
    case Method::kGetPeers: {
      const std::vector<PeerAddress> values = store_.Get(m.infoHash, 50, now);
      Send(EncodeReply(m.transaction, Id(), table_.Closest(m.infoHash, kK, now),
                       tokens_.Make(address, now), values),
           address, port);
      break;
    }
    case Method::kAnnouncePeer: {
      // The token must be one that a get_peers answer gave to this same address. Otherwise a
      // sender with a forged source address could register someone else as a peer.
      if (!tokens_.Check(m.token, address, now)) {
        Send(EncodeError(m.transaction, kProtocolError, "bad token"), address, port);
        break;
      }
      // With the implied port the UDP source port is stored: a query from port 40000 that names
      // 6881 is stored as 40000. The address is the sender's own in both cases.
      const uint16_t peerPort = m.impliedPort ? port : m.port;
      store_.Add(m.infoHash, {address, peerPort}, now);
      Send(EncodeReply(m.transaction, Id(), {}), address, port);
      break;
    }
    default:
      Send(EncodeError(m.transaction, kMethodUnknown, "method unknown"), address, port);
      break;
  }
}

// A reply must match the transaction and come from the address and port that were asked. One that
// does not match leaves the entry in place, so the real answer can still arrive.
void DhtNode::OnReply(const Message& m, uint32_t address, uint16_t port) {
  auto it = pending_.find(m.transaction);
  if (it == pending_.end() || it->second.address != address || it->second.port != port) {
    ++droppedIncoming_;
    return;
  }
  const Pending pending = it->second;
  pending_.erase(it);
  const auto now = Clock::now();
  if (m.kind == Message::Kind::kError) {
    Trace("dht: error %d from node: %s", m.errorCode, m.errorText.c_str());
    // The node answered, but not with nodes: its lookup goes on without it.
    auto lookupIt = lookups_.find(pending.lookupId);
    if (lookupIt == lookups_.end()) return;
    for (Candidate& c : lookupIt->second.candidates) {
      if (c.contact.address == address && c.contact.port == port &&
          c.state == Candidate::State::kSent)
        c.state = Candidate::State::kFailed;
    }
    Step(pending.lookupId);
    return;
  }
  table_.Heard({m.id, address, port}, true, now);
  // Nodes named in replies are only candidates; the table takes them when they answer us.
  auto lookupIt = lookups_.find(pending.lookupId);
  if (lookupIt == lookups_.end()) {
    // A bootstrap or refresh reply: ping the nodes we do not know yet (within the budget).
    for (const Contact& c : m.nodes) {
      // The size bound stops the spread of pings once the table holds 40 times kK nodes.
      if (c.id != Id() && table_.Size() < 2 * kK * 20) AddNode(c.address, c.port);
    }
    return;
  }
  Lookup& lookup = lookupIt->second;
  for (Candidate& c : lookup.candidates) {
    if (c.contact.address == address && c.contact.port == port &&
        c.state == Candidate::State::kSent) {
      c.state = Candidate::State::kReplied;
      // A candidate taken from the bootstrap list carries a made-up id. The real one goes in
      // before AddCandidates sorts again, so its place by distance becomes right.
      c.contact.id = m.id;
      // Finish needs this token to announce to the node.
      c.token = m.token;
    }
  }
  std::vector<PeerAddress> fresh;
  for (const PeerAddress& p : m.values) {
    // Peers already handed over are skipped, and the cap covers the whole lookup: with 499 seen
    // and three new ones in a reply, the first is taken and the other two are ignored.
    if (p.port == 0 || lookup.seen.size() >= kMaxPeersPerLookup) continue;
    if (std::find(lookup.seen.begin(), lookup.seen.end(), p) != lookup.seen.end()) continue;
    lookup.seen.push_back(p);
    fresh.push_back(p);
  }
  AddCandidates(lookup, m.nodes);
  const int id = pending.lookupId;
  if (!fresh.empty() && lookup.cb) {
    PeersCallback cb = lookup.cb;  // the callback may cancel the lookup
    cb(fresh);
    // A cancelled lookup has been erased, which leaves the lookup reference dangling; from here on
    // the id alone is used.
    if (lookups_.count(id) == 0) return;
  }
  Step(id);
}

// Keeps the candidates sorted nearest first, which Step and Finish rely on when they count off the
// first kK. It may reallocate the vector, so references to candidates do not survive a call.
void DhtNode::AddCandidates(Lookup& lookup, const std::vector<Contact>& contacts) {
  for (const Contact& c : contacts) {
    if (c.id == Id() || c.port == 0 || !CheckAddress(c.address).allowed) continue;
    const bool known = std::any_of(lookup.candidates.begin(), lookup.candidates.end(),
                                   [&](const Candidate& k) {
                                     // Either match counts as known, so one endpoint cannot fill
                                     // several places by giving different ids, nor one id by
                                     // giving different endpoints.
                                     return k.contact.id == c.id ||
                                            (k.contact.address == c.address &&
                                             k.contact.port == c.port);
                                   });
    if (!known) lookup.candidates.push_back({c, Candidate::State::kNew, {}});
  }
  std::stable_sort(lookup.candidates.begin(), lookup.candidates.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     return Closer(lookup.target, a.contact.id, b.contact.id);
                   });
  if (lookup.candidates.size() > kMaxCandidates) lookup.candidates.resize(kMaxCandidates);
}

// Returns the id that Cancel takes. The callback may run many times, with new peers in each call,
// and there is no call to say that the lookup has ended. An announcePort of 0 looks up without
// announcing.
int DhtNode::GetPeers(const NodeId& infoHash, uint16_t announcePort, PeersCallback cb) {
  const int id = nextLookup_++;
  Lookup& lookup = lookups_[id];
  lookup.target = infoHash;
  lookup.started = Clock::now();
  lookup.announcePort = announcePort;
  lookup.cb = std::move(cb);
  AddCandidates(lookup, table_.Closest(infoHash, kK, Clock::now()));
  // Peers announced to this node itself count too; they are handed over from the loop, never
  // inside this call.
  std::vector<PeerAddress> stored = store_.Get(infoHash, kMaxValues, Clock::now());
  if (!stored.empty()) {
    // Marked as seen, so the same peers in a later reply are not delivered twice.
    lookup.seen = stored;
    // By the time this runs the node may be gone, or the lookup cancelled or finished. Hence the
    // weak pointer is checked before this is touched, and the lookup is found again by id.
    loop_.Post([this, alive = std::weak_ptr<int>(alive_), id, stored] {
      if (alive.expired()) return;
      auto it = lookups_.find(id);
      if (it == lookups_.end() || !it->second.cb) return;
      PeersCallback deliver = it->second.cb;
      deliver(stored);
    });
  }
  // With an empty table the bootstrap nodes are asked directly.
  if (lookup.candidates.empty()) {
    for (const auto& [address, port] : bootstrap_) {
      Contact c;
      c.id = RandomId();
      c.address = address;
      c.port = port;
      lookup.candidates.push_back({c, Candidate::State::kNew, {}});
    }
  }
  Step(id);
  return id;
}

// Queries already sent stay pending under id 0, so a late answer still counts for the table and
// does not reach the cancelled callback. An id that has already finished changes nothing.
void DhtNode::Cancel(int lookupId) {
  lookups_.erase(lookupId);
  for (auto& [t, p] : pending_) {
    if (p.lookupId == lookupId) p.lookupId = 0;
  }
}

// Counts the queries sent for this hash over all its lookups, answered or not.
int DhtNode::GetPeersSent(const NodeId& infoHash) const {
  auto it = getPeersSent_.find(infoHash);
  return it == getPeersSent_.end() ? 0 : it->second;
}

// Moves one lookup forward: counts the state of the kK nearest live candidates, sends new queries
// up to kAlpha in flight, and finishes when none of them is left to ask or wait for. It may erase
// the lookup, so callers must not use a reference to it afterwards.
void DhtNode::Step(int lookupId) {
  auto it = lookups_.find(lookupId);
  if (it == lookups_.end()) return;
  Lookup& lookup = it->second;
  if (lookup.candidates.empty()) {
    // Nobody known yet (the table is still filling from the bootstrap nodes): wait a while.
    AddCandidates(lookup, table_.Closest(lookup.target, kK, Clock::now()));
    if (lookup.candidates.empty()) {
      // The timer calls Step each second, so the table is tried again until a minute has passed
      // since the start.
      if (Clock::now() - lookup.started > std::chrono::seconds(60)) Finish(lookupId);
      return;
    }
  }
  int inFlight = 0;
  size_t closestDone = 0;  // of the K closest live candidates, how many have answered
  size_t live = 0;
  // Failed candidates take no rank, so a farther one moves up in their place. Failed, sent,
  // replied, new gives one in flight, one done and three live.
  for (const Candidate& c : lookup.candidates) {
    if (c.state == Candidate::State::kFailed) continue;
    if (live++ >= kK) break;
    if (c.state == Candidate::State::kSent) ++inFlight;
    if (c.state == Candidate::State::kReplied) ++closestDone;
  }
  // Only the K closest live candidates are asked; farther ones wait until nearer ones fail.
  size_t rank = 0;
  for (Candidate& c : lookup.candidates) {
    if (inFlight >= kAlpha) break;
    if (c.state == Candidate::State::kFailed) continue;
    if (rank++ >= kK) break;
    if (c.state != Candidate::State::kNew) continue;
    const std::string t = NextTransaction();
    std::string packet = lookup.getPeers ? EncodeGetPeers(t, Id(), lookup.target)
                                         : EncodeFindNode(t, Id(), lookup.target);
    if (!SendQuery(t, std::move(packet), c.contact.address, c.contact.port, c.contact.id,
                   lookupId))
      break;  // over the budget: the next tick goes on
    // Counted after SendQuery accepted it, so a query held back by the budget is not counted twice
    // when it is retried.
    if (lookup.getPeers) ++getPeersSent_[lookup.target];
    c.state = Candidate::State::kSent;
    ++inFlight;
  }
  const bool anyNewNear = [&] {
    size_t seen = 0;
    for (const Candidate& c : lookup.candidates) {
      if (c.state == Candidate::State::kFailed) continue;
      if (seen++ >= kK) return false;
      if (c.state == Candidate::State::kNew) return true;
    }
    return false;
  }();
  // A refused send leaves a new candidate near the target, so the lookup stays open even with
  // nothing in flight, and the next tick resumes it.
  if (inFlight == 0 && (!anyNewNear || closestDone >= kK)) Finish(lookupId);
}

// Ends the lookup and, for a peer lookup with a port, announces to the nearest kK nodes that
// replied with a token. Queries still out are moved to id 0, so their answers are handled like
// those to a bootstrap query.
void DhtNode::Finish(int lookupId) {
  auto it = lookups_.find(lookupId);
  if (it == lookups_.end()) return;
  Lookup lookup = std::move(it->second);
  lookups_.erase(it);
  for (auto& [t, p] : pending_) {
    if (p.lookupId == lookupId) p.lookupId = 0;
  }
  if (!lookup.getPeers || lookup.announcePort == 0) return;
  size_t announced = 0;
  for (const Candidate& c : lookup.candidates) {
    if (announced >= kK) break;
    if (c.state != Candidate::State::kReplied || c.token.empty()) continue;
    const std::string t = NextTransaction();
    // A refused send is not counted, so the loop goes on to the next candidate.
    if (SendQuery(t, EncodeAnnouncePeer(t, Id(), lookup.target, lookup.announcePort, c.token,
                                        false),
                  c.contact.address, c.contact.port, c.contact.id, 0))
      ++announced;
  }
  Trace("dht: lookup done, %zu peers, announced to %zu nodes", lookup.seen.size(), announced);
}

// Timeouts are handled before the lookups are stepped, so the places they free in pending_ and
// among the queries in flight can be used in the same tick.
void DhtNode::OnTimer() {
  const auto now = Clock::now();
  ++ticks_;
  // Unanswered queries: the node fails, its lookup moves on.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.sent < kQueryTimeout) {
      ++it;
      continue;
    }
    const Pending p = it->second;
    it = pending_.erase(it);
    // An empty id belongs to a node asked before its id was known, so there is no table entry to
    // count the failure against.
    if (p.id != NodeId{}) table_.Failed(p.id);
    auto lookup = lookups_.find(p.lookupId);
    if (lookup == lookups_.end()) continue;
    for (Candidate& c : lookup->second.candidates) {
      if (c.contact.address == p.address && c.contact.port == p.port &&
          c.state == Candidate::State::kSent)
        c.state = Candidate::State::kFailed;
    }
  }
  // The ids are copied because Step may finish a lookup and erase it from the map, which would
  // break an iteration over it.
  std::vector<int> ids;
  for (const auto& [id, l] : lookups_) ids.push_back(id);
  for (int id : ids) Step(id);  // also resumes lookups held back by the send budget
  if (table_.Size() < kK && ticks_ % kBootstrapTicks == 0) Bootstrap();
  if (ticks_ % 60 == 0) {
    store_.Expire(now);
    // Pinged so that their answer, or the timeout, settles whether they stay useful. When the
    // budget runs out the rest wait for the next minute.
    for (const Contact& c : table_.Questionable(now)) {
      const std::string t = NextTransaction();
      if (!SendQuery(t, EncodePing(t, Id()), c.address, c.port, c.id, 0)) break;
    }
  }
  if (ticks_ % kRefreshTicks == 0) {
    const int id = nextLookup_++;
    Lookup& lookup = lookups_[id];
    // A random target brings in nodes from parts of the id space that our own lookups do not
    // touch. With getPeers false, Finish announces nothing.
    lookup.target = RandomId();
    lookup.started = Clock::now();
    lookup.getPeers = false;
    AddCandidates(lookup, table_.Closest(lookup.target, kK, now));
    Step(id);
  }
}

// Writes the bencoded dictionary that LoadId reads, with the keys in the sorted order bencoding
// requires. 200 nodes give "5:nodes5200:" followed by the 5200 bytes. The nodes nearest our own id
// are kept, and the file mode lets the owner alone read it.
void DhtNode::Save() const {
  if (options_.stateFile.empty()) return;
  std::vector<Contact> nodes = table_.Closest(Id(), kMaxSavedNodes, Clock::now());
  const std::string compact = CompactNodes(nodes);
  std::string out = "d2:id20:";
  out.append(reinterpret_cast<const char*>(Id().data()), kIdSize);
  out += "5:nodes";
  out += std::to_string(compact.size());
  out += ':';
  out += compact;
  out += 'e';
  if (!WriteFileAtomic(options_.stateFile, out, 0600))
    Trace("dht: cannot save %s", options_.stateFile.c_str());
}

}  // namespace mirelune::dht
