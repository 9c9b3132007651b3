// One Gnutella node connection: the 0.6 handshake in either direction (and the answer to a 0.4
// request), then descriptors in, cut by FrameDescriptors and handed to the router, and
// descriptors out through six priority queues. Lives on the window thread; only SendDescriptor
// may be called from other threads. A queued descriptor is written at once on the window thread,
// on the loop's next turn from another one, and when the socket is full, as soon as it is
// writable again: never held for the tick.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/link/DescriptorQueues.h"
#include "core/gnutella/link/StreamCompression.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/gnutella/wire/HandshakeReader.h"
#include "core/gnutella/wire/HandshakeText.h"
#include "core/gnutella/link/NodeStatistics.h"
#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"

namespace mirelune {

class NodeManager;

// A host seen one or two hops away through a connection.
struct HorizonEntry {
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;
  uint32_t files = 0;
  uint32_t kilobytes = 0;
  int age = 0;
};

// Pongs answering this servent's own pings, per hop count (7 counts 7 and more).
struct PongCounters {
  static constexpr uint32_t kMaxKilobytesPerPong = 31458312;
  uint64_t received = 0;
  std::array<uint64_t, 8> perHop{};
  std::array<uint64_t, 8> kilobytesPerHop{};
  void Count(uint8_t hops, uint32_t kilobytes) {
    const size_t h = hops < 7 ? hops : 7;
    ++received;
    ++perHop[h];
    kilobytesPerHop[h] += kilobytes < kMaxKilobytesPerPong ? kilobytes : kMaxKilobytesPerPong;
  }
};

class CGnuNode : public CAsyncSocketEx, private DescriptorSink {
 public:
  enum class State { kConnecting, kConnected, kClosed };

  static constexpr size_t kReceiveBufferSize = 131072;
  static constexpr size_t kRestBufferSize = 65536;
  static constexpr size_t kHandshakeLimit = 4096;
  static constexpr int kConnectTicks = 10;
  static constexpr int kIdlePingTicks = 15;
  static constexpr int kIdleCloseTicks = 30;
  static constexpr int kHorizonPeriod = 46;
  static constexpr int kHorizonMaxAge = 4;
  // Plain bytes compressed in one go on a compressed link (then one sync flush).
  static constexpr size_t kCompressBatch = 65536;

  CGnuNode(NodeManager& manager, std::string host, unsigned port, bool inbound);
  ~CGnuNode() override;

  // Outbound: sets up the proxy layer from the controller's choice, creates the socket and
  // connects. False when the connect failed at once.
  bool StartOutbound();
  // Inbound: takes over an accepted handle and answers what the peer sent so far. ticksSpent is
  // how long the request took to arrive: the whole handshake has kConnectTicks from the accept.
  bool StartInbound(int handle, const std::string& received, int ticksSpent = 0);

  void Close() override;
  // Tells a peer that reads byes why the connection ends (code and text), then closes.
  void CloseWithBye(uint16_t code, const char* text);
  // Sends through the socket and counts what went out.
  int Send(const void* data, int length, int flags = 0) override;
  void OnAccept(int error) override;
  void OnClose(int error) override;
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;

  // Queues a copy of the descriptor; false unless connected, 1..65536 bytes and queue 0..5. On
  // the window thread the queues are written at once (as far as the socket takes them); from any
  // other thread a write is posted to the loop, one at a time however many descriptors wait.
  bool SendDescriptor(std::string_view descriptor, int queue);
  // Window thread: writes what the queues hold until they are empty or the socket is full.
  void FlushQueues();
  // Window thread: takes back the write that another thread asked for (true when there was one).
  bool TakeFlushRequest() { return flushPending_.exchange(false); }
  void SetConnected();
  // The connection's part of the one-second tick.
  void Tick();
  // A ping with TTL 1 on queue 5.
  void SendKeepAlivePing();

  // A pong answering this servent's own ping, with hop count 1 or 2.
  void RecordHorizon(int hops, uint32_t address, uint16_t port, uint32_t files, uint32_t kilobytes);
  // Ages the horizon lists; entries whose age would pass 4 go.
  void AgeHorizon();
  const std::vector<HorizonEntry>& Horizon(int hops) const {
    return hops == 1 ? horizon1_ : horizon2_;
  }

