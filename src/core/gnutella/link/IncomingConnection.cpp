#include "core/gnutella/link/IncomingConnection.h"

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

void IncomingConnection::OnClose(int) { Close(); }

void IncomingConnection::Close() {
  CAsyncSocket::Close();
  closed = true;
}

int IncomingConnection::TakeHandle() {
  handedOver = true;
  return Detach();
}

}  // namespace mirelune
