/*
 * Runs one Gnutella link from connect or accept to close. Handshake text gathers in handshake_
 * until ProcessHandshake can cut whole header blocks from it; the block handlers settle
 * compression and peer mode, and SetConnected opens the descriptor phase. From then on bytes pass,
 * inflated if agreed, through Frame to OnDescriptor and the router. Outgoing data waits in rest_
 * and queues_, both guarded by queueLock_, and FlushQueues drains them when the socket can write.
 * The state moves from connecting to connected to closed, and Tick enforces the timeouts.
 */
#include "core/gnutella/link/CGnuNode.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/IncomingRequest.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/DescriptorRouter.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/DescriptorReader.h"
#include "core/gnutella/wire/GnuIdentity.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/wire/HandshakeText.h"
#include "core/net/EventLoop.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

int KindOf(uint8_t function) {
  switch (function) {
    case kFunctionPush:
      return kKindPush;
    case kFunctionQueryHit:
      return kKindQueryHit;
    case kFunctionQuery:
      return kKindQuery;
    case kFunctionPong:
      return kKindPong;
    case kFunctionPing:
      return kKindPing;
    default:
      return 0;
  }
}

}  // namespace

CGnuNode::CGnuNode(NodeManager& manager, std::string host, unsigned port, bool inbound)
    : CAsyncSocketEx(*manager.Loop()),
      manager_(manager),
      inbound_(inbound),
      host_(std::move(host)),
      port_(port),
      networkName_(manager.Doc().NetworkName()),
      created_(std::time(nullptr)),
      serial_(manager.NextSerial()) {}

CGnuNode::~CGnuNode() {
  manager_.Router().ForgetNode(*this);
  // The layers go before the socket: close while the proxy layer still exists.
  CAsyncSocketEx::Close();
}

// True means the connect is under way, not done: would-block is the normal result of a
// non-blocking connect, and OnConnect carries on from there.
bool CGnuNode::StartOutbound() {
  if (!ApplyProxy(manager_.Doc().GetProxyCode(), proxy_, *this)) return false;
  const std::string& bind = manager_.BindAddress();
  if (!Create(0, SOCK_STREAM, kFdAllEvents, bind.empty() ? nullptr : bind.c_str())) return false;
  if (Connect(host_.c_str(), port_)) return true;
  return GetLastSocketError() == kWsaEwouldblock;
}

// Takes over the accepted handle in either case. False means the attach failed and the handle is
// closed; a refused 0.4 peer still returns true, with the node itself closed. ticksSpent counts
// towards the connecting timeout, so time spent before this node existed is not granted twice.
bool CGnuNode::StartInbound(int handle, const std::string& received, int ticksSpent) {
  connectingTicks_ = ticksSpent;
  if (!Attach(handle, kFdAllEvents)) {
    ::close(handle);
    return false;
  }
  if (IsGnutella04Request(received)) {
    // The 0.4 answer; descriptors that came with the request are not used.
    const int maximum = manager_.Doc().Config().maxConnections;
    // A maximum of -1 means no limit; with a maximum of 4, a NodeCount of 4 already turns the peer
    // away.
    if (manager_.LeafState() || (maximum != -1 && manager_.NodeCount() >= maximum)) {
      Close();
      return true;
    }
    SendText(kGnutella04Answer);
    handshakeLog_.push_back("GNUTELLA CONNECT/0.4\r\n");
    handshakeLog_.push_back("GNUTELLA OK\r\n");
    SetConnected();
    return true;
  }
  // These bytes have already left the socket, so no receive event will announce them; they are
  // processed at once.
  handshake_ = received;
  ProcessHandshake();
  return true;
}

// May be called repeatedly: the exchange lets only the call that really ends the link report the
// change to the manager.
void CGnuNode::Close() {
  CAsyncSocketEx::Close();
  if (state_.exchange(State::kClosed) != State::kClosed) manager_.NodeListChanged();
}

