// The proxy an outgoing connection goes through, and the one mapping from the settings'
// ProxyCode (0 none, 1 SOCKS5, 2 SOCKS5 with login, 3 HTTP, 4 HTTP with login) to it.
#pragma once

#include <string>

#include "core/settings/Settings.h"

namespace mirelune {

class CAsyncSocketEx;
class CProxyLayer;

enum class ProxyKind { kNone = 0, kSocks5 = 1, kHttp = 2 };

struct ProxyConfig {
  ProxyKind kind = ProxyKind::kNone;
  std::string host;
  int port = 0;
  bool authenticate = false;
  std::string user;
  std::string password;

  // Codes outside 0..4 mean no proxy.
  static ProxyConfig FromProxyCode(const ProxyCode& code);
};

// What every owner does before Create when it opens a connection: nothing for no proxy,
// otherwise SetProxy on its layer and AddLayer. False only when AddLayer refuses (the socket
// already has a handle).
bool ApplyProxy(const ProxyCode& code, CProxyLayer& layer, CAsyncSocketEx& socket);

}  // namespace mirelune
