// One TCP connection to one peer of a torrent: handshake, messages, piece download in blocks of
// 16384 bytes, hash checks, serving requests from the store, and choking the peer (as the host's
// choker says, or on a 32-tick cycle of its own when the host has none). With the fast extension
// (both handshakes have its bit) it sends have all or have none in place of a bitfield, rejects
// the requests it drops, lets a choked peer fetch its allowed-fast pieces, and asks a choking
// peer for the pieces it allowed and first for the pieces it suggested. Which blocks to ask for
// comes from the torrent's PiecePicker; how many are out at once follows the peer's measured rate:
// enough for kQueueSeconds of data plus the round-trip, at least kMinRequests (while the rate is
// still being learned) and at most kMaxRequests (or what the peer's extension handshake allows). A
// peer that sends no block for the host's SnubTime while asked is snubbed: its requests go back to
// the picker and it is asked for one block at a time until it answers. A connection the listener
// accepted is handed over with its handshake read. Runs on the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bittorrent/peer/PeerExchange.h"
#include "core/bittorrent/wire/MseHandshake.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"
#include "core/settings/Settings.h"

namespace mirelune {

class PeerHost;

class PeerConnection : public CAsyncSocketEx {
 public:
  static constexpr int kStallTicks = 600;
  static constexpr int kMaxKeepAlivesPerReceive = 5;
  // A keep-alive goes out when nothing else went for this long.
  static constexpr std::chrono::seconds kKeepAliveInterval{60};
  static constexpr int kMaxHashFailures = 5;
  static constexpr size_t kReceiveSize = 65536;
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  static constexpr uint32_t kMaxServedBlock = PeerWire::kBlockLength;
  // Requests of the peer not answered yet; one more closes the connection.
  static constexpr size_t kMaxPeerRequests = 500;
  // Our requests out at once (see the top).
  static constexpr size_t kMinRequests = 16;
  static constexpr size_t kMaxRequests = 400;
  static constexpr double kQueueSeconds = 3.0;
  // Requests are answered while less than this waits to be sent.
  static constexpr size_t kServeQueueBytes = 1u << 20;
  // Allowed-fast pieces offered to a choked peer, and the hints kept from one.
  static constexpr size_t kAllowedFast = 10;
  static constexpr size_t kMaxPieceHints = 64;

  PeerConnection(EventLoop& loop, PeerHost& host, std::string address, uint16_t port,
                 std::string ownPeerId);
  ~PeerConnection() override;

  // Applies the proxy choice, creates the socket and starts connecting. False when the connect
  // neither succeeded at once nor is under way.
  bool Open(const ProxyCode& proxy);
  // Takes over an accepted socket whose handshake (for this torrent) the listener has read, and
  // answers with our handshake and bitfield. extensions: the peer's handshake had the extension
  // protocol bit, so ours has it too and says how many requests we take at once. False (the
  // handle still the caller's) when the socket cannot take the handle. fast: the peer's
  // handshake had the fast extension bit (ours always has it). stream: the connection came
  // encrypted (the listener did that handshake), else null.
  bool Adopt(int handle, bool extensions, bool fast = false, EncryptedStream* stream = nullptr);
  // Before Open: prefer tries the encrypted handshake and connects again in plaintext when the
  // peer refuses it (closes, or answers nothing within kMseTicks ticks).
  void SetEncryption(PeerEncryption mode) { encryption_ = mode; }
  static constexpr int kMseTicks = 30;

  // Once per tick while not closed.
  void Tick();
  void SendHave(int32_t index);
  // Tells the peer, when it takes ut_pex and a minute has passed, which of `current` (the
  // listening addresses of the torrent's peers) were added or dropped since the last time.
  void ExchangePeers(std::chrono::steady_clock::time_point now, const std::set<PexPeer>& current);
  // Where the peer listens: the address we connected to, or for an incoming peer the port its
  // extension handshake named; nullopt when unknown.
  std::optional<PexPeer> ListenAddress() const;

  // Marks the connection closed (the controller destroys it on its next tick), saves a partial
  // piece for others and closes the socket.
  void Close() override;

  bool Closed() const { return closed_; }
  bool HandshakeReceived() const { return handshakeReceived_; }
  bool Incoming() const { return incoming_; }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // This connection's mark on the blocks it delivered (never 0).
  uint64_t Token() const { return token_; }
  // Our requests out, and how many may be.
  size_t RequestsOut() const { return outstanding_.size(); }
  size_t TargetRequests() const;
  // Piece-data bytes per second, measured over the last second or so.
  double Rate() const { return rate_; }
  bool Snubbed() const { return snubbed_; }
  // Another connection received the block first: a request for it is cancelled.
  void CancelBlock(const BlockRequest& request);
  // Blocks of ours made a piece fail its hash check; sole: all its blocks were ours. The peer is
  // banned when sole or after kMaxHashFailures.
  void HashFailed(bool sole);
  // Piece-data bytes of the last tick: the connection's speed in bytes per second.
  uint32_t BytesLastTick() const { return bytesLastTick_; }
  bool AmChoking() const { return amChoking_; }
  // The host's choker decided: choke or unchoke the peer (nothing when already so).
  void SetChoking(bool choke);
  bool PeerInterested() const { return peerInterested_; }
  // Block bytes per second sent to the peer lately.
  double UploadRate() const { return uploadRate_; }
  std::chrono::steady_clock::time_point ConnectedAt() const { return connectedAt_; }
  // The peer said it is interested and we choke it.
  bool WaitingForUnchoke() const { return peerInterested_ && amChoking_ && !closed_; }
  bool PeerChoking() const { return peerChoking_; }
  bool PeerHas(int32_t index) const;
  // Both handshakes had the fast extension bit.
  bool Fast() const { return fast_; }
  // Pieces we may ask the peer for while it chokes us, and the ones it suggested.
  const std::set<uint32_t>& AllowedFastByPeer() const { return allowedByPeer_; }
  size_t QueuedBytes() const { return sendQueue_.size() - sendOffset_; }
  // Bytes of blocks that this connection took into a piece (for counting refetches).
  uint64_t PieceBytesReceived() const { return pieceBytesReceived_; }

