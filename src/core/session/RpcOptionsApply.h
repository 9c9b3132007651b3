// What applying the "Remote control" options page does: the remote control's switch, port,
// listen address, login and whitelist, checked, put into the settings and handed to the
// session, which starts, restarts or stops the server at once.
#pragma once

#include <string>

namespace mirelune {

class EngineSession;
struct Settings;

// The page's fields as texts. An empty password keeps the stored one (the page never shows it);
// an empty user name asks for no login and forgets the password.
struct RpcPageValues {
  bool enabled = false;
  std::string port, bind, username, password, whitelist;
};

// The settings as the page shows them: every field but the password.
RpcPageValues RpcPageFromSettings(const Settings& s);

// Empty when the page may be applied; otherwise why not, and *field the refused field (0 port,
// 1 listen address, 2 user name, 3 password, 4 whitelist): the port 1-65535, the address dotted
// IPv4 ("0.0.0.0": every interface), a user name without ':' with a password (typed or
// stored), the whitelist a list of dotted addresses whose parts may be '*'.
std::string CheckRpcPage(const RpcPageValues& page, const Settings& s, int* field = nullptr);

// Whether other computers could reach the server without logging in (the page warns).
bool RpcOpenToOthers(const RpcPageValues& page, const Settings& s);

// Refused (the message is returned, nothing changes) when CheckRpcPage refuses. Otherwise the
// values go into the settings and, when `session` runs, the server follows them; when it cannot
// (the port is taken, the address is not this computer's) its error is returned and the
// settings keep what the running server was started with. Without a session the values wait
// for the next start.
std::string ApplyRpcPage(Settings& s, EngineSession* session, const RpcPageValues& page);

}  // namespace mirelune
