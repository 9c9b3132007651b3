/*
 * Forwards accept notifications, error code included, to the node manager.
 */
#include "core/gnutella/link/NodeListener.h"

#include "core/gnutella/link/NodeManager.h"

namespace mirelune {

void NodeListener::OnAccept(int error) { manager_.OnAccept(error); }

}  // namespace mirelune
