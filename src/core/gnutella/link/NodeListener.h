// The listening socket of the Gnutella port: every accept notification goes to the node manager.
#pragma once

#include "core/net/CAsyncSocket.h"

namespace mirelune {

class NodeManager;

class NodeListener : public CAsyncSocket {
 public:
  NodeListener(EventLoop& loop, NodeManager& manager) : CAsyncSocket(loop), manager_(manager) {}
  void OnAccept(int error) override;

 private:
  NodeManager& manager_;
};

}  // namespace mirelune
