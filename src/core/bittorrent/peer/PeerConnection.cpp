#include "core/bittorrent/peer/PeerConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>

#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/PeerHost.h"
#include "core/bittorrent/peer/PiecePicker.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PexMessage.h"
#include "core/common/Sha1.h"
#include "core/common/Trace.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;

// Numbers the connections of the process, so a block's sender is known after it is gone.
uint64_t NextToken() {
  static uint64_t next = 0;
  return ++next;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t MaxMessageLength(const TorrentMetainfo& meta) {
  size_t bitfield = (static_cast<size_t>(meta.PieceCount()) + 7) / 8 + 1;
  return std::max<size_t>(PeerWire::kBlockLength + 9, bitfield);
}

bool BitSet(const std::vector<uint8_t>& bits, int32_t index) {
  if (index < 0) return false;
  auto byte = static_cast<size_t>(index) / 8;
  return byte < bits.size() && (bits[byte] & (0x80 >> (index % 8))) != 0;
}

}  // namespace

PeerConnection::PeerConnection(EventLoop& loop, PeerHost& host, std::string address, uint16_t port,
                               std::string ownPeerId)
    : CAsyncSocketEx(loop),
      host_(host),
      address_(std::move(address)),
      port_(port),
      ownPeerId_(std::move(ownPeerId)),
      reader_(MaxMessageLength(host.Meta()), kReceiveSize),
      token_(NextToken()) {}

PeerConnection::~PeerConnection() {
  LeavePicker();
  // The layer is a member: take the socket down while it still exists.
  CAsyncSocketEx::Close();
}

bool PeerConnection::Open(const ProxyCode& proxy) {
  proxy_ = proxy;
  if (!ApplyProxy(proxy, proxyLayer_, *this)) return false;
  if (!Create()) return false;
  // Requests are small and answered one block at a time: without this, Nagle's algorithm and the
  // peer's delayed acknowledgement hold every request back for tens of milliseconds.
  int one = 1;
  SetSockOpt(TCP_NODELAY, &one, sizeof one, IPPROTO_TCP);
  if (Connect(address_.c_str(), port_)) return true;
  return GetLastSocketError() == kWsaEwouldblock;
}

bool PeerConnection::Adopt(int handle, bool extensions, bool fast, EncryptedStream* stream) {
  if (!Attach(handle)) {
    closed_ = true;
    return false;
  }
  int one = 1;
  SetSockOpt(TCP_NODELAY, &one, sizeof one, IPPROTO_TCP);
  incoming_ = true;
  connected_ = true;
  handshakeReceived_ = true;
  reader_.SkipHandshake();
  fast_ = fast;
  if (stream != nullptr) {
    rc4_ = stream->rc4;
    sendRc4_ = stream->send;
    receiveRc4_ = stream->receive;
    if (!stream->leftover.empty() && !reader_.Append(stream->leftover)) {
      closed_ = true;
      return false;
    }
  }
  const Sha1Digest& hash = host_.Meta().InfoHash();
  // The extension bit only back to a peer that set it; our extension handshake then says how
  // many requests we take at once and offers the metadata.
  SendBytes(PeerWire::Handshake(hash, ownPeerId_, extensions, true));
  if (extensions) SendExtensionHandshake();
  SendOwnBitfield();
  if (stream != nullptr && !stream->leftover.empty()) HandleFrames();
  return true;
}

void PeerConnection::SendExtensionHandshake() {
  // Peer exchange is offered only for torrents that are not private.
  SendBytes(ExtensionWire::Handshake(static_cast<int64_t>(host_.Meta().InfoBytes().size()),
                                     ExtensionWire::kClientName, kMaxPeerRequests,
                                     !host_.Meta().IsPrivate(), host_.ExtensionListenPort()));
}

void PeerConnection::SendOwnBitfield() {
  if (bitfieldSent_) return;
  bitfieldSent_ = true;
  const std::vector<uint8_t>& own = host_.OwnBitfield();
  if (fast_ && host_.PiecesHad() == 0) {
    SendBytes(PeerWire::Simple(PeerMessageId::kHaveNone));
  } else if (fast_ && host_.PiecesToFetch() <= 0) {
    SendBytes(PeerWire::Simple(PeerMessageId::kHaveAll));
  } else {
    SendBytes(PeerWire::Bitfield(
        std::string_view(reinterpret_cast<const char*>(own.data()), own.size())));
  }
  SendAllowedFast();
}

