/*
 * Passes each accept notice, error code included, to the node manager.
 */
#include "core/gnutella/NodeListener.h"

#include "core/gnutella/NodeManager.h"

namespace mirelune {

void NodeListener::OnAccept(int error) { manager_.OnAccept(error); }

}  // namespace mirelune
