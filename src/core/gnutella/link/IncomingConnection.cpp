#include "core/gnutella/link/IncomingConnection.h"

#include <algorithm>

#include "core/gnutella/link/NodeManager.h"
#include "core/net/SocketError.h"

namespace mirelune {

IncomingConnection::IncomingConnection(EventLoop& loop, NodeManager& manager)
    : CAsyncSocket(loop), manager_(manager) {}

IncomingConnection::~IncomingConnection() = default;

void IncomingConnection::Accepted() {
  unsigned port = 0;
  GetPeerName(&peerAddress_, &port);
}

void IncomingConnection::OnReceive(int) {
  if (closed || handedOver) return;
  char buffer[kRequestLimit];
  if (busy) {
    // The answer is being written: whatever else the peer sends is read and dropped, so that
    // the close at the end is not turned into a reset by unread bytes.
    Receive(buffer, static_cast<int>(sizeof buffer));
    return;
  }
  const size_t room = kRequestLimit - request_.size();
  const int n = Receive(buffer, static_cast<int>(room));
  if (n == 0 || (n < 0 && GetLastSocketError() != kWsaEwouldblock)) {
    Close();
    return;
  }
  if (n < 0) return;
  request_.append(buffer, static_cast<size_t>(n));
  manager_.OnIncomingText(*this);
  // A peer that fills the whole request buffer without saying what it wants is cut off.
  if (!closed && !handedOver && request_.size() >= kRequestLimit) Close();
}

void IncomingConnection::OnSend(int error) {
  if (!busy || closed) return;
  if (error != 0) {
    Close();
    return;
  }
  SendRest();
}

// A peer that only ended its own side may still read the answer.
void IncomingConnection::OnClose(int error) {
  if (busy && error == 0) return;
  Close();
}

void IncomingConnection::Close() {
  CAsyncSocket::Close();
  closed = true;
  busy = false;
  unsent_.clear();
}

void IncomingConnection::SendAndClose(std::string text) {
  if (closed || handedOver) return;
  unsent_ = std::move(text);
  busy = true;
  SendRest();
}

void IncomingConnection::SendRest() {
  while (!unsent_.empty()) {
    const size_t chunk = std::min<size_t>(unsent_.size(), 1 << 20);
    const int n = Send(unsent_.data(), static_cast<int>(chunk));
    if (n < 0 && GetLastSocketError() == kWsaEwouldblock) return;  // OnSend goes on
    if (n <= 0) break;
    unsent_.erase(0, static_cast<size_t>(n));
  }
  // All written (the system delivers what it holds after the close), or the peer is gone.
  Close();
}

int IncomingConnection::TakeHandle() {
  handedOver = true;
  return Detach();
}

}  // namespace mirelune