void PeerConnection::SendAllowedFast() {
  if (!fast_) return;
  in_addr a{};
  if (inet_pton(AF_INET, address_.c_str(), &a) != 1) return;
  const auto count = static_cast<uint32_t>(host_.Meta().PieceCount());
  for (uint32_t index :
       PeerWire::AllowedFastSet(ntohl(a.s_addr), host_.Meta().InfoHash(), count, kAllowedFast)) {
    // Only pieces we can serve are offered.
    if (!BitSet(host_.OwnBitfield(), static_cast<int32_t>(index))) continue;
    allowedToPeer_.insert(index);
    SendBytes(PeerWire::PieceMessage(PeerMessageId::kAllowedFast, index));
  }
}

bool PeerConnection::PeerHas(int32_t index) const { return BitSet(peerBits_, index); }

void PeerConnection::MarkClosed(const char* why) {
  Trace("this node i close it %s (%s)", address_.c_str(), why);
  Close();
}

void PeerConnection::Close() {
  if (!closed_) {
    closed_ = true;
    // What was received of a piece stays with the picker for the other connections.
    LeavePicker();
  }
  CAsyncSocketEx::Close();
}

void PeerConnection::OnClose(int) {
  Trace(" %s Peer OnClose", address_.c_str());
  if (mse_ && !closed_) {
    MseFailed("closed during the encrypted handshake");
    return;
  }
  Close();
}

void PeerConnection::OnConnect(int error) {
  if (error != 0) {
    MarkClosed("connect failed");
    return;
  }
  connected_ = true;
  // The extension protocol, for giving the metadata to peers that came from a magnet link.
  std::string handshake = PeerWire::Handshake(host_.Meta().InfoHash(), ownPeerId_, true, true);
  if (encryption_ == PeerEncryption::kOff) {
    SendBytes(handshake);
    return;
  }
  // Plaintext is offered too, but this side picks nothing: the peer's choice is taken.
  const uint32_t provide = encryption_ == PeerEncryption::kRequire
                               ? MseHandshake::kRc4
                               : MseHandshake::kRc4 | MseHandshake::kPlaintext;
  mse_.emplace(MseHandshake::Initiator(host_.Meta().InfoHash(), provide, std::move(handshake)));
  mseTicks_ = 0;
  mse_->Start();
  SendRaw(mse_->TakeOutput());
}

void PeerConnection::MseFailed(const char* why) {
  mse_.reset();
  if (encryption_ != PeerEncryption::kPrefer || closed_) {
    MarkClosed(why);
    return;
  }
  Trace("this node i try %s again in plaintext (%s)", address_.c_str(), why);
  encryption_ = PeerEncryption::kOff;
  CAsyncSocketEx::Close();
  connected_ = false;
  sendQueue_.clear();
  sendOffset_ = 0;
  if (!Open(proxy_)) MarkClosed("connect failed");
}

void PeerConnection::ReceiveMse() {
  char buffer[4096];
  const int n = Receive(buffer, static_cast<int>(sizeof buffer));
  if (n == 0) {
    MseFailed("closed during the encrypted handshake");
    return;
  }
  if (n < 0) {
    if (GetLastSocketError() != kWsaEwouldblock) MseFailed("receive failed");
    return;
  }
  mse_->Feed(std::string_view(buffer, static_cast<size_t>(n)));
  SendRaw(mse_->TakeOutput());
  if (mse_->Failed()) {
    MseFailed(mse_->Error().c_str());
    return;
  }
  if (!mse_->Done() || closed_) return;
  EncryptedStream stream = mse_->TakeStream();
  mse_.reset();
  rc4_ = stream.rc4;
  sendRc4_ = stream.send;
  receiveRc4_ = stream.receive;
  if (!reader_.Append(stream.leftover)) {
    MarkClosed("too much after the encrypted handshake");
    return;
  }
  HandleFrames();
}

void PeerConnection::SendBytes(std::string_view bytes) {
  if (!rc4_) {
    SendRaw(bytes);
    return;
  }
  std::string sealed(bytes);
  sendRc4_.Apply(sealed.data(), sealed.size());
  SendRaw(sealed);
}

