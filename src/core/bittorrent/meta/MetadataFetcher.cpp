/*
 * Collects a torrent's info dictionary piece by piece from several peers at once and turns it into
 * a torrent file. The fetcher owns the candidate addresses, the assembled pieces and the record of
 * what was asked; each connection runs its own handshakes and calls back into the fetcher for
 * sizes, requests and received pieces. Tick drives everything else: it frees closed connections,
 * hands out unasked pieces, announces, and opens new connections. A callback may end the fetch
 * while its own connection is on the call stack, so connections are closed there and destroyed
 * only in Tick or the destructor.
 */
#include "core/bittorrent/meta/MetadataFetcher.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

#include "core/bittorrent/TorrentCopies.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

// A metadata piece with its headers, or a bitfield of a large torrent: nothing longer is taken.
constexpr size_t kMaxMessage = 256u << 10;
constexpr size_t kReceiveSize = 65536;
constexpr size_t kMaxQueued = 1u << 20;
// Compared after the increment, so a connection is closed on its 61st tick without a data message.
// Other messages do not reset the count.
constexpr int kPeerTimeoutTicks = 60;

}  // namespace

// One connection of the metadata phase: our handshake with the extension bit, the extension
// handshake, and ut_metadata requests until the fetcher has every piece.
class MetadataPeer : public CAsyncSocketEx {
 public:
  MetadataPeer(EventLoop& loop, MetadataFetcher& owner, TrackerPeer peer)
      : CAsyncSocketEx(loop),
        owner_(owner),
        peer_(std::move(peer)),
        reader_(kMaxMessage, kReceiveSize) {}
  ~MetadataPeer() override { CAsyncSocketEx::Close(); }

  bool Open(const ProxyCode& proxy) {
    if (!ApplyProxy(proxy, proxyLayer_, *this) || !Create()) return false;
    int one = 1;
    SetSockOpt(TCP_NODELAY, &one, sizeof one, IPPROTO_TCP);
    // The socket does not block: a connect still under way reports would-block and counts as
    // opened, and OnConnect brings the outcome.
    if (Connect(peer_.address.c_str(), peer_.port)) return true;
    return GetLastSocketError() == kWsaEwouldblock;
  }
  void Close() override {
    // Set before the socket closes, so that a callback arriving during the close finds Shut and
    // Queue doing nothing. Called directly, as Stop does, this leaves problem_ empty and the
    // fetcher keeps its last reported problem.
    closed_ = true;
    CAsyncSocketEx::Close();
  }
  // `bad`: the peer broke the rules or cannot give the metadata, and is not asked again.
  void Shut(const std::string& why, bool bad = false) {
    // The first reason wins: a close reported after an error changes neither the problem nor the
    // bad mark.
    if (closed_) return;
    bad_ = bad;
    Trace("metadata peer %s:%u closed (%s)", peer_.address.c_str(), peer_.port, why.c_str());
    problem_ = why;
    Close();
  }
  void Tick() {
    // A peer that gives nothing for a minute is let go so that another can be asked.
    if (!closed_ && ++quietTicks_ > kPeerTimeoutTicks) Shut("no metadata in time");
  }
  // Asks again for the pieces still missing (after another peer's set was dropped).
  void AskMissing(bool again) {
    // Must come before PiecesToAsk, which records its pieces as asked: a peer whose ut_metadata id
    // is still unknown would otherwise claim pieces it cannot be asked for.
    if (closed_ || theirId_ == 0) return;
    for (uint32_t piece : owner_.PiecesToAsk(again))
      Queue(ExtensionWire::MetadataRequest(static_cast<uint8_t>(theirId_), piece));
  }

  bool Closed() const { return closed_; }
  const TrackerPeer& Peer() const { return peer_; }
  const std::string& Problem() const { return problem_; }
  bool Bad() const { return bad_; }

