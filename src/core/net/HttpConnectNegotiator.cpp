/*
 * Builds a CONNECT request up front, then judges the proxy's reply as its bytes arrive. Start
 * hands out the request and resets the reply state; each later chunk goes to Feed, which asks for
 * one more byte, finishes or fails. Once it has finished or failed, over_ makes further input fail
 * until Start is called again.
 */
#include "core/net/HttpConnectNegotiator.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "core/common/Base64.h"

namespace mirelune {
namespace {

constexpr std::string_view kHttp = "HTTP/";
constexpr size_t kFirstRead = 8;

void Wipe(std::string& s) {
  // Unlike a plain memset, this is not optimized away although the contents are dropped next.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

std::optional<HttpConnectNegotiator> HttpConnectNegotiator::Make(const std::string& target,
                                                                 int port, bool authenticate,
                                                                 const std::string& user,
                                                                 const std::string& password) {
  const std::string hostPort = target + ":" + std::to_string(port);
  HttpConnectNegotiator n;
  n.request_ = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
  if (authenticate) {
    std::string credentials = user + ":" + password;
    std::string encoded = Base64Encode(credentials);
    // Strictly less leaves room for a terminator: 4095 bytes fit, 4096 do not. The encoded text
    // goes into the request twice, so the total check below is the tighter one.
    const bool fits = credentials.size() < kBufferSize && encoded.size() < kBufferSize;
    Wipe(credentials);
    if (!fits) {
      Wipe(encoded);
      return {};
    }
    n.request_ +=
        "Authorization: Basic " + encoded + "\r\nProxy-Authorization: Basic " + encoded + "\r\n";
    Wipe(encoded);
  }
  n.request_ += "\r\n";
  if (n.request_.size() >= kBufferSize) return {};
  return n;
}

HttpConnectNegotiator::~HttpConnectNegotiator() { Wipe(request_); }

ProxyAction HttpConnectNegotiator::Start() {
  reply_.clear();
  over_ = false;
  return ProxyAction::Read(kFirstRead, request_);
}

ProxyAction HttpConnectNegotiator::Feed(std::string_view bytes) {
  if (over_) return ProxyAction::Fail(kProxyRequestFailed);
  reply_.append(bytes);
  // Compares only what has arrived, so "HT" passes for now and "HX" fails at once.
  const size_t prefix = std::min(reply_.size(), kHttp.size());
  if (reply_.compare(0, prefix, kHttp.substr(0, prefix)) != 0) {
    over_ = true;
    return ProxyAction::Fail(kProxyRequestFailed, "No valid HTTP reponse");
  }
  const size_t lineEnd = reply_.find("\r\n");
  if (lineEnd != std::string::npos) {
    const size_t space = reply_.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8 and the '2' at 9; a 407 fails here, with the status
    // line as the error text.
    if (space == std::string::npos || space > lineEnd || reply_[space + 1] != '2') {
      over_ = true;
      return ProxyAction::Fail(kProxyRequestFailed, reply_.substr(0, lineEnd));
    }
  }
  if (reply_.size() > 3 && reply_.ends_with("\r\n\r\n")) {
    over_ = true;
    return ProxyAction::Done();
  }
  // Tested after the blank line, so a header ending exactly at the limit still succeeds.
  if (reply_.size() >= kMaxReply) {
    over_ = true;
    return ProxyAction::Fail(kProxyRequestFailed, "Proxy reply too long");
  }
  return ProxyAction::Read(1);
}

}  // namespace mirelune