void PeerConnection::SendRaw(std::string_view bytes) {
  // Before the connection stands there is nothing to say: the handshake goes first.
  if (closed_ || !connected_ || bytes.empty()) return;
  lastSentAt_ = Clock::now();
  if (QueuedBytes() == 0) {
    sendQueue_.clear();
    sendOffset_ = 0;
    int n = Send(bytes.data(), static_cast<int>(bytes.size()));
    if (n < 0) {
      if (GetLastSocketError() != kWsaEwouldblock) {
        MarkClosed("send failed");
        return;
      }
      n = 0;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    if (bytes.empty()) return;
  }
  if (QueuedBytes() + bytes.size() > kMaxQueuedBytes) {
    MarkClosed("peer does not read");
    return;
  }
  sendQueue_.append(bytes);
}

void PeerConnection::Flush() {
  for (;;) {
    while (!closed_ && QueuedBytes() > 0) {
      int n = Send(sendQueue_.data() + sendOffset_, static_cast<int>(QueuedBytes()));
      if (n < 0) {
        if (GetLastSocketError() != kWsaEwouldblock) MarkClosed("send failed");
        break;
      }
      if (n == 0) break;  // taken up again at the next write event
      sendOffset_ += static_cast<size_t>(n);
    }
    // All sent: requests that waited for room are answered, and what they add goes out.
    if (closed_ || QueuedBytes() > 0 || peerRequests_.empty() || !MayServe(peerRequests_.front()))
      break;
    ServeRequests();
  }
  if (closed_) return;
  // The socket is full but the queue has room: waiting requests go in behind it.
  if (QueuedBytes() < kServeQueueBytes) ServeRequests();
  if (QueuedBytes() == 0) {
    sendQueue_.clear();
    sendOffset_ = 0;
  } else if (sendOffset_ > (1u << 20)) {
    sendQueue_.erase(0, sendOffset_);
    sendOffset_ = 0;
  }
}

void PeerConnection::OnSend(int error) {
  if (error != 0) {
    MarkClosed("send error");
    return;
  }
  Flush();
}

void PeerConnection::OnReceive(int error) {
  if (error != 0 || closed_) return;
  if (mse_) {
    ReceiveMse();
    return;
  }
  char* space = reader_.Space();
  size_t room = std::min(reader_.SpaceSize(), kReceiveSize);
  int n = Receive(space, static_cast<int>(room));
  if (n == 0) {
    OnClose(0);
    return;
  }
  if (n < 0) {
    if (GetLastSocketError() != kWsaEwouldblock) MarkClosed("receive failed");
    return;
  }
  if (rc4_) receiveRc4_.Apply(space, static_cast<size_t>(n));
  reader_.Commit(static_cast<size_t>(n));
  // Acknowledge at once: after the last block of a piece nothing else goes back to carry the
  // acknowledgement, and a peer whose Nagle's algorithm waits for it would sit out the delayed
  // acknowledgement (40 ms) with the block behind it.
  int one = 1;
  SetSockOpt(TCP_QUICKACK, &one, sizeof one, IPPROTO_TCP);
  keepAlives_ = 0;
  HandleFrames();
}

void PeerConnection::HandleFrames() {
  while (!closed_) {
    PeerFrame frame = reader_.Next();
    switch (frame.kind) {
      case PeerFrame::Kind::kNeedMore:
        return;
      case PeerFrame::Kind::kError:
        MarkClosed(frame.error.c_str());
        return;
      case PeerFrame::Kind::kHandshake:
        HandleHandshake(frame.body);
        break;
      case PeerFrame::Kind::kKeepAlive:
        if (++keepAlives_ > kMaxKeepAlivesPerReceive) MarkClosed("keep-alive flood");
        break;
      case PeerFrame::Kind::kMessage:
        HandleMessage(frame.id, frame.body);
        break;
    }
  }
}

void PeerConnection::HandleHandshake(std::string_view bytes) {
  std::optional<PeerHandshake> h = PeerWire::ParseHandshake(bytes);
  if (!h) {
    MarkClosed("bad handshake");
    return;
  }
  if (h->infoHash != host_.Meta().InfoHash()) {
    MarkClosed("handshake for another torrent");
    return;
  }
  if (h->peerId == ownPeerId_) {
    Trace("it is me, just close");
    MarkClosed("own peer id");
    return;
  }
  handshakeReceived_ = true;
  fast_ = h->fast;
  // What we have is said at once: a peer that has nothing yet may send no bitfield of its own,
  // and the haves of pieces verified while its handshake was on the way were held back. With
  // the fast extension a bitfield, have all or have none must come first.
  if (host_.PiecesHad() > 0 || fast_) SendOwnBitfield();
  const auto reserved =
      static_cast<uint8_t>(bytes[1 + PeerWire::kProtocol.size() + ExtensionWire::kReservedByte]);
  if ((reserved & ExtensionWire::kReservedBit) != 0) SendExtensionHandshake();
}

void PeerConnection::HandleExtension(std::string_view payload) {
  if (payload.empty()) return;
  const auto sub = static_cast<uint8_t>(payload[0]);
  payload.remove_prefix(1);
  if (sub == ExtensionWire::kHandshakeId) {
    std::optional<ExtensionHandshake> h = ExtensionWire::ParseHandshake(payload);
    if (h) {
      peerMetadataId_ = static_cast<uint8_t>(h->utMetadataId);
      // A later handshake may leave the port out: the one told before still holds.
      if (h->listenPort != 0) peerListenPort_ = h->listenPort;
      if (h->maxRequests > 0) peerMaxRequests_ = static_cast<size_t>(h->maxRequests);
      if (!host_.Meta().IsPrivate()) pex_.SetPeerPexId(static_cast<uint8_t>(h->utPexId));
    }
    return;
  }
  if (sub == PexWire::kOurPexId) {
    HandlePex(payload);
    return;
  }
  if (sub != ExtensionWire::kOurMetadataId || peerMetadataId_ == 0) return;
  std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(payload);
  if (!m || m->type != MetadataMessage::Type::kRequest) return;
  const std::string& info = host_.Meta().InfoBytes();
  const uint64_t begin = static_cast<uint64_t>(m->piece) * MetadataAssembler::kPieceSize;
  if (info.empty() || begin >= info.size()) {
    SendBytes(ExtensionWire::MetadataReject(peerMetadataId_, m->piece));
    return;
  }
  SendBytes(ExtensionWire::MetadataData(
      peerMetadataId_, m->piece, info.size(),
      std::string_view(info).substr(begin, MetadataAssembler::kPieceSize)));
}

void PeerConnection::HandlePex(std::string_view payload) {
  // A private torrent takes peers from its trackers only.
  if (host_.Meta().IsPrivate()) return;
  if (!pex_.TakeIncoming(std::chrono::steady_clock::now())) {
    Trace("%s: peer exchange sooner than a minute after the last, ignored", address_.c_str());
    return;
  }
  std::optional<PexMessage> m = PexWire::Parse(payload);
  if (!m) {
    Trace("%s: malformed peer exchange message", address_.c_str());
    return;
  }
  host_.PeersExchanged(*m);
}

std::optional<PexPeer> PeerConnection::ListenAddress() const {
  PexPeer p;
  if (inet_pton(AF_INET, address_.c_str(), &p.address) != 1) return std::nullopt;
  p.port = incoming_ ? peerListenPort_ : port_;
  if (p.port == 0) return std::nullopt;
  // A peer we reached ourselves takes connections.
  if (!incoming_) p.flags = PexWire::kFlagReachable;
  return p;
}

void PeerConnection::ExchangePeers(std::chrono::steady_clock::time_point now,
                                   const std::set<PexPeer>& current) {
  if (closed_ || !handshakeReceived_) return;
  std::optional<PexPeer> self = ListenAddress();
  std::string message = pex_.Due(now, current, self.value_or(PexPeer{}));
  if (!message.empty()) SendBytes(message);
}

void PeerConnection::HandleMessage(uint8_t id, std::string_view payload) {
  if (!handshakeReceived_) return;
  if (id == ExtensionWire::kMessageId) {
    HandleExtension(payload);
    return;
  }
  auto type = static_cast<PeerMessageId>(id);
  if (id <= static_cast<uint8_t>(PeerMessageId::kNotInterested) && !payload.empty()) {
    Trace("not standard message, do not handle it");
    return;
  }
  switch (type) {
    case PeerMessageId::kChoke:
      peerChoking_ = true;
      Trace("%s chokes us (%zu requests out)", address_.c_str(), outstanding_.size());
      // A choke discards what was asked: other peers may take it, this one is asked again
      // after its unchoke.
      ReleaseRequests();
      FillRequests();  // its allowed-fast pieces may still be asked for
      break;
    case PeerMessageId::kUnchoke:
      peerChoking_ = false;
      lastBlockAt_ = Clock::now();
      FillRequests();
      break;
    case PeerMessageId::kInterested:
      peerInterested_ = true;
      if (amChoking_ && host_.SeedSlotFree()) {
        // A free upload slot is taken at once, without waiting for the next choke round.
        amChoking_ = false;
        chokeCycle_ = 0;
        SendBytes(PeerWire::Simple(PeerMessageId::kUnchoke));
        break;
      }
      SendBytes(PeerWire::Simple(amChoking_ ? PeerMessageId::kChoke : PeerMessageId::kUnchoke));
      break;
    case PeerMessageId::kNotInterested:
      peerInterested_ = false;
      break;
    case PeerMessageId::kCancel:
      HandleCancel(payload);
      break;
    case PeerMessageId::kHave:
      HandleHave(payload);
      break;
    case PeerMessageId::kBitfield:
      HandleBitfield(payload);
      break;
    case PeerMessageId::kRequest:
      HandleRequest(payload);
      break;
    case PeerMessageId::kPiece:
      HandlePiece(payload);
      break;
    case PeerMessageId::kHaveAll:
    case PeerMessageId::kHaveNone:
    case PeerMessageId::kRejectRequest:
    case PeerMessageId::kSuggestPiece:
    case PeerMessageId::kAllowedFast:
      if (!fast_) {
        MarkClosed("fast extension message without the fast extension");
        return;
      }
      if (type == PeerMessageId::kRejectRequest) {
        HandleReject(payload);
      } else if (type == PeerMessageId::kHaveAll || type == PeerMessageId::kHaveNone) {
        if (!payload.empty()) return;
        HandleHaveAllOrNone(type == PeerMessageId::kHaveAll);
      } else {
        HandlePieceHint(type, payload);
      }
      break;
    default:
      Trace("Recieve default, maybe for error, %zu ", payload.size());
      break;
  }
}

void PeerConnection::HandleBitfield(std::string_view payload) {
  size_t expected = host_.OwnBitfield().size();
  if (payload.size() != expected) {
    MarkClosed("bitfield of the wrong size");
    return;
  }
  PiecePicker& picker = host_.Picker();
  if (inPicker_) picker.RemovePeer(peerBits_);
  peerBits_.assign(payload.begin(), payload.end());
  picker.AddPeer(peerBits_);
  inPicker_ = true;
  SendOwnBitfield();
  haveBitfield_ = true;
  UpdateInterest();
  FillRequests();
}

void PeerConnection::HandleHaveAllOrNone(bool all) {
  const auto count = static_cast<size_t>(host_.Meta().PieceCount());
  std::vector<uint8_t> bits(host_.OwnBitfield().size(), 0);
  for (size_t i = 0; all && i < count; ++i) bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  HandleBitfield(std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size()));
}