 protected:
  void OnConnect(int error) override {
    if (error != 0) {
      Shut("connect failed");
      return;
    }
    // Has to precede Queue, which drops bytes while the connection is not up, and the handshake
    // with them.
    connected_ = true;
    Queue(PeerWire::Handshake(owner_.InfoHash(), owner_.PeerId(), true));
  }
  void OnReceive(int error) override {
    if (error != 0 || closed_) return;
    int n = Receive(reader_.Space(), static_cast<int>(std::min(reader_.SpaceSize(), kReceiveSize)));
    if (n == 0) {
      Shut("closed by the peer");
      return;
    }
    if (n < 0) {
      if (GetLastSocketError() != kWsaEwouldblock) Shut("receive failed");
      return;
    }
    reader_.Commit(static_cast<size_t>(n));
    // One read can complete several frames, and handling any of them may close the connection, so
    // closed_ is tested before each.
    while (!closed_) {
      PeerFrame frame = reader_.Next();
      if (frame.kind == PeerFrame::Kind::kNeedMore) return;
      if (frame.kind == PeerFrame::Kind::kError) {
        Shut(frame.error);
        return;
      }
      if (frame.kind == PeerFrame::Kind::kHandshake) {
        HandleHandshake(frame.body);
      } else if (frame.kind == PeerFrame::Kind::kMessage && frame.id == ExtensionWire::kMessageId) {
        HandleExtension(frame.body);
      }
      // Everything else (bitfield, have, choke...) means nothing before the metadata is known.
    }
  }
  void OnSend(int error) override {
    if (error != 0) {
      Shut("send error");
      return;
    }
    Flush();
  }
  void OnClose(int) override { Shut("closed by the peer"); }

 private:
  void Queue(std::string_view bytes) {
    if (closed_ || !connected_) return;
    // Bounds the memory a peer can tie up by sending requests without reading our answers.
    if (queue_.size() + bytes.size() > kMaxQueued) {
      Shut("peer does not read");
      return;
    }
    queue_.append(bytes);
    Flush();
  }
  // Sends until the queue is empty or the socket would block; the rest waits for OnSend. If Send
  // takes 60 of 100 bytes, those 60 are erased and the loop offers the remaining 40.
  void Flush() {
    while (!closed_ && !queue_.empty()) {
      int n = Send(queue_.data(), static_cast<int>(queue_.size()));
      if (n < 0) {
        if (GetLastSocketError() != kWsaEwouldblock) Shut("send failed");
        return;
      }
      if (n == 0) return;
      queue_.erase(0, static_cast<size_t>(n));
    }
  }
  void HandleHandshake(std::string_view bytes) {
    std::optional<PeerHandshake> h = PeerWire::ParseHandshake(bytes);
    if (!h || h->infoHash != owner_.InfoHash()) {
      Shut("handshake for another torrent", true);
      return;
    }
    // Trackers and the DHT can hand back our own address, which makes this a connection to
    // ourselves.
    if (h->peerId == owner_.PeerId()) {
      Shut("own peer id", true);
      return;
    }
    // The handshake starts with a length byte and the protocol name, followed by the reserved
    // bytes. With the standard 19-character name the reserved bytes begin at offset 20.
    auto reserved =
        static_cast<uint8_t>(bytes[1 + PeerWire::kProtocol.size() + ExtensionWire::kReservedByte]);
    if ((reserved & ExtensionWire::kReservedBit) == 0) {
      Shut("peer does not speak the extension protocol", true);
      return;
    }
    // Sent only after the peer's extension bit was seen, so a peer without it gets nothing beyond
    // the plain handshake.
    Queue(ExtensionWire::Handshake(0, ExtensionWire::kClientName));
  }
  void HandleExtension(std::string_view body) {
    // The first byte selects the extension, so it must exist before it is read.
    if (body.empty()) {
      Shut("empty extension message", true);
      return;
    }
    auto sub = static_cast<uint8_t>(body[0]);
    body.remove_prefix(1);
    if (sub == ExtensionWire::kHandshakeId) {
      std::optional<ExtensionHandshake> h = ExtensionWire::ParseHandshake(body);
      if (!h) {
        Shut("malformed extension handshake", true);
        return;
      }
      if (h->utMetadataId == 0) {
        Shut("peer does not offer the metadata", true);
        return;
      }
      // Stored before AskMissing runs, since that returns at once while the id is 0.
      theirId_ = h->utMetadataId;
      if (!owner_.OfferSize(h->metadataSize)) {
        Shut("metadata size missing, above 16 MiB or unlike the others'", true);
        return;
      }
      AskMissing(true);
      return;
    }
    // Each side numbers its own extensions: messages to us carry the id we announced, messages to
    // the peer carry theirId_.
    if (sub != ExtensionWire::kOurMetadataId) return;  // an extension we did not announce
    std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(body);
    if (!m) {
      Shut("malformed metadata message", true);
      return;
    }
    switch (m->type) {
      case MetadataMessage::Type::kRequest:
        // We have no metadata to give yet.
        if (theirId_ != 0)
          Queue(ExtensionWire::MetadataReject(static_cast<uint8_t>(theirId_), m->piece));
        break;
      case MetadataMessage::Type::kReject:
        // Takes the piece off the asked list before the connection goes, so the next Tick can give
        // it to another peer. The peer is not marked bad and may be tried again in a later round.
        owner_.PieceRejected(m->piece);
        Shut("peer refused a metadata piece");
        break;
      case MetadataMessage::Type::kData:
        quietTicks_ = 0;
        // The call may close this very connection, when the set is complete or failed its hash. It
        // then returns true, and the object stays alive until the fetcher's next Tick.
        if (!owner_.TakePiece(this, m->piece, m->totalSize, m->data))
          Shut("metadata piece of the wrong size or index", true);
        break;
    }
  }

