/*
 * Moves the remote control's options between the page's texts and the settings. Applying checks
 * the texts first, stores them, then asks a running session to follow, and puts the earlier values
 * back if it cannot. The stored password does not travel to the page, so the rules that need a
 * password ask PasswordOf, which must see the settings before they are overwritten.
 */
#include "core/session/RpcOptionsApply.h"

#include <arpa/inet.h>

#include "core/gnutella/wire/GnuText.h"
#include "core/rpc/RpcHttp.h"
#include "core/session/EngineSession.h"
#include "core/settings/OptionRules.h"
#include "core/settings/Settings.h"

namespace mirelune {
namespace {

struct RpcFields {
  int32_t enabled, port;
  std::string bind, username, password, whitelist;
};

RpcFields Take(const Settings& s) {
  // The braces fill RpcFields by position, so this list has to follow the order of its members;
  // two swapped strings would still compile.
  return {s.rpc_enabled, s.rpc_port, s.rpc_bind, s.rpc_username, s.rpc_password, s.rpc_whitelist};
}

void Put(Settings& s, const RpcFields& f) {
  s.rpc_enabled = f.enabled;
  s.rpc_port = f.port;
  s.rpc_bind = f.bind;
  s.rpc_username = f.username;
  s.rpc_password = f.password;
  s.rpc_whitelist = f.whitelist;
}

// The password the page leads to: the typed one, else the stored one; none without a user.
std::string PasswordOf(const RpcPageValues& page, const Settings& s) {
  if (page.username.empty()) return {};
  return page.password.empty() ? s.rpc_password : page.password;
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace

RpcPageValues RpcPageFromSettings(const Settings& s) {
  RpcPageValues page;
  page.enabled = s.rpc_enabled != 0;
  page.port = std::to_string(s.rpc_port);
  page.bind = s.rpc_bind;
  page.username = s.rpc_username;
  page.whitelist = s.rpc_whitelist;
  return page;
}

std::string CheckRpcPage(const RpcPageValues& page, const Settings& s, int* field) {
  const auto refuse = [field](int at, std::string message) {
    if (field != nullptr) *field = at;
    return message;
  };
  if (!ParsePortField(page.port))
    return refuse(0, "The remote control's port must be a number from 1 to 65535");
  if (page.bind != "0.0.0.0" && !ParseDottedAddress(page.bind)) {
    return refuse(1,
                  "The remote control's listen address must be a dotted IPv4 address such as "
                  "127.0.0.1 (0.0.0.0: every interface), not \"" +
                      page.bind + "\"");
  }
  if (page.username.find(':') != std::string::npos)
    return refuse(2, "The remote control's user name must not hold a colon");
  // A blank typed password passes here when one is stored, because PasswordOf falls back to it.
  if (!page.username.empty() && PasswordOf(page, s).empty())
    return refuse(3, "The remote control's user name needs a password");
  if (!rpc::WhitelistValid(page.whitelist)) {
    return refuse(4,
                  "The remote control's allowed addresses must be dotted addresses separated "
                  "by commas, each part a number or *, such as 127.0.0.1,192.168.1.*");
  }
  return refuse(-1, {});
}

bool RpcOpenToOthers(const RpcPageValues& page, const Settings& s) {
  return !IsLoopbackAddress(page.bind) && PasswordOf(page, s).empty();
}

std::string ApplyRpcPage(Settings& s, EngineSession* session, const RpcPageValues& page) {
  if (std::string message = CheckRpcPage(page, s); !message.empty()) return message;
  const RpcFields before = Take(s);
  // The argument is complete before Put changes s, so PasswordOf still reads the old stored
  // password. The port can be dereferenced because CheckRpcPage has already parsed the same text.
  Put(s, {page.enabled ? 1 : 0, *ParsePortField(page.port), page.bind, page.username,
          PasswordOf(page, s), page.whitelist});
  if (session == nullptr || !session->Started()) return {};
  std::string error;
  if (session->ApplyRpc(error)) return {};
  // All six go back together, so the settings again describe the server that ApplyRpc left
  // running.
  Put(s, before);
  return "The remote control cannot listen: " + error;
}

}  // namespace mirelune