void PeerConnection::HandleReject(std::string_view payload) {
  std::optional<BlockRequest> r = PeerWire::ParseRequest(payload);
  if (!r) return;
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const Outstanding& o) { return o.request == *r; });
  // A reject of a block not asked for (any more) says nothing.
  if (it == outstanding_.end()) return;
  outstanding_.erase(it);
  host_.Picker().Release(*r);  // others may take it, or this peer after its unchoke
  // Refused while choking: that allowed-fast piece is not asked for again until the unchoke,
  // or the two sides would trade requests and rejects.
  if (peerChoking_) allowedByPeer_.erase(r->index);
  if (!peerChoking_) FillRequests();
}

void PeerConnection::HandlePieceHint(PeerMessageId id, std::string_view payload) {
  std::optional<uint32_t> index = PeerWire::ParseHave(payload);
  if (!index || *index >= static_cast<uint32_t>(host_.Meta().PieceCount())) return;
  if (id == PeerMessageId::kAllowedFast) {
    if (allowedByPeer_.size() >= kMaxPieceHints) return;
    allowedByPeer_.insert(*index);
  } else {
    std::erase(suggested_, *index);
    suggested_.push_back(*index);
    if (suggested_.size() > kMaxPieceHints) suggested_.pop_front();
  }
  FillRequests();
}