  MetadataFetcher& owner_;
  TrackerPeer peer_;
  CProxyLayer proxyLayer_;
  PeerFrameReader reader_;
  std::string queue_;
  // The id the peer chose for ut_metadata; 0 until its extension handshake has been read.
  int64_t theirId_ = 0;
  int quietTicks_ = 0;
  bool connected_ = false;
  bool closed_ = false;
  bool bad_ = false;
  std::string problem_;
};

// The assembler takes the hash from link_, not from the moved-from parameter, so link_ must stay
// declared before assembler_.
MetadataFetcher::MetadataFetcher(EventLoop& loop, MagnetLink link, std::string name,
                                 std::filesystem::path directory, std::string peerId, uint16_t port,
                                 ProxyCode proxy)
    : loop_(loop),
      link_(std::move(link)),
      name_(std::move(name)),
      directory_(std::move(directory)),
      peerId_(std::move(peerId)),
      port_(port),
      proxy_(proxy),
      assembler_(link_.infoHash) {
  for (const MagnetPeer& p : link_.peers) candidates_.push_back({p.host, p.port});
  if (!link_.trackers.empty()) {
    std::vector<std::vector<std::string>> tiers;
    // Each tracker becomes a tier of its own, which keeps the link's order: a and b give {{a},
    // {b}}.
    for (const std::string& t : link_.trackers) tiers.push_back({t});
    tiers_ = std::make_shared<TrackerTiers>(std::move(tiers));
  }
  announceTicks_ = kReannounceTicks;  // announce on the first tick
}

// Connections go first, while the fetcher they call into is still whole. The trackers are then all
// asked to stop before the members are destroyed one after another.
MetadataFetcher::~MetadataFetcher() {
  peers_.clear();
  for (auto& t : retiredTrackers_) t->RequestStop();
  if (tracker_) tracker_->RequestStop();
}

void MetadataFetcher::SetDht(dht::DhtNode* node) {
  dhtPeers_.Attach(node);
  // Nothing is served before the metadata is here: the lookup announces no port.
  if (node != nullptr) dhtPeers_.Start(link_.infoHash, 0);
}

// stopped_ also ends the announces, because Tick returns before reaching them, and makes TakePiece
// ignore late data.
void MetadataFetcher::Stop() {
  stopped_ = true;
  dhtPeers_.Stop();
  // Closed only: a connection may be the caller; the objects go at the next tick.
  for (auto& p : peers_) p->Close();
}

// Closed connections stay in the list until the next Tick, so they are not counted.
size_t MetadataFetcher::ConnectionCount() const {
  return static_cast<size_t>(
      std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return !p->Closed(); }));
}

// Leaves out the addresses in bad_: peers whose pieces failed the hash, and also those that broke
// the protocol or do not offer the metadata.
std::vector<TrackerPeer> MetadataFetcher::KnownPeers() const {
  std::vector<TrackerPeer> out;
  for (const TrackerPeer& p : candidates_) {
    if (bad_.count({p.address, p.port}) == 0) out.push_back(p);
  }
  return out;
}

