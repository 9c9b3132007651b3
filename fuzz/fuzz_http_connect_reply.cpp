// The HTTP CONNECT client driven with a proxy's reply bytes. Input: a flag byte (authenticate),
// target, user name and password (a length byte and the bytes each), the port (two bytes), a count
// byte c and c read sizes, then the proxy's bytes. Each read is at most what the negotiator asked
// for. It must stand the tunnel exactly at the blank line of a 2xx answer, having read no byte
// past it, and give up on anything else.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/net/HttpConnectNegotiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  fuzz::InputBytes in(data, size);
  const bool authenticate = in.Bool();
  const std::string target(in.Piece());
  const std::string user(in.Piece());
  const std::string password(in.Piece());
  const int port = in.U16();
  std::vector<size_t> reads(in.U8() % 16);
  for (size_t& r : reads) r = in.U8() + 1;
  const std::string_view reply = in.Rest();

  auto negotiator = HttpConnectNegotiator::Make(target, port, authenticate, user, password);
  FUZZ_CHECK(negotiator.has_value());  // pieces of at most 255 bytes always fit
  const std::string& request = negotiator->Request();
  FUZZ_CHECK(
      request.starts_with("CONNECT " + target + ":" + std::to_string(port) + " HTTP/1.1\r\n"));
  FUZZ_CHECK(request.ends_with("\r\n\r\n"));
  if (target.find_first_of("\r\n") == std::string::npos) {
    FUZZ_CHECK(request.find("\r\n\r\n") == request.size() - 4);
  }

  ProxyAction a = negotiator->Start();
  FUZZ_CHECK(a.kind == ProxyAction::Kind::kRead && a.send == request);
  size_t at = 0;
  for (size_t next = 0; a.kind == ProxyAction::Kind::kRead && at < reply.size(); ++next) {
    FUZZ_CHECK(a.readMax > 0);
    size_t n = reads.empty() ? a.readMax : reads[next % reads.size()];
    n = std::min({n, a.readMax, reply.size() - at});
    a = negotiator->Feed(reply.substr(at, n));
    at += n;
  }

  const std::string_view read = reply.substr(0, at);
  const size_t blank = reply.find("\r\n\r\n");
  const size_t lineEnd = reply.find("\r\n");
  const size_t space = reply.find(' ');
  const bool accepted = reply.starts_with("HTTP/") && lineEnd != std::string_view::npos &&
                        space < lineEnd && reply[space + 1] == '2';
  if (a.kind == ProxyAction::Kind::kDone) {
    FUZZ_CHECK(accepted && blank != std::string_view::npos && at == blank + 4);
    FUZZ_CHECK(at < HttpConnectNegotiator::kMaxReply);
  } else if (a.kind == ProxyAction::Kind::kFail) {
    FUZZ_CHECK(!accepted || at >= HttpConnectNegotiator::kMaxReply);
  } else {
    FUZZ_CHECK(at == reply.size() && read.find("\r\n\r\n") == std::string_view::npos);
  }
  return 0;
}
