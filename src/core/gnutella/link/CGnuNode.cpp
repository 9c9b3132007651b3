#include "core/gnutella/link/CGnuNode.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/route/DescriptorRouter.h"
#include "core/gnutella/wire/GnuIdentity.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/wire/HandshakeText.h"
#include "core/gnutella/link/IncomingRequest.h"
#include "core/gnutella/link/NodeManager.h"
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

bool CGnuNode::StartOutbound() {
  if (!ApplyProxy(manager_.Doc().GetProxyCode(), proxy_, *this)) return false;
  if (!Create(0, SOCK_STREAM, kFdAllEvents)) return false;
  if (Connect(host_.c_str(), port_)) return true;
  return GetLastSocketError() == kWsaEwouldblock;
}

bool CGnuNode::StartInbound(int handle, const std::string& received) {
  if (!Attach(handle, kFdAllEvents)) {
    ::close(handle);
    return false;
  }
  if (IsGnutella04Request(received)) {
    // The 0.4 answer; descriptors that came with the request are not used.
    const int maximum = manager_.Doc().Config().maxConnections;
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
  handshake_ = received;
  ProcessHandshake();
  return true;
}

void CGnuNode::Close() {
  CAsyncSocketEx::Close();
  if (state_.exchange(State::kClosed) != State::kClosed) manager_.NodeListChanged();
}

int CGnuNode::Send(const void* data, int length, int flags) {
  const int n = CAsyncSocketEx::Send(data, length, flags);
  if (n > 0) stats_.AddSent(static_cast<uint64_t>(n));
  return n;
}

void CGnuNode::OnAccept(int) {}

void CGnuNode::OnClose(int) { Close(); }

void CGnuNode::OnConnect(int error) {
  // A failed connect is left to the connecting timeout.
  if (error != 0 || state_ != State::kConnecting) return;
  SendText(HandshakeRequest(networkName_));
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
  canSend_ = true;
  FlushQueues();
}

void CGnuNode::ReceiveHandshake() {
  char buffer[kHandshakeLimit];
  const int n = Receive(buffer, sizeof buffer);
  if (n <= 0) {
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
  uint8_t* buffer = manager_.ReceiveBuffer();
  const size_t carried = carry_.size();
  if (carried > 0) std::memcpy(buffer, carry_.data(), carried);
  const int n = Receive(buffer + carried, static_cast<int>(kReceiveBufferSize - carried));
  if (n <= 0) {
    if (n == 0 || GetLastSocketError() != kWsaEwouldblock) Trace("Node Receive error");
    return;
  }
  stats_.AddReceived(static_cast<uint64_t>(n));
  Frame(carried + static_cast<size_t>(n));
}

void CGnuNode::Frame(size_t length) {
  const uint8_t* buffer = manager_.ReceiveBuffer();
  const size_t keep = FrameDescriptors(buffer, length, *this);
  if (state_ == State::kClosed) return;
  if (keep <= kReceiveBufferSize - 1) {
    carry_.assign(buffer + (length - keep), buffer + length);
  } else {
    carry_.clear();
  }
}

void CGnuNode::StartStream(std::string_view bytes) {
  if (bytes.empty()) return;
  const size_t length = std::min(bytes.size(), kReceiveBufferSize);
  std::memcpy(manager_.ReceiveBuffer(), bytes.data(), length);
  Frame(length);
}

void CGnuNode::OnDescriptor(const DescriptorView& d) {
  DescriptorRouter& router = manager_.Router();
  bool useful = false;
  switch (d.Function()) {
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
    default:
      break;  // route table updates are counted and dropped
  }
  stats_.CountDescriptor(d.Function(), KindOf(d.Function()), useful);
}

void CGnuNode::ProcessHandshake() {
  while (state_ == State::kConnecting) {
    const size_t end = handshake_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::string block = handshake_.substr(0, end + 4);
    handshake_.erase(0, end + 4);
    handshakeLog_.push_back(block);
    lastBlock_ = block;
    Trace("CGnuNode %s:%u handshake: %s", host_.c_str(), port_,
          block.substr(0, block.find("\r\n")).c_str());
    if (Contains(block, "GUERILLA ")) networkName_ = kGuerillaNetworkName;
    if (inbound_) {
      HandleIncomingBlock(block);
    } else {
      HandleAnswer(block);
    }
  }
  if (state_ == State::kConnected && !handshake_.empty()) {
    std::string rest;
    rest.swap(handshake_);
    StartStream(rest);
  }
}

void CGnuNode::ReadHeaders(const PeerHeaders& h, bool incoming) {
  if (h.uptimeSeconds) peerUptime_ = *h.uptimeSeconds;
  if (h.pongCaching) pongCaching_ = incoming || *h.pongCaching == "0.1";
  if (h.mode) mode_ = *h.mode;
  leafMax_ = h.leafMax;
  if (incoming) queryRouting_ = h.queryRouting;
}

void CGnuNode::HandleAnswer(const std::string& block) {
  if (!Contains(block, " 200 OK\r\n")) {
    Refuse();
    return;
  }
  const PeerHeaders h = ReadPeerHeaders(block);
  if (h.remoteIp) {
    if (auto address = ParseDottedAddress(*h.remoteIp))
      manager_.Doc().Config().localAddress = *address;
  }
  ReadHeaders(h, false);
  SendText(HandshakeAcknowledgement(networkName_));
  SetConnected();
}

void CGnuNode::HandleIncomingBlock(const std::string& block) {
  if (Contains(block, networkName_ + " CONNECT/")) {
    if (answered_) return;  // one answer per connection
    answered_ = true;
    ReadHeaders(ReadPeerHeaders(block), true);
    if (!AcceptRequest()) {
      const std::string busy = HandshakeBusyAnswer(networkName_, host_, manager_.TryList(),
                                                   manager_.TryUltrapeersList(this));
      SendText(busy);
      handshakeLog_.push_back(busy);
      Close();
      return;
    }
    accepted_ = true;
    const bool pongCaching = pongCaching_ && manager_.Doc().Config().networkModel == 1;
    SendText(HandshakeOkAnswer(networkName_, host_, manager_.UptimeSeconds(), pongCaching));
    return;
  }
  if (Contains(block, " 200 OK\r\n") && accepted_) {
    if (mode_ == PeerMode::kUltrapeer) {
      manager_.EnterLeafState(this);
      pongCaching_ = false;
    }
    SetConnected();
    return;
  }
  Refuse();
}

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

void CGnuNode::Refuse() {
  manager_.AddTryHosts(HeaderValue(lastBlock_, "X-Try").value_or(""), false);
  manager_.AddTryHosts(HeaderValue(lastBlock_, "X-Try-Ultrapeers").value_or(""), true);
  Close();
}

void CGnuNode::SendText(const std::string& text) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (!rest_.empty()) {
    rest_ += text;
    return;
  }
  const int n = Send(text.data(), static_cast<int>(text.size()));
  if (n == static_cast<int>(text.size())) return;
  if (n < 0 && GetLastSocketError() != kWsaEwouldblock) return;
  rest_ = text.substr(n > 0 ? static_cast<size_t>(n) : 0);
  canSend_ = false;
}

void CGnuNode::SetConnected() {
  Trace("CGnuNode SetConnected");
  Trace(" port %u ip %s", port_, host_.c_str());
  state_ = State::kConnected;
  if (manager_.LeafState()) needsRoutingTable_ = true;
  manager_.NodeListChanged();
}

bool CGnuNode::SendDescriptor(std::string_view descriptor, int queue, bool flushNow) {
  if (state_ != State::kConnected) return false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!queues_.Push(queue, std::string(descriptor))) return false;
  }
  if (flushNow) {
    FlushQueues();
  } else {
    flushPending_ = true;
  }
  return true;
}