  State GetState() const { return state_.load(); }
  bool Inbound() const { return inbound_; }
  const std::string& Host() const { return host_; }
  unsigned Port() const { return port_; }
  void SetPort(unsigned port) { port_ = port; }
  PeerMode Mode() const { return mode_; }
  const std::string& NetworkName() const { return networkName_; }
  const std::vector<std::string>& HandshakeLog() const { return handshakeLog_; }
  const std::string& LastBlock() const { return lastBlock_; }
  int64_t PeerUptime() const { return peerUptime_; }
  int LeafMax() const { return leafMax_; }
  bool PeerQueryRouting() const { return queryRouting_; }
  bool PongCaching() const { return pongCaching_; }
  // Stream compression of each direction, and the bytes on the wire and as plain descriptors
  // since the handshake ended (equal on a plain direction).
  bool CompressesOut() const { return deflater_ != nullptr; }
  bool InflatesIn() const { return inflater_ != nullptr; }
  uint64_t WireBytesIn() const { return wireIn_; }
  uint64_t PlainBytesIn() const { return plainIn_; }
  uint64_t WireBytesOut() const { return wireOut_; }
  uint64_t PlainBytesOut() const { return plainOut_; }
  bool PeerReadsBye() const { return peerBye_; }
  // The highest TTL the peer takes (X-Max-TTL), 0 when it did not say.
  int PeerMaxTtl() const { return peerMaxTtl_; }
  int PeerDegree() const { return peerDegree_; }
  bool NeedsRoutingTable() const { return needsRoutingTable_; }
  // The query routing table is due again (any thread).
  void MarkNeedsRoutingTable() { needsRoutingTable_ = true; }
  // Unique among the connections of one node manager, never 0; names the connection to code
  // that must not hold a pointer to it (tables, the share worker).
  uint64_t Serial() const { return serial_; }
  PongCounters& Pongs() { return pongs_; }
  const PongCounters& Pongs() const { return pongs_; }
  uint32_t PeerFiles() const { return peerFiles_; }
  void SetPeerFiles(uint32_t files) { peerFiles_ = files; }
  std::time_t Created() const { return created_; }
  const NodeStatistics& Stats() const { return stats_; }
  int IdleTicks() const { return idleTicks_; }
  // Descriptors waiting in a send queue (under the queue lock).
  size_t Queued(int queue);
  NodeManager& Manager() const { return manager_; }

 private:
  void OnDescriptor(const DescriptorView& descriptor) override;
  void ReceiveDescriptors();
  void ReceiveHandshake();
  // Frames `length` bytes at the front of the receive buffer and keeps the unfinished tail.
  void Frame(size_t length);
  void StartStream(std::string_view bytes);
  // Bytes of the descriptor stream as they came off the wire (compressed or not).
  void ReceiveStream(const uint8_t* data, size_t length);
  HandshakeExtras OwnExtras() const;
  void OnBye(const DescriptorView& bye);
  void ProcessHandshake();
  void HandleAnswer(const std::string& block);
  void HandleIncomingBlock(const std::string& block);
  void ReadHeaders(const PeerHeaders& headers, bool incoming);
  bool AcceptRequest() const;
  void SendText(const std::string& text);
  void Refuse();

  NodeManager& manager_;
  std::atomic<State> state_{State::kConnecting};
  const bool inbound_;
  std::string host_;
  unsigned port_;
  PeerMode mode_ = PeerMode::kNormal;
  std::string networkName_;
  CProxyLayer proxy_;

  std::string handshake_;
  std::string lastBlock_;
  std::vector<std::string> handshakeLog_;
  bool answered_ = false;  // an incoming request got its one answer
  bool accepted_ = false;  // ... and it was the OK answer
  int64_t peerUptime_ = 0;
  std::time_t created_;
  uint32_t peerFiles_ = 0;
  int leafMax_ = kDefaultLeafMax;
  bool queryRouting_ = false;
  bool pongCaching_ = false;
  bool peerBye_ = false;
  bool peerAcceptsDeflate_ = false;
  int peerMaxTtl_ = 0;
  int peerDegree_ = 0;
  std::unique_ptr<StreamDeflater> deflater_;  // set once our last handshake text went out
  std::unique_ptr<StreamInflater> inflater_;  // set once the peer's last handshake text came
  std::vector<uint8_t> wireBuffer_;           // compressed bytes as read
  uint64_t wireIn_ = 0, plainIn_ = 0, wireOut_ = 0, plainOut_ = 0;
  std::atomic<bool> needsRoutingTable_{false};
  const uint64_t serial_;
  PongCounters pongs_;

  std::vector<uint8_t> carry_;  // unfinished descriptor bytes for the next read

  std::mutex queueLock_;
  DescriptorQueues queues_;
  std::string rest_;  // the unsent part of one descriptor (or of a handshake text)
  bool canSend_ = true;
  std::atomic<bool> flushPending_{false};  // another thread queued a descriptor to be written

  NodeStatistics stats_;
  int connectingTicks_ = 0;
  int idleTicks_ = 0;
  int keepAliveTicks_ = 0;
  std::vector<HorizonEntry> horizon1_;
  std::vector<HorizonEntry> horizon2_;
};

}  // namespace mirelune
