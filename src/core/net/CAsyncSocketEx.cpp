/*
 * Sends socket requests through a chain of layers or, without one, straight to the handle.
 * Requests enter at firstLayer_ and descend; events enter at lastLayer_ and climb until
 * CallHandler takes them to the socket's own handlers. Layers have to be added before Create,
 * because AddLayer refuses once a handle exists. Close empties the chain, so a socket that is
 * created again starts without layers.
 */
#include "core/net/CAsyncSocketEx.h"

#include "core/net/CSocketLayer.h"
#include "core/net/SocketError.h"

namespace mirelune {

CAsyncSocketEx::CAsyncSocketEx(EventLoop& loop) : CAsyncSocket(loop) {}

CAsyncSocketEx::~CAsyncSocketEx() { Close(); }

bool CAsyncSocketEx::Create(unsigned port, int type, long events, const char* address) {
  if (GetSocketHandle() >= 0) {
    SetLastSocketError(kWsaEalready);
    return false;
  }
  if (firstLayer_ == nullptr) return CreateHandle(port, type, events, address);
  return firstLayer_->Create(port, type, events, address);
}

bool CAsyncSocketEx::Listen(int backlog) {
  return firstLayer_ ? firstLayer_->Listen(backlog) : ListenOnHandle(backlog);
}

bool CAsyncSocketEx::Accept(CAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  return firstLayer_ ? firstLayer_->Accept(connected, address, length)
                     : AcceptOnHandle(connected, address, length);
}

bool CAsyncSocketEx::Connect(const char* host, unsigned port) {
  return firstLayer_ ? firstLayer_->Connect(host, port) : ConnectHandle(host, port);
}

bool CAsyncSocketEx::Connect(const sockaddr* address, socklen_t length) {
  return firstLayer_ ? firstLayer_->Connect(address, length) : ConnectHandle(address, length);
}

int CAsyncSocketEx::Send(const void* data, int length, int flags) {
  return firstLayer_ ? firstLayer_->Send(data, length, flags) : SendOnHandle(data, length, flags);
}

int CAsyncSocketEx::Receive(void* buffer, int size, int flags) {
  return firstLayer_ ? firstLayer_->Receive(buffer, size, flags)
                     : ReceiveOnHandle(buffer, size, flags);
}

void CAsyncSocketEx::Close() {
  // The layers close while they are still linked: CloseNext needs below_ and owner_, which
  // RemoveAllLayers sets to null. The last layer's CloseNext already calls CloseHandle; the call
  // below serves a socket without layers.
  if (firstLayer_ != nullptr) firstLayer_->Close();
  CloseHandle();
  RemoveAllLayers();
}

bool CAsyncSocketEx::AddLayer(CSocketLayer* layer) {
  if (layer == nullptr || GetSocketHandle() >= 0 || HasLayer(layer)) {
    SetLastSocketError(kWsaEinval);
    return false;
  }
  // With A added first and B second, firstLayer_ is A, lastLayer_ is B, A's below_ is B and B's
  // above_ is A. A send then runs A, B, handle, and an event runs B, A, handlers.
  layer->owner_ = this;
  layer->below_ = nullptr;
  layer->above_ = lastLayer_;
  layer->state_ = CSocketLayer::kNoSocket;
  if (lastLayer_ != nullptr) {
    lastLayer_->below_ = layer;
  } else {
    firstLayer_ = layer;
  }
  lastLayer_ = layer;
  return true;
}

void CAsyncSocketEx::RemoveAllLayers() {
  for (CSocketLayer* l = firstLayer_; l != nullptr;) {
    // Read before the links are cleared, or the walk would stop after one layer.
    CSocketLayer* next = l->below_;
    l->owner_ = nullptr;
    l->above_ = nullptr;
    l->below_ = nullptr;
    l = next;
  }
  firstLayer_ = nullptr;
  lastLayer_ = nullptr;
}

bool CAsyncSocketEx::HasLayer(const CSocketLayer* layer) const {
  for (const CSocketLayer* l = firstLayer_; l != nullptr; l = l->below_) {
    if (l == layer) return true;
  }
  return false;
}

bool CAsyncSocketEx::OnLayerCallback(const CSocketLayer*, int, int, int, std::string_view) {
  return true;
}

void CAsyncSocketEx::DeliverEvent(long event, int error) {
  if (lastLayer_ != nullptr) {
    lastLayer_->CallEvent(event, error);
  } else {
    CallHandler(event, error);
  }
}

void CAsyncSocketEx::PostLayerEvent(CSocketLayer* target, long event, int error) {
  PostToSelf([target, event, error](CAsyncSocket& socket) {
    auto& self = static_cast<CAsyncSocketEx&>(socket);
    if (self.GetSocketHandle() < 0) return;
    if (target == nullptr) {
      // The layer may have left the chain since the event was posted, so HasLayer compares the
      // pointer before anything is called through it.
      self.CallHandler(event, error);
    } else if (self.HasLayer(target)) {
      target->CallEvent(event, error);
    }
  });
}

}  // namespace mirelune
