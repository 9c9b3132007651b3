// The socket of the peer-to-peer side's outgoing connections: a CAsyncSocket that can carry a
// chain of layers (such as a proxy tunnel) between itself and the network.
#pragma once

#include <string_view>

#include "core/net/CAsyncSocket.h"

namespace mirelune {

class CSocketLayer;

class CAsyncSocketEx : public CAsyncSocket {
 public:
  explicit CAsyncSocketEx(EventLoop& loop);
  ~CAsyncSocketEx() override;

  // With a layer, the first layer makes the handle (and all events reach the chain).
  bool Create(unsigned port = 0, int type = SOCK_STREAM, long events = kFdAllEvents,
              const char* address = nullptr) override;
  bool Listen(int backlog = 5) override;
  bool Accept(CAsyncSocket& connected, sockaddr* address = nullptr,
              socklen_t* length = nullptr) override;
  bool Connect(const char* host, unsigned port) override;
  bool Connect(const sockaddr* address, socklen_t length) override;
  int Send(const void* data, int length, int flags = 0) override;
  int Receive(void* buffer, int size, int flags = 0) override;
  // Closes the layers first, then the handle; the chain is forgotten (add it again before the
  // next Create).
  void Close() override;

  // Only while there is no handle; the first layer added is the top, later ones go below it.
  // The socket does not own its layers.
  bool AddLayer(CSocketLayer* layer);
  void RemoveAllLayers();
  bool HasLayer(const CSocketLayer* layer) const;

  // Reports of the layers: kind 0 a state change (value the new state, param the old one),
  // kind 1 a layer's own report (for the proxy layer value is its report code and text an
  // optional message). Ignored by default.
  virtual bool OnLayerCallback(const CSocketLayer* layer, int kind, int value, int param,
                               std::string_view text);

 protected:
  void DeliverEvent(long event, int error) override;

 private:
  friend class CSocketLayer;

  void PostLayerEvent(CSocketLayer* target, long event, int error);

  CSocketLayer* firstLayer_ = nullptr;
  CSocketLayer* lastLayer_ = nullptr;
};

}  // namespace mirelune