// A failure is reported ahead of anything else. With 3 of 5 pieces and an earlier problem the text
// reads "fetching metadata (3/5) - connect failed".
std::string MetadataFetcher::StatusText() const {
  if (!failure_.empty()) return "failed: " + failure_;
  if (Done()) return "metadata complete";
  std::string text = "fetching metadata";
  if (assembler_.Sized()) {
    uint32_t have = 0;
    for (uint32_t i = 0; i < assembler_.PieceCount(); ++i) have += assembler_.HasPiece(i) ? 1 : 0;
    text += " (" + std::to_string(have) + "/" + std::to_string(assembler_.PieceCount()) + ")";
  }
  if (!lastProblem_.empty()) text += " - " + lastProblem_;
  return text;
}

// Whatever is returned counts as asked from then on. With three missing pieces the first caller
// gets 0, 1 and 2; a second gets nothing, or all three again when `again` is set. If piece 1 is
// then rejected, the next caller gets just that one.
std::vector<uint32_t> MetadataFetcher::PiecesToAsk(bool again) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < assembler_.PieceCount(); ++i) {
    if (!assembler_.HasPiece(i) && asked_.count(i) == 0) out.push_back(i);
  }
  // Lets a newly joined peer compete for pieces already requested elsewhere, so one silent peer
  // does not hold up the fetch.
  if (out.empty() && again) {
    for (uint32_t i = 0; i < assembler_.PieceCount(); ++i) {
      if (!assembler_.HasPiece(i)) out.push_back(i);
    }
  }
  for (uint32_t i : out) asked_.insert(i);
  return out;
}

bool MetadataFetcher::TakePiece(MetadataPeer* peer, uint32_t piece, int64_t totalSize,
                                std::string_view data) {
  // Data arriving after the end is accepted and ignored: returning false would mark an honest peer
  // as bad.
  if (Done() || stopped_) return true;
  if (totalSize != assembler_.Size() || !assembler_.Add(piece, data)) return false;
  // Recorded before the check, so that a failing set also names the peer that completed it.
  contributors_.emplace_back(peer->Peer().address, peer->Peer().port);
  switch (assembler_.Check()) {
    case MetadataAssembler::Result::kIncomplete:
      return true;
    case MetadataAssembler::Result::kVerified:
      Finish();
      return true;
    case MetadataAssembler::Result::kHashMismatch:
      break;
  }
  // Nobody who gave a piece of a set that failed is asked again.
  lastProblem_ = "metadata from peers did not match the info hash";
  Trace("%s: %s", name_.c_str(), lastProblem_.c_str());
  // The hash covers the whole dictionary and cannot tell which piece was wrong, so each
  // contributor is dropped, possibly including the peer now calling.
  for (const auto& [address, port] : contributors_) MarkBad(address, port);
  contributors_.clear();
  // Puts the missing pieces up for request again, so the next Tick can ask the connections that
  // remain.
  asked_.clear();
  return true;
}

void MetadataFetcher::MarkBad(const std::string& address, uint16_t port) {
  bad_.insert({address, port});
  // Shut closes without erasing, so the loop over peers_ stays valid.
  for (auto& p : peers_) {
    if (p->Peer().address == address && p->Peer().port == port)
      p->Shut("its metadata did not match the info hash", true);
  }
}

void MetadataFetcher::Finish() {
  std::string file = BuildTorrentFile(assembler_.Bytes(), link_.trackers);
  std::error_code ec;
  // The error code only keeps this from throwing. If the directory is missing, the write below
  // fails and sets the failure.
  std::filesystem::create_directories(directory_, ec);
  // Named by the info hash, as the list keeps every torrent copy.
  std::filesystem::path path = CopyPathOf(directory_, InfoHashHex(link_.infoHash));
  if (!WriteFileAtomic(path, file)) {
    failure_ = "cannot write " + path.string();
    Stop();
    return;
  }
  Trace("%s: metadata of %lld bytes checked, written to %s", name_.c_str(),
        static_cast<long long>(assembler_.Size()), path.c_str());
  // Set only after the write succeeded, because Done() is true as soon as this path is not empty.
  torrentPath_ = path;
  Stop();
}

