// What happens to received descriptors and to this servent's own routed traffic. The node
// connections call it; the routing of pings, pongs, pushes, queries and hits fills it in. The
// defaults do nothing and count nothing as useful.
#pragma once

#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/Guid.h"

namespace mirelune {

class CGnuNode;

class DescriptorRouter {
 public:
  virtual ~DescriptorRouter() = default;

  // A complete received descriptor of each kind; true when it was useful.
  virtual bool OnPing(CGnuNode&, const DescriptorView&) { return false; }
  virtual bool OnPong(CGnuNode&, const DescriptorView&) { return false; }
  virtual bool OnPush(CGnuNode&, const DescriptorView&) { return false; }
  virtual bool OnQuery(CGnuNode&, const DescriptorView&) { return false; }
  virtual bool OnQueryHit(CGnuNode&, const DescriptorView&) { return false; }

  // A GUID of this servent's own ping or query, sent without an origin connection.
  virtual void RememberOwnGuid(const Guid&) {}
  // The query routing table, due once on a connection that came up while this servent is a leaf.
  virtual void SendRoutingTable(CGnuNode&) {}
  // A connection is about to be destroyed: forget it as an origin.
  virtual void ForgetNode(const CGnuNode&) {}
};

}  // namespace mirelune