void CGnuNode::FlushQueues() {
  if (state_ == State::kClosed) return;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!canSend_) return;
    if (!rest_.empty()) {
      const int n = Send(rest_.data(), static_cast<int>(rest_.size()));
      if (n < 0) {
        if (GetLastSocketError() == kWsaEwouldblock) {
          canSend_ = false;
          return;
        }
        failed = true;
      } else {
        rest_.erase(0, static_cast<size_t>(n));
        if (!rest_.empty()) {
          canSend_ = false;
          return;
        }
      }
    }
    if (!failed && state_ == State::kConnected) {
      int queue = 0;
      while (const std::string* d = queues_.Front(&queue)) {
        const int n = Send(d->data(), static_cast<int>(d->size()));
        if (n == static_cast<int>(d->size())) {
          queues_.PopFront(queue);
          continue;
        }
        if (n >= 0 || GetLastSocketError() == kWsaEwouldblock) {
          rest_ = d->substr(n > 0 ? static_cast<size_t>(n) : 0);
          queues_.PopFront(queue);
          canSend_ = false;
        }
        break;  // any other failure leaves the descriptor queued
      }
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
  manager_.Router().RememberOwnGuid(guid);
  SendDescriptor(BuildPing(guid, 1), 5, true);
}

void CGnuNode::Tick() {
  if (flushPending_.exchange(false)) FlushQueues();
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
  if (manager_.LeafState() && needsRoutingTable_.exchange(false)) {
    manager_.Router().SendRoutingTable(*this);
  }
  if (!manager_.LeafState() && mode_ != PeerMode::kLeaf && ++keepAliveTicks_ >= kHorizonPeriod) {
    keepAliveTicks_ = 0;
    manager_.PruneHorizon(*this);
    if (state_ != State::kConnected) return;
    SendKeepAlivePing();
  }
  if (stats_.ReceivedInWindow() > 0) {
    idleTicks_ = 0;
  } else {
    ++idleTicks_;
    if (idleTicks_ == kIdlePingTicks) SendKeepAlivePing();
    if (idleTicks_ > kIdleCloseTicks) Close();
  }
}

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

void CGnuNode::AgeHorizon() {
  for (std::vector<HorizonEntry>* list : {&horizon1_, &horizon2_}) {
    list->erase(std::remove_if(list->begin(), list->end(),
                               [](HorizonEntry& e) { return ++e.age > kHorizonMaxAge; }),
                list->end());
  }
}

}  // namespace mirelune
