/*
 * Answers a browser request by closing the connection that carried it.
 */
#include "core/gnutella/IncomingHandoff.h"

#include "core/gnutella/IncomingConnection.h"

namespace mirelune {

void IncomingHandoff::OnBrowserRequest(IncomingConnection& connection) { connection.Close(); }

}  // namespace mirelune
