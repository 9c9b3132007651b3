// A torrent's trackers: tiers of announce URLs tried in order. Each tier is shuffled once when
// the list is made; within a tier the URLs are tried in turn and one that answers moves to the
// front, so the next announce goes to it first. http(s):// URLs are fetched over HTTP, udp://
// URLs by a UdpTracker kept per URL (it holds the connection id). Announces run on tracker
// request threads; the order is guarded by a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/bittorrent/tracker/UdpTracker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

struct AnnounceRequest;
class Worker;

class TrackerTiers {
 public:
  // What one URL gives for an announce: a reply, or nullopt when it did not answer.
  using Fetch = std::function<std::optional<TrackerReply>(const std::string& url)>;

  // Empty tiers and empty URLs are dropped. seed picks the shuffle (tests); by default random.
  explicit TrackerTiers(std::vector<std::vector<std::string>> tiers,
                        std::optional<uint32_t> seed = std::nullopt,
                        UdpTrackerTimeouts udpTimeouts = {});

  // The current order, tier by tier.
  std::vector<std::vector<std::string>> Tiers() const;
  bool Empty() const;

  // Walks the tiers in order and the URLs of each in order until fetch gives a reply without a
  // failure reason; that URL moves to the front of its tier. When none does, the first reply
  // with a failure reason (nothing moves), or nullopt when none answered at all.
  std::optional<TrackerReply> Walk(const Fetch& fetch);

  // One announce on a request thread: Walk with an HTTP or UDP fetch per URL. A "stopped"
  // announce uses short time-outs and no UDP retransmissions.
  std::optional<TrackerReply> Announce(const AnnounceRequest& request, const ProxyConfig& proxy,
                                       Worker& self);
  // The figures of the first udp:// tracker, in tier order, that answers a scrape; nullopt when
  // none does (or a proxy is set: UDP would go around it). Few retransmissions: only figures.
  std::optional<udp_tracker::ScrapeCounts> ScrapeUdp(const Sha1Digest& infoHash,
                                                     const ProxyConfig& proxy, Worker& self);

 private:
  std::shared_ptr<UdpTracker> UdpFor(const std::string& url);

  mutable std::mutex m_;
  std::vector<std::vector<std::string>> tiers_;
  std::vector<std::shared_ptr<UdpTracker>> udp_;
  UdpTrackerTimeouts udpTimeouts_;
  uint32_t key_;  // sent with UDP announces so the tracker knows us across address changes
};

}  // namespace mirelune
