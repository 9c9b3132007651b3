/*
 * Turns the numeric proxy code of the settings into a ProxyConfig and, when a proxy is wanted,
 * configures the layer before adding it to the socket.
 */
#include "core/net/ProxyConfig.h"

#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"

namespace mirelune {

ProxyConfig ProxyConfig::FromProxyCode(const ProxyCode& code) {
  ProxyConfig c;
  switch (code.code) {
    case 1:
    case 2:
      c.kind = ProxyKind::kSocks5;
      break;
    case 3:
    case 4:
      c.kind = ProxyKind::kHttp;
      break;
    // Code 0 ends here too, with host and port left at their defaults.
    default:
      return c;
  }
  c.host = code.host;
  c.port = code.port;
  c.authenticate = code.code == 2 || code.code == 4;
  // Login data left in the settings is not carried over for codes 1 and 3.
  if (c.authenticate) {
    c.user = code.user;
    c.password = code.password;
  }
  return c;
}

bool ApplyProxy(const ProxyCode& code, CProxyLayer& layer, CAsyncSocketEx& socket) {
  ProxyConfig c = ProxyConfig::FromProxyCode(code);
  if (c.kind == ProxyKind::kNone) return true;
  if (c.authenticate) {
    layer.SetProxy(c.kind, c.host, c.port, c.user, c.password);
  } else {
    layer.SetProxy(c.kind, c.host, c.port);
  }
  return socket.AddLayer(&layer);
}

}  // namespace mirelune
