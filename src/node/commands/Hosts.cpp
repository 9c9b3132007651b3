// The known hosts, the connect servers and the bootstrap caches (the options' Hosts page).
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostsCommands.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

Reply Hosts(Context& c, const Args& a) {
  auto lines = mirelune::HostsCommands::Run(*c.Doc(), a.All());
  if (!lines) return Reply::Error("unknown command " + a.name);
  return Reply().AddLines(*lines);
}

}  // namespace

std::vector<Command> HostsEntries() {
  return {
      {"hosts", "[add HOST:PORT | remove HOST[:PORT] | connect [HOST:PORT]]",
       "the known hosts; adds, removes or connects to one", Hosts},
      {"servers", "", "the connect servers: host, port", Hosts},
      {"bootstrap", "[default | none | ENTRY...]", "the web caches and UDP host caches", Hosts},
  };
}

}  // namespace mirelune::node
