// The SOCKS5 client driven with a proxy's reply bytes. Input: a flag byte (authenticate, target by
// address), user name, password and host name (a length byte and the bytes each), the target
// address and port, a count byte c and c read sizes, then the proxy's bytes. Each read is at most
// what the negotiator asked for. It must end as a small model of the exchange says, ask for every
// byte of each reply and never for a byte past the last one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/net/Socks5Negotiator.h"

namespace {

using namespace mirelune;

struct Outcome {
  ProxyAction::Kind kind = ProxyAction::Kind::kRead;  // kRead: the bytes ran out first
  int report = 0;
  size_t consumed = 0;  // bytes of the proxy's answer that belong to the exchange
};

// What a careful client makes of the proxy's bytes.
Outcome Model(std::string_view r, bool authenticate) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(r[i]); };
  auto fail = [](int report, size_t consumed) {
    return Outcome{ProxyAction::Kind::kFail, report, consumed};
  };
  if (r.size() < 2) return {};
  if (byte(0) != 5) return fail(kProxyRequestFailed, 2);
  size_t at = 2;
  if (byte(1) == 2) {
    if (!authenticate) return fail(kProxyAuthNoLogin, 2);
    if (r.size() < 4) return {};
    if (byte(3) != 0) return fail(kProxyAuthFailed, 4);
    at = 4;
  } else if (byte(1) != 0) {
    return fail(kProxyAuthTypeUnknown, 2);
  }
  if (r.size() < at + 5) return {};
  if (byte(at) != 5 || byte(at + 1) != 0) return fail(kProxyRequestFailed, at + 5);
  size_t total = 0;
  switch (byte(at + 3)) {
    case 1:
      total = 10;
      break;
    case 3:
      total = 7 + byte(at + 4);
      break;
    case 4:
      total = 22;
      break;
    default:
      return fail(kProxyRequestFailed, at + 5);
  }
  if (r.size() < at + total) return {};
  return {ProxyAction::Kind::kDone, 0, at + total};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBytes in(data, size);
  const uint8_t flags = in.U8();
  const bool authenticate = (flags & 1) != 0;
  const std::string user(in.Piece());
  const std::string password(in.Piece());
  const std::string host(in.Piece());
  const uint32_t address = (flags & 2) != 0 ? in.U32() : 0;
  const uint16_t port = in.U16();
  std::vector<size_t> reads(in.U8() % 16);
  for (size_t& r : reads) r = in.U8() + 1;
  const std::string_view reply = in.Rest();

  auto negotiator = Socks5Negotiator::Make(authenticate, user, password, host, address, port);
  if (!negotiator) {
    FUZZ_CHECK(address == 0 && host.empty());
    return 0;
  }
  ProxyAction a = negotiator->Start();
  FUZZ_CHECK(a.kind == ProxyAction::Kind::kRead && a.send.size() == (authenticate ? 4u : 3u));
  size_t at = 0;
  for (size_t next = 0; a.kind == ProxyAction::Kind::kRead; ++next) {
    FUZZ_CHECK(a.readMax > 0);
    if (!a.send.empty() && a.send[0] == 5 && a.send.size() > 4) {
      // The connect request: version, command, reserved, the target and its port.
      FUZZ_CHECK(a.send[1] == 1 && a.send[2] == 0);
      FUZZ_CHECK(a.send.size() == (address != 0 ? 10 : 7 + host.size()));
      FUZZ_CHECK(static_cast<uint8_t>(a.send[a.send.size() - 2]) == (port >> 8) &&
                 static_cast<uint8_t>(a.send.back()) == (port & 0xFF));
    } else if (!a.send.empty() && a.send[0] == 1) {
      FUZZ_CHECK(authenticate && a.send == std::string(1, '\1') + char(user.size()) + user +
                                               char(password.size()) + password);
    }
    if (at == reply.size()) break;
    size_t n = reads.empty() ? a.readMax : reads[next % reads.size()];
    n = std::min({n, a.readMax, reply.size() - at});
    a = negotiator->Feed(reply.substr(at, n));
    at += n;
  }
  const Outcome expected = Model(reply, authenticate);
  FUZZ_CHECK(a.kind == expected.kind);
  if (a.kind == ProxyAction::Kind::kFail) FUZZ_CHECK(a.report == expected.report);
  if (a.kind != ProxyAction::Kind::kRead) FUZZ_CHECK(at == expected.consumed);
  return 0;
}
