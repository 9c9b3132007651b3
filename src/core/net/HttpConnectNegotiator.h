// The client side of an HTTP CONNECT tunnel with optional Basic credentials. The reply is read
// 8 bytes first and then one byte at a time, so nothing past its blank line is ever consumed.
#pragma once

#include <optional>
#include <string>

#include "core/net/ProxyNegotiator.h"

namespace mirelune {

class HttpConnectNegotiator : public ProxyNegotiator {
 public:
  // The request, the credentials text and their base64 form must each fit 4096 bytes (with a
  // terminator); longer ones are refused, not cut.
  static constexpr size_t kBufferSize = 4096;
  // A proxy that sends a longer header than this without its blank line is given up on.
  static constexpr size_t kMaxReply = 16384;

  // target is the host name, or the dotted address when only that is known. Returns nullopt
  // when the request would not fit.
  static std::optional<HttpConnectNegotiator> Make(const std::string& target, int port,
                                                   bool authenticate, const std::string& user,
                                                   const std::string& password);
  ~HttpConnectNegotiator() override;
  HttpConnectNegotiator(HttpConnectNegotiator&&) = default;
  HttpConnectNegotiator& operator=(HttpConnectNegotiator&&) = default;

  ProxyAction Start() override;
  ProxyAction Feed(std::string_view bytes) override;

  const std::string& Request() const { return request_; }

 private:
  HttpConnectNegotiator() = default;

  std::string request_;
  std::string reply_;
  bool over_ = false;
};

}  // namespace mirelune