// Both rest_ and fresh data go out through here, so the byte counts are kept in one place.
// wireOut_ leaves out what is sent before the link is connected.
int CGnuNode::Send(const void* data, int length, int flags) {
  const int n = CAsyncSocketEx::Send(data, length, flags);
  if (n > 0) {
    stats_.AddSent(static_cast<uint64_t>(n));
    if (state_ == State::kConnected) wireOut_ += static_cast<uint64_t>(n);
  }
  return n;
}

void CGnuNode::OnAccept(int) {}

void CGnuNode::OnClose(int) { Close(); }

void CGnuNode::OnConnect(int error) {
  // A failed connect is left to the connecting timeout.
  if (error != 0 || state_ != State::kConnecting) return;
  SendText(HandshakeRequest(OwnExtras(), networkName_));
}

HandshakeExtras CGnuNode::OwnExtras() const {
  HandshakeExtras extras;
  extras.acceptDeflate = manager_.Doc().Config().compressLinks;
  extras.byePacket = true;
  if (const unsigned port = manager_.ListeningPort(); port != 0)
    extras.listenIp = DottedAddress(manager_.Doc().Config().OwnAddress()) + ":" + std::to_string(port);
  return extras;
}

void CGnuNode::OnReceive(int) {
  switch (state_.load()) {
    case State::kConnected:
      ReceiveDescriptors();
      return;
    case State::kConnecting:
      ReceiveHandshake();
      return;
    case State::kClosed:
      return;
  }
}

void CGnuNode::OnSend(int) {
  // A partial or would-block send clears canSend_; this event is what lets FlushQueues write
  // again.
  canSend_ = true;
  FlushQueues();
}

void CGnuNode::ReceiveHandshake() {
  char buffer[kHandshakeLimit];
  const int n = Receive(buffer, sizeof buffer);
  if (n <= 0) {
    // Would-block only means that nothing is there yet; it is not worth a trace.
    if (n == 0 || GetLastSocketError() != kWsaEwouldblock) Trace("Node Receive error");
    return;
  }
  stats_.AddReceived(static_cast<uint64_t>(n));
  handshake_.append(buffer, static_cast<size_t>(n));
  ProcessHandshake();
  // A peer that talks on without ever ending its header block is cut off.
  if (state_ == State::kConnecting && handshake_.size() >= kHandshakeLimit) Close();
}

void CGnuNode::ReceiveDescriptors() {
  if (inflater_) {
    // Compressed input needs a buffer of its own, because the manager's receive buffer takes the
    // inflated output. It is allocated on the first compressed read.
    if (wireBuffer_.empty()) wireBuffer_.resize(kReceiveBufferSize / 2);
    const int n = Receive(wireBuffer_.data(), static_cast<int>(wireBuffer_.size()));
    if (n <= 0) {
      if (n == 0 || GetLastSocketError() != kWsaEwouldblock) Trace("Node Receive error");
      return;
    }
    stats_.AddReceived(static_cast<uint64_t>(n));
    ReceiveStream(wireBuffer_.data(), static_cast<size_t>(n));
    return;
  }
  uint8_t* buffer = manager_.ReceiveBuffer();
  const size_t carried = carry_.size();
  // The unfinished descriptor of the last read goes in front, and the new bytes are received
  // straight behind it, so Frame sees one continuous piece.
  if (carried > 0) std::memcpy(buffer, carry_.data(), carried);
  const int n = Receive(buffer + carried, static_cast<int>(kReceiveBufferSize - carried));
  if (n <= 0) {
    if (n == 0 || GetLastSocketError() != kWsaEwouldblock) Trace("Node Receive error");
    return;
  }
  stats_.AddReceived(static_cast<uint64_t>(n));
  // Without compression the wire and plain counts grow alike; with it, ReceiveStream counts them
  // apart.
  wireIn_ += static_cast<uint64_t>(n);
  plainIn_ += static_cast<uint64_t>(n);
  Frame(carried + static_cast<size_t>(n));
}

