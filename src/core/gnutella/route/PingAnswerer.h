// The router a node manager starts with: it answers every ping with a pong on the same
// connection (so a keep-alive ping gets its answer) and otherwise does nothing. The full routing
// of pings, pongs, pushes, queries and hits replaces it.
#pragma once

#include "core/gnutella/route/DescriptorRouter.h"

namespace mirelune {

class CGnuDoc;

class PingAnswerer : public DescriptorRouter {
 public:
  explicit PingAnswerer(CGnuDoc& doc) : doc_(doc) {}
  bool OnPing(CGnuNode& node, const DescriptorView& ping) override;

 private:
  CGnuDoc& doc_;
};

// The pong this servent answers a ping with: the ping's GUID, TTL = its hop count as received,
// this servent's listening port and address, and what it shares.
std::string OwnPong(CGnuDoc& doc, const DescriptorView& ping);

}  // namespace mirelune
