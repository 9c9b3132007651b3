/*
 * Connects to the proxy in place of the target, then lets a negotiator object drive the exchange
 * that opens the tunnel. Both Connect overloads record the target and meet in StartProxyConnect;
 * OnConnect sends the first message, and OnReceive feeds each reply to the negotiator, whose next
 * action Perform carries out. The exchange ends in Succeed or Fail, which post the outcome to the
 * owner. While negotiating_ is set, the layer talks through SendNext and ReceiveNext, because its
 * own Send and Receive answer would-block. SetProxy has to come before Connect, and again after a
 * Close.
 */
#include "core/net/CProxyLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/common/Trace.h"
#include "core/net/HttpConnectNegotiator.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketError.h"
#include "core/net/SocketEvent.h"
#include "core/net/Socks5Negotiator.h"

namespace mirelune {
namespace {

bool Refuse(int error) {
  SetLastSocketError(error);
  return false;
}

void Wipe(std::string& s) {
  // OPENSSL_cleanse is not optimised away as a plain memset on a dying buffer may be. It has to
  // run before clear(), which sets the size to 0.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string Dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

CProxyLayer::~CProxyLayer() { ForgetSecrets(); }

void CProxyLayer::SetProxy(ProxyKind kind, const std::string& host, int port) {
  ForgetSecrets();
  kind_ = kind;
  proxyHost_ = host;
  proxyPort_ = port;
  authenticate_ = false;
}

void CProxyLayer::SetProxy(ProxyKind kind, const std::string& host, int port,
                           const std::string& user, const std::string& password) {
  // Goes first because it wipes the old credentials and turns authentication off.
  SetProxy(kind, host, port);
  authenticate_ = true;
  user_ = user;
  password_ = password;
}

// The proxy host goes too, but kind_ stays: a Connect after Close is refused with kWsaEinval in
// StartProxyConnect and does not turn into a direct connection.
void CProxyLayer::ForgetSecrets() {
  Wipe(proxyHost_);
  Wipe(user_);
  Wipe(password_);
  Wipe(targetHost_);
}

bool CProxyLayer::Connect(const char* host, unsigned port) {
  if (kind_ == ProxyKind::kNone) return CSocketLayer::Connect(host, port);
  // The port is checked before the cast to 16 bits, which would turn 65536 into 0.
  if (host == nullptr || *host == '\0' || port > 65535) return Refuse(kWsaEinval);
  // The proxy would reach the target for us: the target passes the boundary like any other.
  NetVerdict verdict = CheckHost(host);
  if (!verdict.allowed) {
    Trace("proxied connect refused: %s", verdict.error.c_str());
    return Refuse(kWsaEacces);
  }
  in_addr a{};
  targetAddress_ = ::inet_pton(AF_INET, host, &a) == 1 ? a.s_addr : 0;
  // A name goes to the proxy as it is: it resolves it, and the window thread never waits on
  // a lookup of its own.
  targetHost_ = host;
  targetPort_ = static_cast<uint16_t>(port);
  return StartProxyConnect();
}

bool CProxyLayer::Connect(const sockaddr* address, socklen_t length) {
  if (kind_ == ProxyKind::kNone) return CSocketLayer::Connect(address, length);
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in)) ||
      address->sa_family != AF_INET)
    return Refuse(kWsaEafnosupport);
  NetVerdict verdict = CheckAddress(address);
  if (!verdict.allowed) {
    Trace("proxied connect refused: %s", verdict.error.c_str());
    return Refuse(kWsaEacces);
  }
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof in);
  targetAddress_ = in.sin_addr.s_addr;
  targetPort_ = ntohs(in.sin_port);
  // A name left from an earlier Connect would win over the new address, since the HTTP branch uses
  // Dotted only when targetHost_ is empty.
  Wipe(targetHost_);
  return StartProxyConnect();
}

bool CProxyLayer::StartProxyConnect() {
  if (proxyHost_.empty() || proxyPort_ <= 0 || proxyPort_ > 65535) return Refuse(kWsaEinval);
  if (kind_ == ProxyKind::kSocks5) {
    auto n = Socks5Negotiator::Make(authenticate_, user_, password_, targetHost_, targetAddress_,
                                    targetPort_);
    if (n) negotiator_ = std::make_unique<Socks5Negotiator>(std::move(*n));
  } else {
    std::string target = targetHost_.empty() ? Dotted(targetAddress_) : targetHost_;
    auto n = HttpConnectNegotiator::Make(target, targetPort_, authenticate_, user_, password_);
    if (n) negotiator_ = std::make_unique<HttpConnectNegotiator>(std::move(*n));
  }
  if (!negotiator_) {
    Trace("proxy request refused: a host name, user name or password is too long");
    return Refuse(kWsaEinval);
  }
  negotiating_ = true;
  step_ = 0;
  bool ok = ConnectNext(proxyHost_.c_str(), static_cast<unsigned>(proxyPort_));
  // False with kWsaEwouldblock means the connect is under way: the state becomes kConnecting, and
  // the caller still gets false with that error. Any other error ends the attempt here, with a
  // report but no posted event, since the return value already tells the caller.
  if (!ok && GetLastSocketError() != kWsaEwouldblock) {
    DoLayerCallback(kLayerSpecific, kProxyNoConnection, 0, {});
    EndNegotiation();
    return false;
  }
  SetLayerState(kConnecting);
  return ok;
}

