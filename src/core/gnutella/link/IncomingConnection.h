// An accepted connection before it is known what it is: it gathers what the peer sends (at most
// 4096 bytes) and lets the node manager decide whom to hand it to.
#pragma once

#include <string>

#include "core/net/CAsyncSocket.h"

namespace mirelune {

class NodeManager;

class IncomingConnection : public CAsyncSocket {
 public:
  static constexpr size_t kRequestLimit = 4096;
  static constexpr int kMaxAgeTicks = 10;

  IncomingConnection(EventLoop& loop, NodeManager& manager);
  ~IncomingConnection() override;

  // Records the peer's address; call once accepted.
  void Accepted();

  void OnReceive(int error) override;
  void OnClose(int error) override;
  void Close() override;

  const std::string& Request() const { return request_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  // The accepted handle, given to whoever takes the connection over; the connection is then
  // handed over.
  int TakeHandle();

  int age = 0;
  bool handedOver = false;
  bool busy = false;  // a web answer is being written on it
  bool closed = false;

 private:
  NodeManager& manager_;
  std::string request_;
  std::string peerAddress_;
};

}  // namespace mirelune
