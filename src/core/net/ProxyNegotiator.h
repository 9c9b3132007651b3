// A proxy conversation as a pure state machine: fed the bytes read, it says what to send, how much
// to read next, and when the tunnel stands or why it failed. The proxy layer does the I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelune {

// Report codes of the proxy layer (kind 1 of OnLayerCallback).
inline constexpr int kProxyNoConnection = 1;
inline constexpr int kProxyRequestFailed = 2;
inline constexpr int kProxyAuthTypeUnknown = 4;
inline constexpr int kProxyAuthFailed = 5;
inline constexpr int kProxyAuthNoLogin = 6;

struct ProxyAction {
  enum class Kind { kRead, kDone, kFail };
  Kind kind = Kind::kRead;
  std::string send;     // kRead: bytes to send (in one piece) before reading; may be empty
  size_t readMax = 0;   // kRead: read at most this many bytes next
  int report = 0;       // kFail: report code
  std::string message;  // kFail: optional text for the report

  static ProxyAction Read(size_t readMax, std::string send = {}) {
    ProxyAction a;
    a.readMax = readMax;
    a.send = std::move(send);
    return a;
  }
  static ProxyAction Done() {
    ProxyAction a;
    a.kind = Kind::kDone;
    return a;
  }
  static ProxyAction Fail(int report, std::string message = {}) {
    ProxyAction a;
    a.kind = Kind::kFail;
    a.report = report;
    a.message = std::move(message);
    return a;
  }
};

class ProxyNegotiator {
 public:
  virtual ~ProxyNegotiator() = default;
  // The first message, once the TCP connection to the proxy stands.
  virtual ProxyAction Start() = 0;
  // The bytes of one read (at most the readMax asked for). Never called after kDone or kFail.
  virtual ProxyAction Feed(std::string_view bytes) = 0;
};

}  // namespace mirelune
