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
  // An accepted connection that has not said what it wants after this many ticks is closed,
  // however slowly it keeps sending.
  static constexpr int kMaxAgeTicks = 10;
  // A web answer the peer does not read is given up after this many ticks.
  static constexpr int kMaxBusyAgeTicks = 60;

  IncomingConnection(EventLoop& loop, NodeManager& manager);
  ~IncomingConnection() override;

  // Records the peer's address; call once accepted.
  void Accepted();

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  void Close() override;

  // Writes all of text (what the socket does not take now goes at its write notices), then
  // closes; busy meanwhile.
  void SendAndClose(std::string text);

  const std::string& Request() const { return request_; }
  const std::string& PeerAddress() const { return peerAddress_; }
  // The accepted handle, given to whoever takes the connection over; the connection is then
  // handed over.
  int TakeHandle();
  NodeManager& Manager() const { return manager_; }

  int age = 0;
  bool handedOver = false;
  bool busy = false;  // a web answer is being written on it
  bool closed = false;

 private:
  void SendRest();

  NodeManager& manager_;
  std::string request_;
  std::string peerAddress_;
  std::string unsent_;
};

}  // namespace mirelune