void PeerConnection::UpdateInterest() {
  if (amInterested_ || closed_) return;
  for (int32_t i = 0; i < host_.Meta().PieceCount(); ++i) {
    if (PeerHas(i) && host_.PieceWanted(i)) {
      amInterested_ = true;
      SendBytes(PeerWire::Simple(PeerMessageId::kInterested));
      return;
    }
  }
}

void PeerConnection::HandleHave(std::string_view payload) {
  std::optional<uint32_t> index = PeerWire::ParseHave(payload);
  if (!index || *index >= static_cast<uint32_t>(host_.Meta().PieceCount())) return;
  if (peerBits_.empty()) peerBits_.assign(host_.OwnBitfield().size(), 0);
  const auto i = static_cast<int32_t>(*index);
  if (!PeerHas(i)) {
    peerBits_[*index / 8] |= static_cast<uint8_t>(0x80 >> (*index % 8));
    // Counted from the first have on when no bitfield came.
    if (inPicker_) host_.Picker().AddHave(i);
  }
  if (!inPicker_) {
    host_.Picker().AddPeer(peerBits_);
    inPicker_ = true;
  }
  haveBitfield_ = true;
  if (!amInterested_ && host_.PieceWanted(i)) {
    amInterested_ = true;
    SendBytes(PeerWire::Simple(PeerMessageId::kInterested));
  }
  FillRequests();
}

