// The routing of received descriptors and of this servent's own traffic: pings are answered and
// forwarded, pongs feed the host cache and the horizon, pushes for this servent go to the upload
// side, queries go to the share index, query hits go to the search registered for their GUID and to
// the downloads. Keeps the local and routing GUID tables and sends the query routing table while a
// leaf. Handlers run on the window thread; the share worker sends hits through it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/gnutella/route/DescriptorRouter.h"
#include "core/gnutella/route/GuidTable.h"
#include "core/gnutella/route/ReceivedQueryHit.h"
#include "core/gnutella/route/SearchRoutes.h"
#include "core/gnutella/share/ShareResponder.h"
#include "core/gnutella/wire/DescriptorBuilder.h"

namespace mirelune {

class CGnuDoc;

class GnutellaRouter : public DescriptorRouter, public ShareResponder {
 public:
  // A push naming this servent: connect back to address:port and offer the file.
  using PushHandler = std::function<void(uint32_t address, uint16_t port, uint32_t fileIndex)>;

  explicit GnutellaRouter(CGnuDoc& doc);

  bool OnPing(CGnuNode& node, const DescriptorView& ping) override;
  bool OnPong(CGnuNode& node, const DescriptorView& pong) override;
  bool OnPush(CGnuNode& node, const DescriptorView& push) override;
  bool OnQuery(CGnuNode& node, const DescriptorView& query) override;
  bool OnQueryHit(CGnuNode& node, const DescriptorView& hit) override;
  void RememberOwnGuid(const Guid& guid) override { local_.Add(guid, 0); }
  void SendRoutingTable(CGnuNode& node) override;

  bool SendQueryHit(const QueryJob& job, std::string_view resultSet, int count) override;
  void ForwardQuery(const QueryJob& job, const std::vector<uint64_t>& leaves) override;
  void RoutingTableChanged() override;
  void PartialFolderChanged() override;

  // This servent's push for a file of the servent `serventId` whose hit came on connection
  // `node` with `hops` (after the rule). False when nothing was sent.
  bool SendOwnPush(uint64_t node, const Guid& serventId, uint32_t fileIndex, uint8_t hops);

  // On the window thread: what query hits say about this servent (address, port, speed, flags).
  void RefreshOrigin();

  void SetPushHandler(PushHandler handler) { pushHandler_ = std::move(handler); }
  // Downloads waiting for hits of their re-search GUID (called after the searches).
  void SetDownloadHitHandler(QueryHitHandler handler) { downloadHitHandler_ = std::move(handler); }

  // The searches by the GUIDs of their queries (under the controller's search lock).
  SearchRoutes& SearchRoutesTable() { return searches_; }
  GuidTable& LocalTable() { return local_; }
  GuidTable& PushTable() { return routing_; }

 private:
  QueryHitOrigin Origin();

  CGnuDoc& doc_;
  GuidTable local_;    // own descriptors and the ones answered
  GuidTable routing_;  // pushes for other servents
  SearchRoutes searches_;
  std::mutex originLock_;
  QueryHitOrigin origin_;
  PushHandler pushHandler_;
  QueryHitHandler downloadHitHandler_;
};

}  // namespace mirelune