void CProxyLayer::OnConnect(int error) {
  if (!negotiating_) {
    CSocketLayer::OnConnect(error);
    return;
  }
  if (error != 0) {
    DoLayerCallback(kLayerSpecific, kProxyNoConnection, 0, {});
    EndNegotiation();
    TriggerEvent(kFdConnect, error);
    return;
  }
  if (step_ == 0) Perform(negotiator_->Start());
}

void CProxyLayer::Perform(ProxyAction action) {
  switch (action.kind) {
    case ProxyAction::Kind::kRead: {
      if (!action.send.empty()) {
        const int size = static_cast<int>(action.send.size());
        const int sent = SendNext(action.send.data(), size, 0);
        Wipe(action.send);
        // A partly sent message counts as a failure, since nothing keeps the rest and OnSend is
        // ignored during the negotiation. If 12 of 20 bytes went out, or the send would block, the
        // owner gets kWsaEconnaborted; another send error is passed on as it is.
        if (sent != size) {
          const int error = sent < 0 ? GetLastSocketError() : 0;
          Fail(kProxyRequestFailed, {},
               sent < 0 && error != kWsaEwouldblock ? error : kWsaEconnaborted);
          return;
        }
      }
      readMax_ = action.readMax;
      ++step_;
      return;
    }
    case ProxyAction::Kind::kDone:
      Succeed();
      return;
    case ProxyAction::Kind::kFail:
      Fail(action.report, action.message, kWsaEconnaborted);
      return;
  }
}

void CProxyLayer::OnReceive(int error) {
  // Nothing is lost by dropping this notice: the read event that Succeed posted makes the owner
  // read anyway.
  if (announcing_) return;
  if (!negotiating_) {
    CSocketLayer::OnReceive(error);
    return;
  }
  if (error != 0) {
    Fail(kProxyRequestFailed, {}, error);
    return;
  }
  char buffer[256];
  // Perform may end the negotiation and destroy negotiator_, so both conditions are tested again
  // before the next Feed.
  while (negotiating_ && readMax_ > 0) {
    // Reading no more than the negotiator asked for leaves later bytes in the socket for the
    // owner. A readMax_ of 2 reads at most 2 bytes; 1000 is read in pieces of up to 256.
    const int want = static_cast<int>(std::min(readMax_, sizeof buffer));
    const int n = ReceiveNext(buffer, want, 0);
    if (n < 0) {
      const int receiveError = GetLastSocketError();
      if (receiveError != kWsaEwouldblock) Fail(kProxyRequestFailed, {}, receiveError);
      return;
    }
    if (n == 0) return;  // the proxy hung up: its close event follows
    Perform(negotiator_->Feed(std::string_view(buffer, static_cast<size_t>(n))));
  }
}

void CProxyLayer::OnSend(int error) {
  // The owner hears of writability once the tunnel stands (a posted write event), not before.
  if (negotiating_ || announcing_) return;
  CSocketLayer::OnSend(error);
}

void CProxyLayer::OnClose(int error) {
  EndNegotiation();
  CSocketLayer::OnClose(error);
}

int CProxyLayer::Receive(void* buffer, int size, int flags) {
  if (negotiating_) {
    SetLastSocketError(kWsaEwouldblock);
    return -1;
  }
  return CSocketLayer::Receive(buffer, size, flags);
}

int CProxyLayer::Send(const void* data, int length, int flags) {
  if (negotiating_) {
    SetLastSocketError(kWsaEwouldblock);
    return -1;
  }
  return CSocketLayer::Send(data, length, flags);
}

void CProxyLayer::Close() {
  EndNegotiation();
  // The posted call that clears this flag is dropped once the layer leaves the chain; left set, it
  // would make a reused layer swallow its read and write events.
  announcing_ = false;
  ForgetSecrets();
  CSocketLayer::Close();
}

void CProxyLayer::Succeed() {
  // Ends before the events are posted, so that a Send from the owner's connect handler passes
  // through. Posts run in order, so the call that clears announcing_ comes after all three events.
  EndNegotiation();
  announcing_ = true;
  TriggerEvent(kFdConnect, 0);
  TriggerEvent(kFdRead, 0);
  TriggerEvent(kFdWrite, 0);
  PostCall([this] { announcing_ = false; });
}

void CProxyLayer::Fail(int report, const std::string& message, int error) {
  // The owner gets the reason before the failed connect. If it closes the socket in this callback,
  // TriggerEvent finds no handle and posts nothing.
  DoLayerCallback(kLayerSpecific, report, 0, message);
  EndNegotiation();
  TriggerEvent(kFdConnect, error);
}

void CProxyLayer::EndNegotiation() {
  negotiating_ = false;
  step_ = 0;
  readMax_ = 0;
  negotiator_.reset();
}

}  // namespace mirelune
