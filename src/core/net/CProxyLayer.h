// The layer that tunnels a socket's outgoing connection through a SOCKS5 or HTTP CONNECT proxy; to
// its owner a tunnelled connection looks like a direct one, a refusal like a failed connect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/net/CSocketLayer.h"
#include "core/net/ProxyConfig.h"
#include "core/net/ProxyNegotiator.h"

namespace mirelune {

// The owner hears of the connection (OnConnect 0, then a read and a write event, all posted) only
// once the tunnel stands; until then its Send and Receive would block. A failure reaches it as
// OnConnect with the error (10053 when the proxy refused or answered badly) and the reason as a
// report (kind 1) to OnLayerCallback. Names are handed to the proxy to resolve.
class CProxyLayer : public CSocketLayer {
 public:
  CProxyLayer() = default;
  ~CProxyLayer() override;

  // Both replace every earlier setting; the first turns authentication off.
  void SetProxy(ProxyKind kind, const std::string& host, int port);
  void SetProxy(ProxyKind kind, const std::string& host, int port, const std::string& user,
                const std::string& password);

  ProxyKind Kind() const { return kind_; }
  // True while the negotiation with the proxy runs.
  bool Negotiating() const { return negotiating_; }

 protected:
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  bool Connect(const char* host, unsigned port) override;
  bool Connect(const sockaddr* address, socklen_t length) override;
  int Receive(void* buffer, int size, int flags) override;
  int Send(const void* data, int length, int flags) override;
  void Close() override;

 private:
  bool StartProxyConnect();
  // Sends what the action asks, then waits, succeeds or fails as it says.
  void Perform(ProxyAction action);
  void Succeed();
  void Fail(int report, const std::string& message, int error);
  void EndNegotiation();
  void ForgetSecrets();

  ProxyKind kind_ = ProxyKind::kNone;
  std::string proxyHost_;
  int proxyPort_ = 0;
  bool authenticate_ = false;
  std::string user_;
  std::string password_;

  std::string targetHost_;
  uint32_t targetAddress_ = 0;  // network byte order; 0 when only the name is known
  uint16_t targetPort_ = 0;

  bool negotiating_ = false;
  // From the tunnel's success until its posted events are out: the socket's own read and
  // write notices are held back, so the owner hears of the connect first.
  bool announcing_ = false;
  int step_ = 0;  // 0 until the first message went out
  size_t readMax_ = 0;
  std::unique_ptr<ProxyNegotiator> negotiator_;
};

}  // namespace mirelune
