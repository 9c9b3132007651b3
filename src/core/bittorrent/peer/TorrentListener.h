// The one listening socket of every torrent: an incoming connection must send the 68-byte
// handshake within a few ticks, plain or inside an encrypted handshake (told apart by the
// first bytes); its info hash picks the torrent, which takes the socket over. A handshake for
// no torrent we run is closed at once. Runs on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bittorrent/wire/MseHandshake.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/net/CAsyncSocketEx.h"

namespace mirelune {

class TorrentListener : public CAsyncSocketEx {
 public:
  static constexpr int kHandshakeTicks = 10;
  static constexpr size_t kMaxWaiting = 32;

  // Called with the peer's handshake and the accepted handle (and for an encrypted connection
  // its stream, else null); true when a torrent took the handle over. On false the listener
  // closes it.
  using Route =
      std::function<bool(const PeerHandshake& handshake, int handle, const std::string& address,
                         uint16_t port, EncryptedStream* stream)>;

  TorrentListener(EventLoop& loop, Route route);
  ~TorrentListener() override;

  // Listens on port (0: any free one) at the default bind address.
  bool Start(uint16_t port);
  uint16_t Port() const { return port_; }
  // The address it is bound to ("0.0.0.0" for all of them).
  const std::string& Address() const { return address_; }
  bool Listening() const { return port_ != 0; }
  // Once per tick: connections that did not finish their handshake in time are closed.
  void Tick();
  size_t WaitingCount() const;
  // Which kinds of handshake are taken (off: plaintext only, require: encrypted only), and how
  // an encrypted one finds its torrent.
  void SetEncryption(PeerEncryption mode, MseHandshake::FindSkey find) {
    encryption_ = mode;
    find_ = std::move(find);
  }

 protected:
  void OnAccept(int error) override;

 private:
  class Waiting;
  void OnHandshake(Waiting& waiting);

  Route route_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Waiting>> waiting_;
  std::string address_;
  PeerEncryption encryption_ = PeerEncryption::kPrefer;
  MseHandshake::FindSkey find_;
};

}  // namespace mirelune
