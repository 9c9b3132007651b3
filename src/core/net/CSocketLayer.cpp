/*
 * Gives a layer its default behaviour: a small state machine that filters events on their way up
 * and requests on their way down. An event enters at CallEvent, which checks and moves the state
 * before it calls the On handler; the default handler passes it to the next layer's CallEvent or
 * to the owner. A request goes through the virtual method to its Next counterpart, which calls the
 * layer below or the owner's handle. Errors are kept in pendingError_, which stops later events
 * and data. TriggerEvent and PostCall defer work through the owner's queue.
 */
#include "core/net/CSocketLayer.h"

#include <utility>

#include "core/net/CAsyncSocketEx.h"
#include "core/net/SocketError.h"
#include "core/net/SocketEvent.h"

namespace mirelune {

CSocketLayer::~CSocketLayer() {
  // The whole chain is unlinked, so no neighbour keeps a pointer to this layer. The socket's Close
  // sets owner_ to null, so a layer that outlives its socket skips this.
  if (owner_ != nullptr && owner_->HasLayer(this)) owner_->RemoveAllLayers();
}

void CSocketLayer::CallEvent(long event, int error) {
  if (pendingError_ != 0) return;
  // Stored before the state checks, so an error stays pending even when its event is then dropped.
  // For a connect event with error 10053 in kConnecting, the state becomes kAborted and
  // OnConnect(10053) runs; later events stop at the test above, and Send returns -1.
  pendingError_ = error;
  switch (event) {
    case kFdRead:
    case kFdForcedRead:
      if (state_ != kConnected) return;
      if (error != 0) SetLayerState(kAborted);
      OnReceive(error);
      break;
    case kFdWrite:
      if (state_ != kConnected) return;
      if (error != 0) SetLayerState(kAborted);
      OnSend(error);
      break;
    case kFdConnect:
      if (state_ != kConnecting) return;
      // The state moves before the handler runs, so a Send made inside OnConnect(0) already passes
      // ReadyForData. A second connect event finds kConnected and is dropped.
      SetLayerState(error != 0 ? kAborted : kConnected);
      OnConnect(error);
      break;
    case kFdAccept:
      if (state_ != kListening) return;
      // A listening layer keeps listening after a good accept, so the next one is not lost.
      if (error != 0) SetLayerState(kAborted);
      OnAccept(error);
      break;
    case kFdClose:
      if (state_ != kConnected) return;
      SetLayerState(error != 0 ? kAborted : kClosed);
      OnClose(error);
      break;
    default:
      break;
  }
}

// The default event handlers hand the event on upwards.
void CSocketLayer::PassUp(long event, int error) {
  if (above_ != nullptr) {
    above_->CallEvent(event, error);
  } else if (owner_ != nullptr) {
    owner_->CallHandler(event, error);
  }
}

void CSocketLayer::OnAccept(int error) { PassUp(kFdAccept, error); }
void CSocketLayer::OnClose(int error) { PassUp(kFdClose, error); }
void CSocketLayer::OnConnect(int error) { PassUp(kFdConnect, error); }
// A forced read also climbs as a plain kFdRead from here on.
void CSocketLayer::OnReceive(int error) { PassUp(kFdRead, error); }
void CSocketLayer::OnSend(int error) { PassUp(kFdWrite, error); }

bool CSocketLayer::Accept(CAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  return AcceptNext(connected, address, length);
}

void CSocketLayer::Close() {
  SetLayerState(kNoSocket);
  CloseNext();
}

bool CSocketLayer::Connect(const sockaddr* address, socklen_t length) {
  bool ok = ConnectNext(address, length);
  // A would-block result counts as connecting, because the outcome arrives later as a connect
  // event, which CallEvent accepts only in kConnecting. The caller still gets false and can read
  // the error.
  if (ok || GetLastSocketError() == kWsaEwouldblock) SetLayerState(kConnecting);
  return ok;
}

bool CSocketLayer::Connect(const char* host, unsigned port) {
  bool ok = ConnectNext(host, port);
  if (ok || GetLastSocketError() == kWsaEwouldblock) SetLayerState(kConnecting);
  return ok;
}

bool CSocketLayer::Create(unsigned port, int type, long events, const char* address) {
  bool ok = CreateNext(port, type, events, address);
  // The layer below has returned by now, so the states of a chain change from the network end
  // upwards.
  if (ok) SetLayerState(kUnconnected);
  return ok;
}

bool CSocketLayer::GetPeerName(std::string* address, unsigned* port) {
  return GetPeerNameNext(address, port);
}

bool CSocketLayer::Listen(int backlog) {
  bool ok = ListenNext(backlog);
  if (ok) SetLayerState(kListening);
  return ok;
}

bool CSocketLayer::ReadyForData() {
  if (pendingError_ != 0) return FailWith(pendingError_);
  if (state_ == kNoSocket) return FailWith(kWsaEnotsock);
  // kClosed is let through, so data still waiting after a close without an error can be read.
  if (state_ == kUnconnected || state_ == kConnecting || state_ == kListening)
    return FailWith(kWsaEnotconn);
  return true;
}

int CSocketLayer::Receive(void* buffer, int size, int flags) {
  if (!ReadyForData()) return -1;
  return ReceiveNext(buffer, size, flags);
}

int CSocketLayer::Send(const void* data, int length, int flags) {
  if (!ReadyForData()) return -1;
  return SendNext(data, length, flags);
}

bool CSocketLayer::ShutDown(int how) { return ShutDownNext(how); }

// The Next methods share this pattern. The last layer calls the owner's handle method, not its
// public Accept, which would start again at the first layer and recurse without end. A layer
// outside a chain fails with kWsaEnotsock.
bool CSocketLayer::AcceptNext(CAsyncSocket& connected, sockaddr* address, socklen_t* length) {
  if (below_ != nullptr) return below_->Accept(connected, address, length);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->AcceptOnHandle(connected, address, length);
}

void CSocketLayer::CloseNext() {
  if (below_ != nullptr) {
    below_->Close();
  } else if (owner_ != nullptr) {
    owner_->CloseHandle();
  }
}

bool CSocketLayer::ConnectNext(const sockaddr* address, socklen_t length) {
  if (below_ != nullptr) return below_->Connect(address, length);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->ConnectHandle(address, length);
}

bool CSocketLayer::ConnectNext(const char* host, unsigned port) {
  if (below_ != nullptr) return below_->Connect(host, port);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->ConnectHandle(host, port);
}

bool CSocketLayer::CreateNext(unsigned port, int type, long events, const char* address) {
  if (below_ != nullptr) return below_->Create(port, type, events, address);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->CreateHandle(port, type, events, address);
}

bool CSocketLayer::GetPeerNameNext(std::string* address, unsigned* port) {
  if (below_ != nullptr) return below_->GetPeerName(address, port);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  // The public method can be called here because CAsyncSocketEx does not override it; an override
  // that entered the chain would come back to this line.
  return owner_->GetPeerName(address, port);
}

bool CSocketLayer::ListenNext(int backlog) {
  if (below_ != nullptr) return below_->Listen(backlog);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->ListenOnHandle(backlog);
}

int CSocketLayer::ReceiveNext(void* buffer, int size, int flags) {
  if (below_ != nullptr) return below_->Receive(buffer, size, flags);
  if (owner_ == nullptr) return FailCountWith(kWsaEnotsock);
  return owner_->ReceiveOnHandle(buffer, size, flags);
}

int CSocketLayer::SendNext(const void* data, int length, int flags) {
  if (below_ != nullptr) return below_->Send(data, length, flags);
  if (owner_ == nullptr) return FailCountWith(kWsaEnotsock);
  return owner_->SendOnHandle(data, length, flags);
}

bool CSocketLayer::ShutDownNext(int how) {
  if (below_ != nullptr) return below_->ShutDown(how);
  if (owner_ == nullptr) return FailWith(kWsaEnotsock);
  return owner_->ShutDownHandle(how);
}

void CSocketLayer::TriggerEvent(long event, int error, CSocketLayer* target) {
  // Without a handle the state stays as it is too. Otherwise it changes at once while the event
  // waits in the queue, so a Send made in between already fails with the pending error. A close or
  // a failed connect aimed at this layer itself would be dropped by CallEvent, because the state
  // and error are set by then; a connect without an error changes nothing here.
  if (owner_ == nullptr || owner_->GetSocketHandle() < 0) return;
  if (event == kFdClose) {
    if (error != 0) {
      SetLayerState(kAborted);
      pendingError_ = error;
    } else {
      SetLayerState(kClosed);
    }
  } else if (event == kFdConnect && error != 0) {
    SetLayerState(kAborted);
    pendingError_ = error;
  }
  owner_->PostLayerEvent(target, event, error);
}

void CSocketLayer::PostCall(std::function<void()> fn) {
  if (owner_ == nullptr) return;
  owner_->PostToSelf([this, fn = std::move(fn)](CAsyncSocket& socket) {
    // The layer may be gone by now, so its pointer is only compared until HasLayer finds it in the
    // chain.
    if (static_cast<CAsyncSocketEx&>(socket).HasLayer(this)) fn();
  });
}

void CSocketLayer::SetLayerState(int state) {
  int old = state_;
  state_ = state;
  // Runs after state_ is set, so the callback sees the new state. Going from kConnecting to
  // kConnected reports value 4 and param 2; setting the same state again reports nothing.
  if (old != state) DoLayerCallback(kStateChange, state, old, {});
}

bool CSocketLayer::DoLayerCallback(int kind, int value, int param, std::string_view text) {
  if (owner_ == nullptr) return true;
  // Connect changes the state before it returns, and its caller then looks for kWsaEwouldblock;
  // socket calls made in the owner's callback must not replace that error.
  LastSocketErrorKeeper keep;
  return owner_->OnLayerCallback(this, kind, value, param, text);
}

}  // namespace mirelune
