/*
 * Serves a browser's request by passing the connection straight on to the status page sender.
 */
#include "core/gnutella/link/IncomingHandoff.h"

#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/NodeStatusPage.h"

namespace mirelune {

void IncomingHandoff::OnBrowserRequest(IncomingConnection& connection) {
  SendNodeStatusPage(connection);
}

}  // namespace mirelune