void PeerConnection::HandleRequest(std::string_view payload) {
  std::optional<BlockRequest> r = PeerWire::ParseRequest(payload);
  if (!r) {
    MarkClosed("malformed request");
    return;
  }
  if (r->length == 0 || r->length > kMaxServedBlock) {
    MarkClosed("request for a block over 16 KiB");
    return;
  }
  // Only verified pieces of our own are served; a peer that asks for others does not follow
  // what we told it.
  if (r->index >= static_cast<uint32_t>(host_.Meta().PieceCount()) ||
      !BitSet(host_.OwnBitfield(), static_cast<int32_t>(r->index))) {
    MarkClosed("request for a piece we do not have");
    return;
  }
  // Requests while we choke are dropped (the peer asks again after the unchoke) and told so
  // when fast; an allowed-fast piece is served all the same.
  if (!MayServe(*r)) {
    if (fast_) SendBytes(PeerWire::Reject(*r));
    return;
  }
  peerRequests_.push_back(*r);
  if (peerRequests_.size() > kMaxPeerRequests) {
    MarkClosed("too many requests at once");
    return;
  }
  ServeRequests();
}

void PeerConnection::HandleCancel(std::string_view payload) {
  std::optional<BlockRequest> r = PeerWire::ParseRequest(payload);
  if (!r) return;
  auto it = std::find(peerRequests_.begin(), peerRequests_.end(), *r);
  if (it != peerRequests_.end()) peerRequests_.erase(it);
}

bool PeerConnection::MayServe(const BlockRequest& r) const {
  return !amChoking_ || allowedToPeer_.count(r.index) != 0;
}

void PeerConnection::DropPeerRequests() {
  std::deque<BlockRequest> kept;
  for (const BlockRequest& r : peerRequests_) {
    if (MayServe(r)) {
      kept.push_back(r);
    } else if (fast_) {
      SendBytes(PeerWire::Reject(r));
    }
  }
  peerRequests_.swap(kept);
}

void PeerConnection::ServeRequests() {
  std::string block;
  while (!closed_ && !peerRequests_.empty() && QueuedBytes() < kServeQueueBytes) {
    BlockRequest r = peerRequests_.front();
    if (!MayServe(r)) break;
    peerRequests_.pop_front();
    block.assign(r.length, '\0');
    // Only the range that lies inside the piece is served.
    if (!host_.ReadPiece(static_cast<int32_t>(r.index), r.begin, block.data(), r.length)) {
      Trace("refused request for piece %u at %u", r.index, r.begin);
      continue;
    }
    SendBytes(PeerWire::PieceHeader(r.index, r.begin, r.length));
    SendBytes(block);
    if (closed_) return;
    servedThisTick_ += r.length;
    uploadBytes_ += r.length;
    host_.AddUploaded(r.length);
  }
}

void PeerConnection::HandlePiece(std::string_view payload) {
  std::optional<PieceBlock> block = PeerWire::ParsePiece(payload);
  if (!block) return;
  const BlockRequest r{block->index, block->begin, static_cast<uint32_t>(block->data.size())};
  const Clock::time_point now = Clock::now();
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const Outstanding& o) { return o.request == r; });
  const bool requested = it != outstanding_.end();
  if (requested) {
    const double wait = Seconds(now - it->sent);
    if (windowRoundTrip_ < 0 || wait < windowRoundTrip_) windowRoundTrip_ = wait;
    outstanding_.erase(it);
    rateBytes_ += r.length;
    bytesThisTick_ += r.length;
  }
  // A block not asked for (any more) is still taken when the piece lacks it: after a choke
  // the peer may send what it had queued.
  PiecePicker& picker = host_.Picker();
  PiecePicker::Arrival arrival = picker.Arrive(token_, r.index, r.begin, block->data, requested);
  if (arrival == PiecePicker::Arrival::kUnwanted) {
    Trace("block not wanted, maybe reback, %08x %08x ", block->index, block->begin);
  } else {
    lastBlockAt_ = now;
    snubbed_ = false;
    pieceBytesReceived_ += r.length;
    if (!requested) bytesThisTick_ += r.length;
    if (picker.AskedElsewhere(r)) host_.BlockArrived(token_, r);
    if (arrival == PiecePicker::Arrival::kPieceDone) {
      Trace("get all for a Piece");
      CheckPiece(static_cast<int32_t>(r.index));
      if (closed_) return;
    }
  }
  UpdateRate(now);
  FillRequests();
}

void PeerConnection::CheckPiece(int32_t index) {
  PiecePicker& picker = host_.Picker();
  std::string_view data = picker.Data(index);
  Sha1Digest digest = Sha1Of(data);
  std::string_view expected = host_.Meta().PieceHash(index);
  if (expected.size() != digest.size() ||
      std::memcmp(expected.data(), digest.data(), digest.size()) != 0) {
    Trace("Piece check fail");
    std::vector<uint64_t> contributors = picker.Contributors(index);
    picker.Restart(index);  // fetched again from offset 0, from whoever has it
    host_.PieceFailed(index, contributors, token_);
    if (std::find(contributors.begin(), contributors.end(), token_) != contributors.end())
      HashFailed(contributors.size() == 1);
    return;
  }
  Trace("Piece check success");
  host_.PieceVerified(data.data(), static_cast<int32_t>(data.size()), index);
  picker.Remove(index);
}