// Frames bytes that are already in memory: compressed input, or what followed the handshake. data
// must not point into the manager's receive buffer, which is overwritten here.
void CGnuNode::ReceiveStream(const uint8_t* data, size_t length) {
  wireIn_ += length;
  if (!inflater_) {
    plainIn_ += length;
    while (length > 0 && state_ != State::kClosed) {
      uint8_t* buffer = manager_.ReceiveBuffer();
      const size_t carried = carry_.size();
      if (carried > 0) std::memcpy(buffer, carry_.data(), carried);
      // Input larger than the free space is framed in several rounds; Frame renews carry_ in
      // between, so the free space is worked out anew.
      const size_t take = std::min(length, kReceiveBufferSize - carried);
      std::memcpy(buffer + carried, data, take);
      Frame(carried + take);
      data += take;
      length -= take;
    }
    return;
  }
  // Inflated in steps that fit behind the carried tail, so a small input that inflates to a lot
  // is framed piece by piece and never held whole.
  inflater_->Feed(data, length);
  while (state_ != State::kClosed) {
    uint8_t* buffer = manager_.ReceiveBuffer();
    const size_t carried = carry_.size();
    if (carried > 0) std::memcpy(buffer, carry_.data(), carried);
    const long produced = inflater_->Inflate(buffer + carried, kReceiveBufferSize - carried);
    if (produced < 0) {
      Trace("CGnuNode %s:%u: the compressed stream is corrupt", host_.c_str(), port_);
      Close();
      return;
    }
    // Nothing more can be produced until further input is fed; the inflater keeps its state for
    // the next read.
    if (produced == 0) return;
    plainIn_ += static_cast<uint64_t>(produced);
    Frame(carried + static_cast<size_t>(produced));
  }
}

// Handles the whole descriptors in the first length bytes of the manager's receive buffer and
// saves the unfinished tail. If length is 100 and 30 bytes are left over, bytes 70 to 99 go to
// carry_ for the next round.
void CGnuNode::Frame(size_t length) {
  const uint8_t* buffer = manager_.ReceiveBuffer();
  bool tooLarge = false;
  const size_t keep = FrameDescriptors(buffer, length, *this, &tooLarge);
  // OnDescriptor runs inside FrameDescriptors and may have closed the link; no tail is needed
  // then.
  if (state_ == State::kClosed) return;
  if (tooLarge) {
    Trace("CGnuNode %s:%u: a descriptor over %u bytes; the stream cannot be followed", host_.c_str(),
          port_, kMaxPayload);
    CloseWithBye(400, "Descriptor too large");
    return;
  }
  // The tail is at most one header and payload (65559 bytes), so it always fits.
  carry_.assign(buffer + (length - keep), buffer + length);
}

