// The remote control switched on and off while the node runs.
#include "core/app/AppCore.h"
#include "core/rpc/RpcServer.h"
#include "core/session/EngineSession.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// "rpc": the remote control's state; "rpc on" / "rpc off" switch it for this run (the settings'
// port, address and login, or the --rpc-port and --rpc-bind of the start).
Reply Rpc(Context& c, const Args& a) {
  if (c.session == nullptr) return Reply::Error("no engine session");
  const bool on = a.words.size() == 1 && a.words[0] == "on";
  const bool off = a.words.size() == 1 && a.words[0] == "off";
  if (!a.words.empty() && !on && !off) return Reply::Usage();
  std::string error;
  if ((on || off) && !c.session->SwitchRpc(on, error))
    return Reply::Error("remote control: " + error);
  const rpc::RpcServer* server = c.session->Rpc();
  if (server == nullptr || !server->Running()) return Reply().Add({"rpc", "off"});
  return Reply().Add({"rpc", "running", c.session->RpcAddress(), std::to_string(server->Port()),
                      c.core.settings.rpc_username.empty() ? "no login" : "login"});
}

}  // namespace

std::vector<Command> RpcEntries() {
  return {
      {"rpc", "[on | off]",
       "the remote control's state; on or off switches it for this run (the settings' port, "
       "address and login)",
       Rpc},
  };
}

}  // namespace mirelune::node