void PeerConnection::HashFailed(bool sole) {
  if (closed_) return;
  ++hashFailures_;
  if (!sole && hashFailures_ < kMaxHashFailures) return;
  // The peer's listening address: on one host (a test, a shared address) others stay.
  std::optional<PexPeer> listen = ListenAddress();
  host_.BanPeer(address_ + ":" + std::to_string(listen ? listen->port : port_));
  MarkClosed(sole ? "sent a bad piece" : "too many bad pieces");
}

size_t PeerConnection::TargetRequests() const {
  if (snubbed_) return 1;
  const size_t cap = peerMaxRequests_ > 0 ? std::min(kMaxRequests, peerMaxRequests_) : kMaxRequests;
  // Enough to keep the peer busy for the queue time and one round-trip (a round-trip over a
  // second is a queue, not the line, and is not added).
  const double seconds = kQueueSeconds + std::min(roundTrip_, 1.0);
  const auto byRate = static_cast<size_t>(rate_ * seconds / PeerWire::kBlockLength);
  return std::clamp(byRate, std::min(kMinRequests, cap), cap);
}

void PeerConnection::UpdateRate(Clock::time_point now) {
  if (rateSince_ == Clock::time_point{}) {
    rateSince_ = now;
    return;
  }
  const double elapsed = Seconds(now - rateSince_);
  if (elapsed < 1.0) return;
  const double sample = static_cast<double>(rateBytes_) / elapsed;
  // Up at once (a peer that answers faster is asked for more at once), down gently (a pause
  // between bursts does not drain the queue).
  rate_ = sample > rate_ ? sample : (rate_ * 3 + sample) / 4;
  if (windowRoundTrip_ >= 0) roundTrip_ = windowRoundTrip_;
  windowRoundTrip_ = -1;
  rateBytes_ = 0;
  rateSince_ = now;
}

void PeerConnection::UpdateUploadRate(Clock::time_point now) {
  if (uploadSince_ == Clock::time_point{}) {
    uploadSince_ = now;
    return;
  }
  const double elapsed = Seconds(now - uploadSince_);
  if (elapsed < 1.0) return;
  uploadRate_ = (uploadRate_ + static_cast<double>(uploadBytes_) / elapsed) / 2;
  uploadBytes_ = 0;
  uploadSince_ = now;
}

void PeerConnection::SetChoking(bool choke) {
  if (closed_ || !handshakeReceived_ || choke == amChoking_) return;
  amChoking_ = choke;
  if (choke) {
    DropPeerRequests();
    SendBytes(PeerWire::Simple(PeerMessageId::kChoke));
    return;
  }
  SendBytes(PeerWire::Simple(PeerMessageId::kUnchoke));
  ServeRequests();
}

void PeerConnection::FillRequests() {
  if (closed_ || !haveBitfield_ || Seeding()) return;
  // While choked only the peer's allowed-fast pieces may be asked for.
  if (peerChoking_ && allowedByPeer_.empty()) return;
  const size_t target = TargetRequests();
  if (outstanding_.size() >= target) return;
  auto asked = [this](const BlockRequest& r) {
    return std::any_of(outstanding_.begin(), outstanding_.end(),
                       [&](const Outstanding& o) { return o.request == r; });
  };
  auto allowed = [this](int32_t index) {
    return host_.PieceWanted(index) &&
           (!peerChoking_ || allowedByPeer_.count(static_cast<uint32_t>(index)) != 0);
  };
  std::vector<BlockRequest> picked;
  // The pieces the peer suggested (it has them at hand) go first, the latest first.
  if (!suggested_.empty()) {
    auto suggested = [&](int32_t index) {
      return allowed(index) && std::find(suggested_.begin(), suggested_.end(),
                                         static_cast<uint32_t>(index)) != suggested_.end();
    };
    picked = host_.Picker().Pick(target - outstanding_.size(), peerBits_, host_.PiecesHad(),
                                 suggested, asked);
  }
  if (picked.size() < target - outstanding_.size()) {
    auto more = host_.Picker().Pick(target - outstanding_.size() - picked.size(), peerBits_,
                                    host_.PiecesHad(), allowed, [&](const BlockRequest& r) {
                                      return asked(r) || std::find(picked.begin(), picked.end(),
                                                                   r) != picked.end();
                                    });
    picked.insert(picked.end(), more.begin(), more.end());
  }
  if (picked.empty()) {
    if (outstanding_.empty()) Trace("nothing to ask of %s", address_.c_str());
    return;
  }
  const Clock::time_point now = Clock::now();
  // The wait for a snub counts from the first request out.
  if (outstanding_.empty()) lastBlockAt_ = now;
  Trace("%s: %zu more asked (%zu out, %zu wanted out, %.0f B/s)", address_.c_str(), picked.size(),
        outstanding_.size(), target, rate_);
  std::string batch;
  for (const BlockRequest& r : picked) {
    outstanding_.push_back({r, now});
    batch += PeerWire::Request(r);
  }
  SendBytes(batch);
}

