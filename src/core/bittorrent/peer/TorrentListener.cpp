/*
 * Accepts peer connections and holds each in a Waiting object until its handshake is complete,
 * then passes the bare socket handle to the route callback. OnReceive collects the bytes, through
 * an MseHandshake if they do not look like plaintext, and OnHandshake parses them and hands over.
 * Connections that are through are only marked done; Tick, which must be called regularly,
 * destroys them and closes the slow ones.
 */
#include "core/bittorrent/peer/TorrentListener.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "core/common/Trace.h"
#include "core/net/SocketError.h"

namespace mirelune {

// An accepted connection until its handshake is read. A plaintext one reads no byte past the
// handshake: what follows stays in the socket for the peer connection that takes it over. An
// encrypted one reads what comes and hands what is past the handshake over, decrypted.
class TorrentListener::Waiting : public CAsyncSocket {
 public:
  Waiting(EventLoop& loop, TorrentListener& owner) : CAsyncSocket(loop), owner_(owner) {}
  ~Waiting() override = default;

  void OnReceive(int error) override {
    if (done || error != 0) return;
    char buffer[4096];
    // With 20 bytes of a 68-byte handshake held, at most 48 more are read. The first read of an
    // encrypted connection has this limit too, as its kind is not known yet.
    const size_t room = mse ? sizeof buffer : PeerWire::kHandshakeLength - bytes.size();
    const int n = Receive(buffer, static_cast<int>(room));
    // 0 means the peer closed; a negative result that only says "would block" waits for the next
    // event.
    if (n == 0 || (n < 0 && GetLastSocketError() != kWsaEwouldblock)) {
      Finish();
      return;
    }
    if (n < 0) return;
    const std::string_view got(buffer, static_cast<size_t>(n));
    // Judged again on each read over all bytes so far, since the first few may not settle it.
    if (!mse && MseHandshake::LooksPlaintext(bytes + std::string(got))) {
      if (owner_.encryption_ == PeerEncryption::kRequire) return Refuse("plaintext handshake");
      bytes.append(got);
      if (bytes.size() == PeerWire::kHandshakeLength) owner_.OnHandshake(*this);
      return;
    }
    if (!mse) {
      if (owner_.encryption_ == PeerEncryption::kOff) return Refuse("encrypted handshake");
      const uint32_t accept = owner_.encryption_ == PeerEncryption::kRequire
                                  ? MseHandshake::kRc4
                                  : MseHandshake::kRc4 | MseHandshake::kPlaintext;
      mse.emplace(MseHandshake::Responder(owner_.find_, accept));
      mse->Start();
      // Bytes kept while the start still looked like plaintext belong to the encrypted handshake
      // and must go in before the new ones.
      mse->Feed(bytes);
      bytes.clear();
    }
    mse->Feed(got);
    const std::string out = mse->TakeOutput();
    // There is no queue for unsent output, so a partial send ends the connection.
    if (!out.empty() &&
        Send(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
      return Refuse("cannot answer the encrypted handshake");
    }
    if (mse->Failed()) return Refuse(mse->Error().c_str());
    if (!mse->Done()) return;
    // The remainder may be shorter than a peer handshake, so it is added up over several reads.
    bytes += mse->TakeRemainder();
    if (bytes.size() >= PeerWire::kHandshakeLength) owner_.OnHandshake(*this);
  }
  void Refuse(const char* why) {
    Trace("TorrentListener: %s: %s", address.c_str(), why);
    Finish();
  }
  void OnClose(int) override { Finish(); }
  void Finish() {
    CAsyncSocket::Close();
    // Only marked: this often runs inside the object's own callback, where deleting it would pull
    // it from under its caller.
    done = true;
  }

  std::string bytes;
  std::optional<MseHandshake> mse;
  std::string address;
  unsigned port = 0;
  int age = 0;
  bool done = false;

 private:
  TorrentListener& owner_;
};

TorrentListener::TorrentListener(EventLoop& loop, Route route)
    : CAsyncSocketEx(loop), route_(std::move(route)) {}

TorrentListener::~TorrentListener() {
  // Waiting objects refer back to the listener, so they go while it is still whole.
  waiting_.clear();
  CAsyncSocketEx::Close();
}

bool TorrentListener::Start(uint16_t port) {
  if (Listening()) return true;
  if (!Create(port, SOCK_STREAM, kFdAllEvents) || !Listen(16)) {
    Trace("TorrentListener: cannot listen on port %u", port);
    CAsyncSocketEx::Close();
    return false;
  }
  std::string address;
  unsigned bound = 0;
  GetSockName(&address, &bound);
  // The port really bound, which matters when 0 was asked for. A nonzero port_ is also what
  // Listening reports.
  port_ = static_cast<uint16_t>(bound);
  address_ = address;
  Trace("TorrentListener: listening on %s:%u", address.c_str(), bound);
  return port_ != 0;
}

size_t TorrentListener::WaitingCount() const {
  // Entries that are done stay in the list until the next Tick and must not count toward the cap.
  return static_cast<size_t>(
      std::count_if(waiting_.begin(), waiting_.end(), [](const auto& w) { return !w->done; }));
}

void TorrentListener::OnAccept(int error) {
  if (error != 0) return;
  auto waiting = std::make_unique<Waiting>(Loop(), *this);
  if (!Accept(*waiting)) return;
  // Past the cap the newest is closed at once, so idle connections cannot take every descriptor.
  if (WaitingCount() >= kMaxWaiting) {
    Trace("TorrentListener: %zu connections wait for their handshake; one more is closed",
          WaitingCount());
    // Not yet in waiting_, so the connection ends here with its unique_ptr.
    return;
  }
  waiting->GetPeerName(&waiting->address, &waiting->port);
  waiting_.push_back(std::move(waiting));
}

void TorrentListener::OnHandshake(Waiting& waiting) {
  std::optional<PeerHandshake> h = PeerWire::ParseHandshake(
      std::string_view(waiting.bytes).substr(0, PeerWire::kHandshakeLength));
  if (!h) {
    Trace("TorrentListener: %s sent no handshake", waiting.address.c_str());
    waiting.Finish();
    return;
  }
  // From here the handle belongs to this function until route_ returns true. done is set directly
  // because Finish would close the socket.
  const int handle = waiting.Detach();
  waiting.done = true;
  if (handle < 0) return;
  std::optional<EncryptedStream> stream;
  if (waiting.mse) {
    stream = waiting.mse->TakeStream();
    // Bytes already decrypted past the handshake are no longer in the socket and would be lost if
    // not passed along.
    stream->leftover = waiting.bytes.substr(PeerWire::kHandshakeLength);
  }
  // stream is a local, so the pointer is good only during the call.
  if (!route_ || !route_(*h, handle, waiting.address, static_cast<uint16_t>(waiting.port),
                         stream ? &*stream : nullptr)) {
    Trace("TorrentListener: no torrent takes %s", waiting.address.c_str());
    ::close(handle);
  }
}

void TorrentListener::Tick() {
  for (auto& w : waiting_) {
    // The age is raised first: ten ticks are allowed and the eleventh closes the connection.
    if (!w->done && ++w->age > kHandshakeTicks) {
      Trace("TorrentListener: %s sent no handshake in time", w->address.c_str());
      w->Finish();
    }
  }
  std::erase_if(waiting_, [](const auto& w) { return w->done; });
}

}  // namespace mirelune
