#include "core/gnutella/link/IncomingHandoff.h"

#include "core/gnutella/link/IncomingConnection.h"

namespace mirelune {

void IncomingHandoff::OnBrowserRequest(IncomingConnection& connection) { connection.Close(); }

}  // namespace mirelune