void CGnuNode::StartStream(std::string_view bytes) {
  if (bytes.empty()) return;
  ReceiveStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CGnuNode::OnDescriptor(const DescriptorView& d) {
  if (state_ == State::kClosed) return;  // a bye or a fault ended the link mid-read
  DescriptorRouter& router = manager_.Router();
  bool useful = false;
  // A payload too short for its function's fixed part is counted and skipped.
  const uint8_t function = KnownPartFits(d.Function(), d.PayloadLength()) ? d.Function() : 0xFF;
  switch (function) {
    case kFunctionPing:
      useful = router.OnPing(*this, d);
      break;
    case kFunctionPong:
      useful = router.OnPong(*this, d);
      break;
    case kFunctionPush:
      useful = router.OnPush(*this, d);
      break;
    case kFunctionQuery:
      useful = router.OnQuery(*this, d);
      break;
    case kFunctionQueryHit:
      useful = router.OnQueryHit(*this, d);
      break;
    case kFunctionBye:
      OnBye(d);
      break;
    default:
      break;  // route table updates, vendor messages and unknown functions: counted, skipped
  }
  // Counted under the function the peer sent, not the 0xFF that stands in for a payload that is
  // too short.
  stats_.CountDescriptor(d.Function(), KindOf(d.Function()), useful);
}

// An unreadable payload is traced as code 0 with no text and ends the link all the same.
void CGnuNode::OnBye(const DescriptorView& bye) {
  const std::optional<ByePayload> b = ReadBye(bye.Payload(), bye.PayloadLength());
  Trace("CGnuNode %s:%u says bye: %u %s", host_.c_str(), port_, b ? b->code : 0,
        b ? b->text.c_str() : "");
  // The peer sends nothing after its bye and closes shortly: no bye back.
  Close();
}

// Says bye only on a connected link whose peer announced bye support in its handshake. On the loop
// thread SendDescriptor tries to write at once, which must come before Close because a closed node
// flushes nothing.
void CGnuNode::CloseWithBye(uint16_t code, const char* text) {
  if (state_ == State::kConnected && peerBye_) {
    Guid guid;
    if (NewGuid(&guid)) SendDescriptor(BuildBye(guid, code, text), 0);
  }
  Close();
}

void CGnuNode::ProcessHandshake() {
  // One read can bring several blocks, so this goes on until none is complete or a handler has
  // left the connecting state.
  while (state_ == State::kConnecting) {
    const size_t end = handshake_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::string block = handshake_.substr(0, end + 4);
    // Removed before the block is handled, so that once a handler connects the link, handshake_
    // holds only the bytes that belong to the descriptor stream.
    handshake_.erase(0, end + 4);
    handshakeLog_.push_back(block);
    lastBlock_ = block;
    Trace("CGnuNode %s:%u handshake: %s", host_.c_str(), port_,
          block.substr(0, block.find("\r\n")).c_str());
    // Must come before the handlers: HandleIncomingBlock looks for this name in front of "
    // CONNECT/", and the answers are written with it.
    if (Contains(block, "GUERILLA ")) networkName_ = kGuerillaNetworkName;
    if (inbound_) {
      HandleIncomingBlock(block);
    } else {
      HandleAnswer(block);
    }
  }
  // The peer may send descriptors right behind its last block. They wait until the handler has set
  // up inflater_, since they may already be compressed.
  if (state_ == State::kConnected && !handshake_.empty()) {
    std::string rest;
    rest.swap(handshake_);
    StartStream(rest);
  }
}

// Copies what the peer says of itself into the node. Uptime, pong caching and mode keep their
// earlier value when the header is missing; the others are overwritten. An incoming request may
// name any pong caching version, an answer must say "0.1", and query routing is taken from
// incoming requests only.
void CGnuNode::ReadHeaders(const PeerHeaders& h, bool incoming) {
  if (h.uptimeSeconds) peerUptime_ = *h.uptimeSeconds;
  if (h.pongCaching) pongCaching_ = incoming || *h.pongCaching == "0.1";
  if (h.mode) mode_ = *h.mode;
  leafMax_ = h.leafMax;
  if (incoming) queryRouting_ = h.queryRouting;
  peerBye_ = h.byePacket;
  peerAcceptsDeflate_ = h.acceptDeflate;
  peerMaxTtl_ = h.maxTtl;
  peerDegree_ = h.degree;
  if (h.listenAddress) {
    const auto& [listenHost, listenPort] = *h.listenAddress;
    // An incoming peer's listening port; its address is the one it connected from (a Listen-IP
    // naming another host is not believed).
    if (inbound_ && port_ == 0) port_ = static_cast<unsigned>(listenPort);
    if (inbound_ && (listenHost == host_ || listenHost == "0.0.0.0"))
      manager_.Doc().Hosts().AddHost(host_, listenPort, std::time(nullptr),
                                     mode_ == PeerMode::kUltrapeer);
  }
}

void CGnuNode::HandleAnswer(const std::string& block) {
  if (!Contains(block, " 200 OK\r\n")) {
    Refuse();
    return;
  }
  const PeerHeaders h = ReadPeerHeaders(block);
  // The peer reports the address it sees us under, which becomes our own address in the
  // configuration.
  if (h.remoteIp) {
    if (auto address = ParseDottedAddress(*h.remoteIp))
      manager_.Doc().Config().localAddress = *address;
  }
  ReadHeaders(h, false);
  // Hosts an accepting peer offers besides are worth keeping too.
  manager_.AddTryHosts(HeaderValue(block, "X-Try-Ultrapeers").value_or(""), true);
  const bool compress = manager_.Doc().Config().compressLinks;
  // The peer compresses what follows its answer when it said so (and we offered to inflate).
  if (compress && h.contentDeflate) inflater_ = std::make_unique<StreamInflater>();
  HandshakeExtras extras;
  // The two directions are agreed separately: what the peer accepts decides whether we compress,
  // what it announces decides whether we inflate. A peer that only accepts gets a deflater_ here
  // and no inflater_.
  extras.contentDeflate = compress && h.acceptDeflate;
  SendText(HandshakeAcknowledgement(networkName_, extras));
  // Created exactly when the acknowledgement has announced it, as the peer will inflate on the
  // strength of that header. Handshake text itself never passes through the deflater.
  if (extras.contentDeflate) deflater_ = std::make_unique<StreamDeflater>();
  // We said we are no ultrapeer; an ultrapeer that accepts us takes us as its leaf.
  if (mode_ == PeerMode::kUltrapeer) {
    // Comes before SetConnected, which asks LeafState() whether the routing table has to be sent.
    manager_.EnterLeafState(this);
    pongCaching_ = false;
  }
  SetConnected();
}

// Expects two blocks from an incoming peer: its request, then a "200 OK" to our answer. The second
// counts only after accepted_ is set, so a peer cannot skip the request; anything else is refused.
void CGnuNode::HandleIncomingBlock(const std::string& block) {
  if (Contains(block, networkName_ + " CONNECT/")) {
    if (answered_) return;  // one answer per connection
    answered_ = true;
    // The headers must be read first: AcceptRequest decides by the mode_ and queryRouting_ they
    // set.
    ReadHeaders(ReadPeerHeaders(block), true);
    if (!AcceptRequest()) {
      const std::string busy = HandshakeBusyAnswer(
          networkName_, host_, manager_.TryList(host_, port_), manager_.TryUltrapeersList(this));
      SendText(busy);
      handshakeLog_.push_back(busy);
      Close();
      return;
    }
    accepted_ = true;
    // Offered only when the peer named pong caching and the network model is 1.
    const bool pongCaching = pongCaching_ && manager_.Doc().Config().networkModel == 1;
    HandshakeExtras extras = OwnExtras();
    extras.contentDeflate = extras.acceptDeflate && peerAcceptsDeflate_;
    SendText(HandshakeOkAnswer(networkName_, host_, manager_.UptimeSeconds(), pongCaching, extras));
    if (extras.contentDeflate) deflater_ = std::make_unique<StreamDeflater>();
    return;
  }
  if (Contains(block, " 200 OK\r\n") && accepted_) {
    // Only this block tells whether the peer compresses what it sends, so the inflater cannot be
    // created along with our answer.
    const PeerHeaders ack = ReadPeerHeaders(block);
    if (ack.contentDeflate && manager_.Doc().Config().compressLinks)
      inflater_ = std::make_unique<StreamInflater>();
    if (mode_ == PeerMode::kUltrapeer) {
      manager_.EnterLeafState(this);
      pongCaching_ = false;
    }
    SetConnected();
    return;
  }
  Refuse();
}

// Decides by the peer's mode. An ultrapeer needs query routing and a free place: with
// leafModeUltrapeers at 3 it is taken at 2 connections and refused at 3. A leaf is taken at any
// count unless we are a leaf ourselves, and a normal peer must also fit under maxConnections,
// where -1 means no limit.
bool CGnuNode::AcceptRequest() const {
  const P2pConfig& config = manager_.Doc().Config();
  const int connected = manager_.NodeCount();
  switch (mode_) {
    case PeerMode::kUltrapeer:
      return connected < config.leafModeUltrapeers && queryRouting_;
    case PeerMode::kLeaf:
      return !manager_.LeafState();
    case PeerMode::kNormal:
      return !manager_.LeafState() &&
             !(config.maxConnections != -1 && connected >= config.maxConnections);
  }
  return false;
}

// A refusal still has its use: the hosts offered in the last block are kept as candidates before
// the link is closed.
void CGnuNode::Refuse() {
  manager_.AddTryHosts(HeaderValue(lastBlock_, "X-Try").value_or(""), false);
  manager_.AddTryHosts(HeaderValue(lastBlock_, "X-Try-Ultrapeers").value_or(""), true);
  Close();
}

void CGnuNode::SendText(const std::string& text) {
  std::lock_guard<std::mutex> lock(queueLock_);
  // Earlier bytes are still waiting, so the text joins them; sending it now would put it ahead of
  // them.
  if (!rest_.empty()) {
    rest_ += text;
    return;
  }
  const int n = Send(text.data(), static_cast<int>(text.size()));
  if (n == static_cast<int>(text.size())) return;
  if (n < 0 && GetLastSocketError() != kWsaEwouldblock) return;
  // If 120 of 300 bytes were taken, the last 180 wait here; on would-block n is negative and the
  // whole text waits.
  rest_ = text.substr(n > 0 ? static_cast<size_t>(n) : 0);
  canSend_ = false;
}

void CGnuNode::SetConnected() {
  Trace("CGnuNode SetConnected");
  Trace(" port %u ip %s", port_, host_.c_str());
  // Set before the routing table goes out, because SendDescriptor refuses in any other state.
  state_ = State::kConnected;
  // A leaf's ultrapeer routes no query to it before it has the table: it goes with the link.
  // Later changes of the table are sent together at the tick (MarkNeedsRoutingTable).
  if (manager_.LeafState()) {
    // Cleared before sending, so a change marked in the meantime still causes another send at the
    // next tick.
    needsRoutingTable_ = false;
    manager_.Router().SendRoutingTable(*this);
  }
  manager_.NodeListChanged();
}

// True means queued, not sent. On the loop thread the queues are flushed at once; another thread
// asks the manager for a flush, and flushPending_ keeps a burst of descriptors from asking again
// while one request is open.
bool CGnuNode::SendDescriptor(std::string_view descriptor, int queue) {
  if (state_ != State::kConnected) return false;
  {
    // The lock ends with this block: FlushQueues takes the same mutex, and holding it here would
    // deadlock.
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!queues_.Push(queue, std::string(descriptor))) return false;
  }
  if (manager_.Loop()->IsLoopThread()) {
    FlushQueues();
  } else if (!flushPending_.exchange(true)) {
    manager_.RequestFlush();
  }
  return true;
}

