/*
 * Decides what becomes of each received descriptor and sends this servent's own hits, pushes and
 * routing table. Two GUID tables steer it: local_ maps a GUID to the serial of a connection, or to
 * 0 for none, and routing_ remembers pushes meant for other servents. Queries are queued on the
 * share index and answered through SendQueryHit; hits go to a running search and to the download
 * handler. Later sends name a connection by serial, so one that has closed makes the send fail
 * instead of leaving a dangling reference.
 */
#include "core/gnutella/route/GnutellaRouter.h"

#include <ctime>
#include <optional>

#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/wire/DescriptorReader.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/PingAnswerer.h"
#include "core/gnutella/route/RouteTableMessages.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/route/TtlRule.h"
#include "core/search/GnuSearch.h"
#include "core/search/QueryHitConversion.h"

namespace mirelune {

GnutellaRouter::GnutellaRouter(CGnuDoc& doc) : doc_(doc) { RefreshOrigin(); }

bool GnutellaRouter::OnPing(CGnuNode& node, const DescriptorView& ping) {
  // The sender's serial is stored as origin, so a pong coming back under this GUID fails the
  // origin test in OnPong and is not taken for an answer to this servent's own ping.
  local_.Add(ping.GetGuid(), node.Serial());
  node.SendDescriptor(OwnPong(doc_, ping), 4);
  // A ping whose TTL runs out here is not passed on (the rule would give TTL 0); a leaf passes
  // nothing between its ultrapeers.
  if (!doc_.Nodes().LeafState() && ping.Hops() < 7 && ping.Ttl() > 0 &&
      ApplyTtlRule(ping.Ttl(), ping.Hops()).ttl > 0) {
    // A copy, because the rule rewrites TTL and hops in place while ping is only a view of the
    // received bytes; the one rewritten copy serves every receiver.
    std::string forward(ping.Bytes());
    ApplyTtlRule(forward);
    NodeManager& nodes = doc_.Nodes();
    for (size_t i = 0; i < nodes.Nodes().size(); ++i) {
      CGnuNode& other = *nodes.Nodes()[i];
      if (&other == &node || other.GetState() != CGnuNode::State::kConnected || other.PongCaching())
        continue;
      other.SendDescriptor(forward, 5);
    }
  }
  return true;
}

bool GnutellaRouter::OnPong(CGnuNode& node, const DescriptorView& pong) {
  const std::optional<PongPayload> p = ReadPong(pong.Payload(), pong.PayloadLength());
  if (!p) return false;
  const TtlHops rule = ApplyTtlRule(pong.Ttl(), pong.Hops());
  const bool ultrapeer = IsUltrapeerKilobytes(p->kilobytes) || p->ultrapeerSlots;
  // Judged on the hops after the rule: hosts one or two hops away skip the cache here and may
  // enter this node's horizon below.
  if (rule.hops > 2)
    doc_.Hosts().AddHost(DottedAddress(p->address), p->port, std::time(nullptr), ultrapeer);
  const std::optional<GuidTable::Entry> mine = local_.Find(pong.GetGuid());
  // Only pongs whose GUID has origin 0 count toward the figures below. NodeManager hands out
  // serials from 1, so 0 cannot be a connection.
  if (!mine || mine->origin != 0) return false;
  if (rule.hops == 1) node.SetPeerFiles(p->files);
  if (rule.hops == 1 || rule.hops == 2)
    node.RecordHorizon(rule.hops, p->address, p->port, p->files, p->kilobytes);
  node.Pongs().Count(rule.hops, p->kilobytes);
  return true;
}

bool GnutellaRouter::OnPush(CGnuNode& node, const DescriptorView& push) {
  const std::optional<PushPayload> p = ReadPush(push.Payload(), push.PayloadLength());
  if (!p) return false;
  doc_.Hosts().AddHost(DottedAddress(p->address), p->port, std::time(nullptr), false);
  const Guid guid = push.GetGuid();
  if (local_.Find(guid)) return false;  // one of this servent's own
  // A push for this servent: a blocked address is refused before the handler runs, and with no
  // handler set the push still counts as useful.
  if (p->serventId == doc_.Config().clientId) {
    if (doc_.IsHostBlocked(p->address)) return false;
    if (pushHandler_) pushHandler_(p->address, p->port, p->fileIndex);
    return true;
  }
  if (routing_.Find(guid)) return false;  // a repeat
  routing_.Add(guid, node.Serial());
  return false;  // pushes for other servents are not passed on
}

bool GnutellaRouter::OnQuery(CGnuNode& node, const DescriptorView& query) {
  std::optional<QueryPayload> q = ReadQuery(query.Payload(), query.PayloadLength());
  if (!q) return false;
  const TtlHops rule = ApplyTtlRule(query.Ttl(), query.Hops());
  const Guid guid = query.GetGuid();
  // A lookup only: the GUID is not stored here but by SendQueryHit, once there is an answer to
  // send.
  if (local_.Find(guid) || routing_.Find(guid)) return false;
  // A longer text is not queued for searching, yet the query still counts as useful.
  if (q->text.size() <= kMaxQueryText) {
    QueryJob job;
    job.text = std::move(q->text);
    job.extensions = std::move(q->extensions);
    job.source = node.Serial();
    job.guid = guid;
    job.hops = rule.hops;
    job.flags = q->flags;
    job.wantsGgepHashes = q->WantsGgepHashes();
    job.ggepSha1 = q->GgepSha1();
    doc_.Share().QueueQuery(std::move(job));
  }
  return true;
}

bool GnutellaRouter::OnQueryHit(CGnuNode& node, const DescriptorView& hit) {
  Trace("Receive QueryHit");
  std::optional<QueryHitPayload> p = ReadQueryHit(hit.Payload(), hit.PayloadLength());
  if (!p) return false;
  doc_.Hosts().AddHost(DottedAddress(p->address), p->port, std::time(nullptr), false);
  const TtlHops rule = ApplyTtlRule(hit.Ttl(), hit.Hops());
  ReceivedQueryHit received;
  received.guid = hit.GetGuid();
  received.ttl = rule.ttl;
  received.hops = rule.hops;
  received.node = node.Serial();
  received.nodeHost = node.Host();
  received.payload = std::move(*p);
  {
    // Read only when a running search waits for it; a closed search's hits are dropped here.
    std::lock_guard<std::mutex> lock(doc_.SearchLock());
    const std::shared_ptr<GnuSearch> search = searches_.Find(received.guid);
    if (search != nullptr && !search->Stopped() && search->OwnsGuid(received.guid))
      search->ReceiveHit(ToQueryHitRecord(received.payload),
                         HitContext{received.node, received.hops});
  }
  // Runs after SearchLock is released, and for every hit that parsed, even one no search was
  // waiting for.
  if (downloadHitHandler_) downloadHitHandler_(received);
  return true;
}

void GnutellaRouter::SendRoutingTable(CGnuNode& node) {
  Trace("Send PatchTable");
  for (const std::string& message : BuildRouteTableMessages(doc_.Share().RoutingTable()))
    node.SendDescriptor(message, 3);
}

void GnutellaRouter::RefreshOrigin() {
  QueryHitOrigin o;
  o.port = static_cast<uint16_t>(doc_.Nodes().ListeningPort());
  o.address = doc_.Config().OwnAddress();
  o.speed =
      doc_.HighestUploadSpeed() != 0 ? doc_.HighestUploadSpeed() : doc_.Config().highestSpeedSeen;
  o.firewalled = doc_.Firewalled();
  o.haveUploaded = doc_.HaveUploaded();
  o.busy = doc_.UploadsBusy();
  o.measuredSpeed = doc_.HighestUploadSpeed() != 0;
  o.serventId = doc_.Config().clientId;
  // The values are gathered before locking, so the lock covers just the copy and Origin cannot
  // return a half-filled record.
  std::lock_guard<std::mutex> lock(originLock_);
  origin_ = o;
}

QueryHitOrigin GnutellaRouter::Origin() {
  std::lock_guard<std::mutex> lock(originLock_);
  return origin_;
}

// Count must fit in a byte, as the cast would turn 256 into 0. False means the connection that
// asked is no longer there.
bool GnutellaRouter::SendQueryHit(const QueryJob& job, std::string_view resultSet, int count) {
  const std::string hit =
      BuildQueryHit(job.guid, job.hops, Origin(), resultSet, static_cast<uint8_t>(count));
  // Recorded first, so that the same query arriving on another connection meanwhile is dropped.
  local_.Add(job.guid, job.source);
  return doc_.Nodes().SendToSerial(job.source, hit, 2);
}

void GnutellaRouter::ForwardQuery(const QueryJob& job, const std::vector<uint64_t>& leaves) {
  const std::string query = BuildQuery(job.guid, job.hops, job.text, job.extensions, job.flags);
  for (const uint64_t leaf : leaves) {
    // The source already has the query. A leaf that left meanwhile makes SendToSerial return
    // false, which is ignored so that the others are still served.
    if (leaf != job.source) doc_.Nodes().SendToSerial(leaf, query, 3);
  }
}

void GnutellaRouter::RoutingTableChanged() { doc_.Nodes().MarkRoutingTablesDue(); }

void GnutellaRouter::PartialFolderChanged() { doc_.SetPartialFolderChanged(true); }

bool GnutellaRouter::SendOwnPush(uint64_t node, const Guid& serventId, uint32_t fileIndex,
                                 uint8_t hops) {
  Guid guid;
  if (!NewGuid(&guid)) return false;
  const std::string push = BuildPush(guid, hops, serventId, fileIndex, doc_.Config().OwnAddress(),
                                     static_cast<uint16_t>(doc_.Nodes().ListeningPort()));
  // Recorded before sending, so that the push, should it come back, is found in local_ and dropped
  // by OnPush.
  local_.Add(guid, node);
  return doc_.Nodes().SendToSerial(node, push, 1);
}

}  // namespace mirelune