void PeerConnection::ReleaseRequests() {
  PiecePicker& picker = host_.Picker();
  for (const Outstanding& o : outstanding_) picker.Release(o.request);
  outstanding_.clear();
}

void PeerConnection::CancelBlock(const BlockRequest& request) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const Outstanding& o) { return o.request == request; });
  if (it == outstanding_.end()) return;
  outstanding_.erase(it);
  host_.Picker().Release(request);
  SendBytes(PeerWire::Cancel(request));
  FillRequests();
}

void PeerConnection::LeavePicker() {
  ReleaseRequests();
  if (inPicker_) host_.Picker().RemovePeer(peerBits_);
  inPicker_ = false;
}

bool PeerConnection::Seeding() const { return host_.PiecesToFetch() <= 0; }

int32_t PeerHost::PiecesToFetch() const { return Meta().PieceCount() - PiecesHad(); }

void PeerConnection::SendHave(int32_t index) {
  // Before the peer's handshake nothing may follow ours (peers that read the handshake alone
  // drop a connection with more bytes behind it): the bitfield sent after it names the piece.
  if (!handshakeReceived_) return;
  SendBytes(PeerWire::Have(index));
}

void PeerConnection::Tick() {
  if (closed_) return;
  // Speed and stall: a tick without piece data counts towards the stall limit (a connect that
  // never finishes included).
  bytesLastTick_ = bytesThisTick_;
  UpdateUploadRate(Clock::now());
  stallTicks_ = bytesThisTick_ == 0 && servedThisTick_ == 0 ? stallTicks_ + 1 : 0;
  bytesThisTick_ = 0;
  servedThisTick_ = 0;
  if (stallTicks_ > kStallTicks) {
    MarkClosed("stalled");
    return;
  }
  if (mse_ && connected_ && ++mseTicks_ > kMseTicks) {
    MseFailed("no answer to the encrypted handshake");
    return;
  }
  // Nothing may follow our handshake before the peer's has come: peers refuse a handshake with
  // more bytes behind it.
  if (!handshakeReceived_) return;
  ++tickCounter_;
  // A keep-alive only after a quiet spell: peers take one per tick for a flood and drop us.
  if (Clock::now() - lastSentAt_ >= kKeepAliveInterval) SendBytes(PeerWire::KeepAlive());
  if (closed_) return;
  if (host_.ChokesPeers()) {
    // The host's choker decides.
  } else if (chokeCycle_ <= 30) {
    ++chokeCycle_;
  } else if (!amChoking_ && Seeding() && !host_.PeersWaitingForSlot()) {
    // A seed keeps serving while no one else waits for the slot.
    chokeCycle_ = 0;
  } else {
    chokeCycle_ = 0;
    if (amChoking_) {
      amChoking_ = false;
      SendBytes(PeerWire::Simple(PeerMessageId::kUnchoke));
      ServeRequests();
    } else {
      amChoking_ = true;
      DropPeerRequests();  // a choke discards what the peer asked
      SendBytes(PeerWire::Simple(PeerMessageId::kChoke));
      if (!Seeding()) SendBytes(PeerWire::Simple(PeerMessageId::kInterested));
    }
  }
  if (peerChoking_) {
    if (tickCounter_ >= 5) {
      tickCounter_ = 0;
      if (haveBitfield_ && !Seeding()) SendBytes(PeerWire::Simple(PeerMessageId::kInterested));
    } else {
      ++tickCounter_;
    }
  } else {
    const Clock::time_point now = Clock::now();
    UpdateRate(now);
    if (!snubbed_ && !outstanding_.empty() && now - lastBlockAt_ > host_.SnubTime()) {
      Trace("%s sent no block for %lld ms: snubbed", address_.c_str(),
            static_cast<long long>(host_.SnubTime().count()));
      snubbed_ = true;
      rate_ = 0;
      ReleaseRequests();
    }
    FillRequests();  // blocks may have come free since the last choice
  }
}

}  // namespace mirelune