// Writes until the queues are empty or the socket is full. rest_ goes first in each round, because
// the peer may already have the beginning of it and anything in between would break the stream.
void CGnuNode::FlushQueues() {
  if (state_ == State::kClosed) return;
  // Only noted under the lock; Close, which calls into the manager, runs after it is released.
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!canSend_) return;
    for (;;) {
      if (!rest_.empty()) {
        const int n = Send(rest_.data(), static_cast<int>(rest_.size()));
        if (n < 0) {
          if (GetLastSocketError() == kWsaEwouldblock) {
            canSend_ = false;
            return;
          }
          failed = true;
          break;
        }
        // If 400 of 1000 bytes were taken, 600 stay in rest_ and writing pauses until OnSend.
        rest_.erase(0, static_cast<size_t>(n));
        if (!rest_.empty()) {
          canSend_ = false;
          return;
        }
      }
      // Leftover handshake text may go out while still connecting; descriptors may not.
      if (state_ != State::kConnected) break;
      int queue = 0;
      if (deflater_) {
        // A batch of descriptors, queue order, into one compressed piece ending in a sync flush:
        // the peer can read every one of them as soon as the piece arrives.
        std::string plain;
        // The size is tested before adding, so a batch can pass kCompressBatch by part of its last
        // descriptor, and a single large one still goes through.
        while (plain.size() < kCompressBatch) {
          const std::string* d = queues_.Front(&queue);
          if (d == nullptr) break;
          plain += *d;
          queues_.PopFront(queue);
        }
        if (plain.empty()) break;
        // Counted before compression, while Send counts the compressed bytes in wireOut_; the two
        // together show what compression saves.
        plainOut_ += plain.size();
        if (!deflater_->Compress(plain, &rest_)) {
          failed = true;
          break;
        }
        // The compressed piece is now in rest_, which was empty before; the next round sends it.
        continue;
      }
      const std::string* d = queues_.Front(&queue);
      if (d == nullptr) break;
      const int n = Send(d->data(), static_cast<int>(d->size()));
      if (n == static_cast<int>(d->size())) {
        plainOut_ += d->size();
        queues_.PopFront(queue);
        continue;
      }
      // The descriptor moves from its queue to rest_, so nothing can slip in before its remainder.
      // If 20 of 50 bytes were taken, 30 wait; on would-block all 50 do. plainOut_ counts it in
      // full now, as the rest_ branch does not.
      if (n >= 0 || GetLastSocketError() == kWsaEwouldblock) {
        plainOut_ += d->size();
        rest_ = d->substr(n > 0 ? static_cast<size_t>(n) : 0);
        queues_.PopFront(queue);
        canSend_ = false;
      }
      break;  // any other failure leaves the descriptor queued
    }
  }
  if (failed) Close();
}

