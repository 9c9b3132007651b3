// The client side of a SOCKS5 CONNECT (RFC 1928) with optional user name and password
// authentication (RFC 1929), reading every reply exactly, never a byte past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/net/ProxyNegotiator.h"

namespace mirelune {

class Socks5Negotiator : public ProxyNegotiator {
 public:
  static constexpr size_t kMaxField = 255;

  // targetAddress (network byte order) is used when not 0; otherwise the proxy is given
  // targetHost to resolve. Returns nullopt when a field does not fit its one-byte length (user
  // name, password or host name over 255 bytes, or an empty host name without an address):
  // such a request is refused, never cut short.
  static std::optional<Socks5Negotiator> Make(bool authenticate, std::string user,
                                              std::string password, std::string targetHost,
                                              uint32_t targetAddress, uint16_t targetPort);
  ~Socks5Negotiator() override;
  Socks5Negotiator(Socks5Negotiator&&) = default;
  Socks5Negotiator& operator=(Socks5Negotiator&&) = default;

  ProxyAction Start() override;
  ProxyAction Feed(std::string_view bytes) override;

 private:
  enum class Step { kMethod, kAuth, kReplyHead, kReplyRest, kOver };

  Socks5Negotiator() = default;
  std::string ConnectRequest() const;
  ProxyAction Want(size_t total);

  bool authenticate_ = false;
  std::string user_;
  std::string password_;
  std::string targetHost_;
  uint32_t targetAddress_ = 0;
  uint16_t targetPort_ = 0;
  Step step_ = Step::kMethod;
  std::string reply_;
  size_t expected_ = 0;
};

}  // namespace mirelune
