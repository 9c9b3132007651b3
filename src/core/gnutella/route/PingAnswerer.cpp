#include "core/gnutella/route/PingAnswerer.h"

#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"

namespace mirelune {

std::string OwnPong(CGnuDoc& doc, const DescriptorView& ping) {
  const SharedFileIndex& share = doc.Share();
  // This servent always runs as an ordinary node, so it announces its real total. The TTL is the
  // ping's hop count counted here (as for hits): a pong for a neighbour's own ping arrives with
  // TTL 1, not as an expired descriptor.
  return BuildPong(ping.GetGuid(), static_cast<uint8_t>(ping.Hops() < 255 ? ping.Hops() + 1 : 255), static_cast<uint16_t>(doc.Nodes().ListeningPort()),
                   doc.Config().OwnAddress(), share.FileCount(), share.TotalKilobytes());
}

bool PingAnswerer::OnPing(CGnuNode& node, const DescriptorView& ping) {
  node.SendDescriptor(OwnPong(doc_, ping), 4);
  return true;
}

}  // namespace mirelune