size_t CGnuNode::Queued(int queue) {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queues_.Count(queue);
}

void CGnuNode::SendKeepAlivePing() {
  Guid guid;
  if (!NewGuid(&guid)) return;
  // Done before sending, so the router knows the guid by the time a pong can arrive.
  manager_.Router().RememberOwnGuid(guid);
  SendDescriptor(BuildPing(guid, 1), 5);
}

// Does the periodic work of the link: the connecting timeout, a changed routing table, the horizon
// ping and the idle check. A closed node only has its statistics advanced.
void CGnuNode::Tick() {
  stats_.Tick();
  switch (state_.load()) {
    case State::kConnecting:
      if (++connectingTicks_ > kConnectTicks) Close();
      return;
    case State::kClosed:
      return;
    case State::kConnected:
      break;
  }
  // LeafState() is tested first, so the mark stays set while we are no leaf. The exchange clears
  // it before the send, which keeps a change made during the send for the next tick.
  if (manager_.LeafState() && needsRoutingTable_.exchange(false)) {
    manager_.Router().SendRoutingTable(*this);
  }
  if (!manager_.LeafState() && mode_ != PeerMode::kLeaf && ++keepAliveTicks_ >= kHorizonPeriod) {
    keepAliveTicks_ = 0;
    manager_.PruneHorizon(*this);
    // Pruning can end this very link, and no ping is due then.
    if (state_ != State::kConnected) return;
    SendKeepAlivePing();
  }
  if (stats_.ReceivedInWindow() > 0) {
    idleTicks_ = 0;
  } else {
    ++idleTicks_;
    // Equality sends one ping per silent spell. Any bytes received, such as its pong, reset
    // idleTicks_; without them the count runs on to kIdleCloseTicks.
    if (idleTicks_ == kIdlePingTicks) SendKeepAlivePing();
    if (idleTicks_ > kIdleCloseTicks) CloseWithBye(200, "Idle connection");
  }
}

// Notes a host one or two hops away, as reported by a pong. A known address and port only has its
// age reset and keeps the files and kilobytes first recorded; other hop counts are ignored.
void CGnuNode::RecordHorizon(int hops, uint32_t address, uint16_t port, uint32_t files,
                             uint32_t kilobytes) {
  if (hops != 1 && hops != 2) return;
  if (hops == 1 && port != port_) port_ = port;  // the peer's own listening port
  std::vector<HorizonEntry>& list = hops == 1 ? horizon1_ : horizon2_;
  for (HorizonEntry& e : list) {
    if (e.address == address && e.port == port) {
      e.age = 0;
      return;
    }
  }
  list.push_back({address, port, files, kilobytes, 0});
}

// Ages the entries by one and drops those not reported for too long. RecordHorizon sets the age
// back to 0, so an entry goes at the call number kHorizonMaxAge + 1 after its last report.
void CGnuNode::AgeHorizon() {
  for (std::vector<HorizonEntry>* list : {&horizon1_, &horizon2_}) {
    list->erase(std::remove_if(list->begin(), list->end(),
                               [](HorizonEntry& e) { return ++e.age > kHorizonMaxAge; }),
                list->end());
  }
}

}  // namespace mirelune