void MetadataFetcher::Announce() {
  if (!tiers_) return;
  if (tracker_) {
    tracker_->RequestStop();
    // A client still at work is parked here until Tick finds it idle; the reset below then acts on
    // an empty pointer.
    if (tracker_->Busy()) retiredTrackers_.push_back(std::move(tracker_));
    tracker_.reset();
  }
  tracker_ = std::make_unique<TrackerClient>(ProxyConfig::FromProxyCode(proxy_));
  AnnounceRequest request;
  request.infoHash = link_.infoHash;
  request.peerId = peerId_;
  request.port = port_;
  request.left = 1;  // unknown until the metadata is here, but not a seed
  request.started = true;
  // A refused announce leaves no client, which ConnectNext allows for; the next try comes with the
  // next reannounce.
  if (!tracker_->Announce(request, tiers_)) tracker_.reset();
}

// New addresses are only appended, so nextCandidate_ keeps pointing at the first one not yet tried
// in this round.
void MetadataFetcher::AddCandidate(const TrackerPeer& peer) {
  if (candidates_.size() < kMaxCandidates &&
      std::find(candidates_.begin(), candidates_.end(), peer) == candidates_.end())
    candidates_.push_back(peer);
}

void MetadataFetcher::ConnectNext() {
  if (tracker_) {
    while (std::optional<TrackerPeer> p = tracker_->GetNextPeer()) AddCandidate(*p);
  }
  while (std::optional<TrackerPeer> p = dhtPeers_.Next()) AddCandidate(*p);
  while (ConnectionCount() < kMaxConnections && nextCandidate_ < candidates_.size()) {
    // The index advances even when the address is bad or fails to open, so each candidate gets one
    // try per round and the loop ends.
    TrackerPeer p = candidates_[nextCandidate_++];
    if (bad_.count({p.address, p.port}) != 0) continue;
    auto peer = std::make_unique<MetadataPeer>(loop_, *this, p);
    if (!peer->Open(proxy_)) {
      Trace("cannot connect to %s:%u for metadata", p.address.c_str(), p.port);
      continue;
    }
    peers_.push_back(std::move(peer));
  }
}

void MetadataFetcher::Tick() {
  std::erase_if(retiredTrackers_, [](const auto& t) { return !t->Busy(); });
  // Erasing moves the next connection into slot i, so i advances only when nothing was erased.
  for (size_t i = 0; i < peers_.size();) {
    if (peers_[i]->Closed()) {
      if (!peers_[i]->Problem().empty()) lastProblem_ = peers_[i]->Problem();
      // Recorded before the connection is erased, so that ConnectNext further down does not dial
      // the address again.
      if (peers_[i]->Bad()) bad_.insert({peers_[i]->Peer().address, peers_[i]->Peer().port});
      peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    peers_[i]->Tick();
    ++i;
  }
  // Placed after the cleanup so that connections closed by Stop are still freed by later ticks.
  if (stopped_ || Done() || !failure_.empty()) return;
  // Pieces whose asker went away are asked of the others.
  if (assembler_.Sized()) {
    // The first connection that knows its peer's ut_metadata id takes all unasked pieces, which
    // leaves none for those after it.
    for (auto& p : peers_) p->AskMissing(false);
  }
  if (tiers_ && ++announceTicks_ >= kReannounceTicks) {
    announceTicks_ = 0;
    Announce();
  }
  dhtPeers_.Tick();
  ConnectNext();
  if (ConnectionCount() == 0 && nextCandidate_ >= candidates_.size()) {
    bool anyLeft = std::any_of(candidates_.begin(), candidates_.end(), [&](const TrackerPeer& p) {
      return bad_.count({p.address, p.port}) == 0;
    });
    // Gives up only when no address is left to retry and no source can bring new ones. A link
    // without peers or trackers, and with no DHT lookup running, fails here on the first tick.
    if (!anyLeft && !tiers_ && !dhtPeers_.Running()) {
      failure_ = lastProblem_.empty() ? "no peer to fetch the metadata from" : lastProblem_;
      Trace("%s: %s", name_.c_str(), failure_.c_str());
      return;
    }
    // Everybody was tried: start over after a while.
    if (++idleTicks_ >= kRetryTicks) {
      idleTicks_ = 0;
      nextCandidate_ = 0;
      asked_.clear();
      dhtPeers_.LookUpNow();
    }
  }
}

}  // namespace mirelune
