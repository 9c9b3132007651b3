/*
 * Accepts connections, holds each until its whole handshake has arrived, then passes the bare
 * handle to the route. OnAccept lists a Waiting object, whose OnReceive gathers the bytes and
 * calls OnHandshake. These callbacks run inside the object, so they only mark it done; Tick erases
 * it later, and also ends those that take too long. Tick must therefore keep running for finished
 * entries to leave the list.
 */
#include "core/bittorrent/peer/TorrentListener.h"

#include <unistd.h>

#include <algorithm>

#include "core/common/Trace.h"
#include "core/net/SocketError.h"

namespace mirelune {

// An accepted connection until its handshake is read. It reads no byte past the handshake: what
// follows stays in the socket for the peer connection that takes it over.
class TorrentListener::Waiting : public CAsyncSocket {
 public:
  Waiting(EventLoop& loop, TorrentListener& owner) : CAsyncSocket(loop), owner_(owner) {}
  ~Waiting() override = default;

  void OnReceive(int error) override {
    if (done || error != 0) return;
    // With 40 of the 68 bytes in, 28 are asked for. A full handshake sets done, so room is never 0
    // here and n == 0 means that the peer closed its side.
    const size_t room = PeerWire::kHandshakeLength - bytes.size();
    char buffer[PeerWire::kHandshakeLength];
    const int n = Receive(buffer, static_cast<int>(room));
    if (n == 0 || (n < 0 && GetLastSocketError() != kWsaEwouldblock)) {
      Finish();
      return;
    }
    if (n < 0) return;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() == PeerWire::kHandshakeLength) owner_.OnHandshake(*this);
  }
  void OnClose(int) override { Finish(); }
  void Finish() {
    CAsyncSocket::Close();
    done = true;
  }

  std::string bytes;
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
  // The waiting connections hold a reference to this listener, so they go first.
  waiting_.clear();
  CAsyncSocketEx::Close();
}

bool TorrentListener::Start(uint16_t port) {
  // A repeated call keeps the present port, even if another one is asked for.
  if (Listening()) return true;
  if (!Create(port, SOCK_STREAM, kFdAllEvents) || !Listen(16)) {
    Trace("TorrentListener: cannot listen on port %u", port);
    CAsyncSocketEx::Close();
    return false;
  }
  std::string address;
  unsigned bound = 0;
  // Port 0 lets the system choose, so the real port is read back from the socket. A nonzero port_
  // is also what Listening goes by.
  GetSockName(&address, &bound);
  port_ = static_cast<uint16_t>(bound);
  address_ = address;
  Trace("TorrentListener: listening on %s:%u", address.c_str(), bound);
  return port_ != 0;
}

size_t TorrentListener::WaitingCount() const {
  // Entries that are done but not yet erased by Tick do not count towards the cap.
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
    return;
  }
  waiting->GetPeerName(&waiting->address, &waiting->port);
  waiting_.push_back(std::move(waiting));
}

void TorrentListener::OnHandshake(Waiting& waiting) {
  std::optional<PeerHandshake> h = PeerWire::ParseHandshake(waiting.bytes);
  if (!h) {
    Trace("TorrentListener: %s sent no handshake", waiting.address.c_str());
    waiting.Finish();
    return;
  }
  // Once detached, the handle belongs to this function until the route returns true; otherwise it
  // is closed below.
  const int handle = waiting.Detach();
  waiting.done = true;
  if (handle < 0) return;
  if (!route_ || !route_(*h, handle, waiting.address, static_cast<uint16_t>(waiting.port))) {
    Trace("TorrentListener: no torrent takes %s", waiting.address.c_str());
    ::close(handle);
  }
}

void TorrentListener::Tick() {
  for (auto& w : waiting_) {
    // The age is raised before the comparison, so a limit of 10 closes the connection on its
    // eleventh tick.
    if (!w->done && ++w->age > kHandshakeTicks) {
      Trace("TorrentListener: %s sent no handshake in time", w->address.c_str());
      w->Finish();
    }
  }
  std::erase_if(waiting_, [](const auto& w) { return w->done; });
}

}  // namespace mirelune