 protected:
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

 private:
  void MarkClosed(const char* why);
  void SendBytes(std::string_view bytes);
  void SendRaw(std::string_view bytes);
  void ReceiveMse();
  // The encrypted handshake failed: plaintext again when preferred, else the connection closes.
  void MseFailed(const char* why);
  void Flush();
  void HandleFrames();
  void HandleHandshake(std::string_view bytes);
  void HandleMessage(uint8_t id, std::string_view payload);
  // Extension messages: the peer's handshake, and its requests for the metadata.
  void HandleExtension(std::string_view payload);
  void HandlePex(std::string_view payload);
  void SendExtensionHandshake();
  void HandleBitfield(std::string_view payload);
  void HandleHave(std::string_view payload);
  void HandleRequest(std::string_view payload);
  void HandleCancel(std::string_view payload);
  // have all / have none in place of a bitfield (fast extension only).
  void HandleHaveAllOrNone(bool all);
  void HandleReject(std::string_view payload);
  void HandlePieceHint(PeerMessageId id, std::string_view payload);
  // We choke the peer: its requests are dropped, each told with a reject when fast, except
  // those for its allowed-fast pieces.
  void DropPeerRequests();
  // The peer's requests we answer now: all while it is unchoked, its allowed-fast pieces else.
  bool MayServe(const BlockRequest& r) const;
  void SendAllowedFast();
  void ServeRequests();
  void SendOwnBitfield();
  void HandlePiece(std::string_view payload);
  void CheckPiece(int32_t index);
  // Tops the requests out up to TargetRequests.
  void FillRequests();
  // Every request out goes back to the picker (a choke, a snub, the close).
  void ReleaseRequests();
  // The peer has a piece we want: interested is said (once).
  void UpdateInterest();
  // Requests out and the availability of the peer's pieces leave the picker.
  void LeavePicker();
  void UpdateRate(std::chrono::steady_clock::time_point now);
  void UpdateUploadRate(std::chrono::steady_clock::time_point now);
  // Every piece is ours: nothing to ask for.
  bool Seeding() const;

  PeerHost& host_;
  std::string address_;
  uint16_t port_;
  std::string ownPeerId_;
  CProxyLayer proxyLayer_;
  PeerFrameReader reader_;
  ProxyCode proxy_;
  PeerEncryption encryption_ = PeerEncryption::kOff;
  std::optional<MseHandshake> mse_;  // an outgoing encrypted handshake under way
  int mseTicks_ = 0;
  bool rc4_ = false;
  Rc4 sendRc4_;
  Rc4 receiveRc4_;

  bool closed_ = false;
  bool connected_ = false;
  bool handshakeReceived_ = false;
  bool amChoking_ = true;
  bool peerInterested_ = false;
  bool peerChoking_ = true;
  bool haveBitfield_ = false;
  bool incoming_ = false;
  bool bitfieldSent_ = false;
  std::deque<BlockRequest> peerRequests_;  // the peer's, not answered yet
  std::vector<uint8_t> peerBits_;
  uint8_t peerMetadataId_ = 0;  // the peer's ut_metadata sub-id; 0 when it takes none
  uint16_t peerListenPort_ = 0;  // "p" of the peer's extension handshake
  PexSession pex_;
  bool fast_ = false;
  std::set<uint32_t> allowedByPeer_;  // allowed fast from the peer
  std::set<uint32_t> allowedToPeer_;  // allowed fast we sent
  std::deque<uint32_t> suggested_;    // suggest piece hints, the latest last

  struct Outstanding {
    BlockRequest request;
    std::chrono::steady_clock::time_point sent;
  };
  uint64_t token_;
  std::deque<Outstanding> outstanding_;  // our requests, oldest first
  bool inPicker_ = false;                // the peer's bits count in the picker's availability
  bool amInterested_ = false;
  bool snubbed_ = false;
  size_t peerMaxRequests_ = 0;  // "reqq" of the peer's extension handshake; 0: not told
  std::chrono::steady_clock::time_point lastBlockAt_{};
  std::chrono::steady_clock::time_point lastSentAt_{};
  std::chrono::steady_clock::time_point rateSince_{};
  uint64_t rateBytes_ = 0;
  double rate_ = 0;
  double roundTrip_ = 0;  // seconds: the shortest wait for a block lately
  double windowRoundTrip_ = -1;
  int hashFailures_ = 0;
  std::chrono::steady_clock::time_point connectedAt_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point uploadSince_{};
  uint64_t uploadBytes_ = 0;
  double uploadRate_ = 0;

  std::string sendQueue_;
  size_t sendOffset_ = 0;

  int keepAlives_ = 0;
  int chokeCycle_ = 0;
  int tickCounter_ = 0;
  uint32_t bytesThisTick_ = 0;
  uint32_t bytesLastTick_ = 0;
  uint32_t servedThisTick_ = 0;  // block bytes sent to the peer this tick
  int stallTicks_ = 0;
  uint64_t pieceBytesReceived_ = 0;
};

}  // namespace mirelune
