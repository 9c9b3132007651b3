/*
 * Runs the client side of a SOCKS5 handshake without doing any I/O. Start gives the greeting, and
 * each Feed adds bytes to reply_ until expected_ is reached, then judges the reply and moves step_
 * on: method, optional login, reply head, reply rest. Reads are sized to end with the handshake,
 * so tunnel data stays in the socket.
 */
#include "core/net/Socks5Negotiator.h"

#include <openssl/crypto.h>

#include <utility>

namespace mirelune {
namespace {

constexpr char kVersion = 0x05;
constexpr char kMethodNone = 0x00;
constexpr char kMethodLogin = 0x02;
constexpr char kCommandConnect = 0x01;
constexpr char kAddressIpv4 = 0x01;
constexpr char kAddressName = 0x03;
constexpr char kAddressIpv6 = 0x04;
constexpr char kLoginVersion = 0x01;

void Wipe(std::string& s) {
  // OPENSSL_cleanse is used because a plain memset before the memory is released may be optimised
  // away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

std::optional<Socks5Negotiator> Socks5Negotiator::Make(bool authenticate, std::string user,
                                                       std::string password, std::string targetHost,
                                                       uint32_t targetAddress,
                                                       uint16_t targetPort) {
  if (authenticate && (user.size() > kMaxField || password.size() > kMaxField)) return {};
  // With an address the host name is never sent, so its length does not matter.
  if (targetAddress == 0 && (targetHost.empty() || targetHost.size() > kMaxField)) return {};
  Socks5Negotiator n;
  n.authenticate_ = authenticate;
  if (authenticate) {
    n.user_ = std::move(user);
    n.password_ = std::move(password);
  }
  n.targetHost_ = std::move(targetHost);
  n.targetAddress_ = targetAddress;
  n.targetPort_ = targetPort;
  return n;
}

Socks5Negotiator::~Socks5Negotiator() { Wipe(password_); }

ProxyAction Socks5Negotiator::Start() {
  step_ = Step::kMethod;
  reply_.clear();
  // The brace form keeps the zero byte of kMethodNone, which a C string would end at. With a login
  // both methods are offered, and the proxy chooses.
  std::string greeting = authenticate_ ? std::string{kVersion, 0x02, kMethodLogin, kMethodNone}
                                       : std::string{kVersion, 0x01, kMethodNone};
  expected_ = 2;
  return ProxyAction::Read(2, std::move(greeting));
}

ProxyAction Socks5Negotiator::Want(size_t total) {
  expected_ = total;
  // Bytes already in reply_ count towards the total: Want(10) after a head of 5 reads 5 more.
  return ProxyAction::Read(total - reply_.size());
}

std::string Socks5Negotiator::ConnectRequest() const {
  std::string r{kVersion, kCommandConnect, 0x00};
  if (targetAddress_ != 0) {
    r += kAddressIpv4;
    // Already in network order: the bytes go out as they lie in memory.
    const auto* a = reinterpret_cast<const char*>(&targetAddress_);
    r.append(a, 4);
  } else {
    r += kAddressName;
    // Make has limited the name to 255 bytes, so its length fits this byte.
    r += static_cast<char>(targetHost_.size());
    r += targetHost_;
  }
  // The port goes out high byte first: 443 becomes 01 BB.
  r += static_cast<char>(targetPort_ >> 8);
  r += static_cast<char>(targetPort_ & 0xFF);
  return r;
}

ProxyAction Socks5Negotiator::Feed(std::string_view bytes) {
  reply_.append(bytes);
  if (reply_.size() < expected_) return ProxyAction::Read(expected_ - reply_.size());
  // Without the cast a name length above 127 could turn negative where char is signed.
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(reply_[i]); };
  switch (step_) {
    case Step::kMethod: {
      const unsigned char method = byte(1);
      if (byte(0) != kVersion) break;
      reply_.clear();
      // The proxy may choose this even when a login was offered; user name and password are then
      // not sent.
      if (method == kMethodNone) {
        step_ = Step::kReplyHead;
        expected_ = 5;
        return ProxyAction::Read(5, ConnectRequest());
      }
      if (method == kMethodLogin) {
        if (!authenticate_) {
          step_ = Step::kOver;
          return ProxyAction::Fail(kProxyAuthNoLogin);
        }
        std::string login{kLoginVersion};
        login += static_cast<char>(user_.size());
        login += user_;
        login += static_cast<char>(password_.size());
        login += password_;
        step_ = Step::kAuth;
        expected_ = 2;
        ProxyAction a = ProxyAction::Read(2, login);
        // The action holds its own copy, so wiping this one leaves the bytes to send intact.
        Wipe(login);
        return a;
      }
      step_ = Step::kOver;
      return ProxyAction::Fail(kProxyAuthTypeUnknown);
    }
    case Step::kAuth:
      if (byte(1) != 0) {
        step_ = Step::kOver;
        return ProxyAction::Fail(kProxyAuthFailed);
      }
      reply_.clear();
      step_ = Step::kReplyHead;
      // Five bytes reach the first address byte, which for a name is its length. The shortest
      // reply has 7 bytes, so this never reads too far.
      expected_ = 5;
      return ProxyAction::Read(5, ConnectRequest());
    case Step::kReplyHead: {
      if (byte(0) != kVersion || byte(1) != 0) break;
      const unsigned char type = byte(3);
      step_ = Step::kReplyRest;
      // The totals are 4 bytes of head, the address and 2 of port: 4 + 4 + 2 = 10 for IPv4, 4 + 16
      // + 2 = 22 for IPv6. A name adds its length byte, so 11 characters give 7 + 11 = 18.
      if (type == kAddressIpv4) return Want(10);
      if (type == kAddressName) return Want(7 + static_cast<size_t>(byte(4)));
      if (type == kAddressIpv6) return Want(22);
      break;
    }
    case Step::kReplyRest:
      // The bound address and port are read to empty the stream, but not used.
      step_ = Step::kOver;
      reply_.clear();
      return ProxyAction::Done();
    case Step::kOver:
      break;
  }
  // Reached by each break above: a wrong version, a refused request, an unknown address type, or a
  // Feed after the end.
  step_ = Step::kOver;
  return ProxyAction::Fail(kProxyRequestFailed);
}

}  // namespace mirelune
