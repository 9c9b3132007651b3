/*
 * Tries a torrent's tracker URLs in tier order and remembers which one served an announce.
 * Announce gives Walk a fetch function that picks HTTP or UDP by the URL's scheme, and Walk judges
 * from each reply whether to go on. ScrapeUdp makes its own pass over the same order and leaves it
 * unchanged. The mutex guards the URL order and the UdpTracker list but is not held while a
 * tracker is asked, so announces and scrapes can overlap.
 */
#include "core/bittorrent/tracker/TrackerTiers.h"

#include <algorithm>

#include "core/bittorrent/tracker/CBTAccessTracker.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/common/Worker.h"

namespace mirelune {

TrackerTiers::TrackerTiers(std::vector<std::vector<std::string>> tiers,
                           std::optional<uint32_t> seed, UdpTrackerTimeouts udpTimeouts)
    : udpTimeouts_(udpTimeouts), key_(RandomU32()) {
  std::mt19937 rng(seed.value_or(RandomU32()));
  for (auto& tier : tiers) {
    std::erase_if(tier, [](const std::string& url) { return url.empty(); });
    // A tier left without URLs is not stored, so Empty also holds for a list made only of empty
    // strings.
    if (tier.empty()) continue;
    std::shuffle(tier.begin(), tier.end(), rng);
    tiers_.push_back(std::move(tier));
  }
}

std::vector<std::vector<std::string>> TrackerTiers::Tiers() const {
  std::lock_guard<std::mutex> lock(m_);
  return tiers_;
}

bool TrackerTiers::Empty() const {
  std::lock_guard<std::mutex> lock(m_);
  return tiers_.empty();
}

std::optional<TrackerReply> TrackerTiers::Walk(const Fetch& fetch) {
  // A snapshot: the order may change under a concurrent walk, which only moves URLs forward.
  std::vector<std::vector<std::string>> order = Tiers();
  std::optional<TrackerReply> refusal;
  for (const auto& tier : order) {
    for (const std::string& url : tier) {
      std::optional<TrackerReply> reply = fetch(url);
      if (!reply) continue;
      if (!reply->failureReason.empty()) {
        // Only the first refusal is kept, and a later tracker that serves the announce takes
        // precedence over it.
        if (!refusal) refusal = std::move(reply);
        continue;
      }
      std::lock_guard<std::mutex> lock(m_);
      // The URL is looked up again in the live list, as another walk may have reordered it. The
      // rotation keeps the rest in order: a, b, c with c answering becomes c, a, b. A URL listed
      // in several tiers moves in each.
      for (auto& current : tiers_) {
        auto it = std::find(current.begin(), current.end(), url);
        if (it != current.end()) std::rotate(current.begin(), it, it + 1);
      }
      return reply;
    }
  }
  // No tracker served us; a refusal still counts for its interval, as a lone tracker's did.
  return refusal;
}

std::shared_ptr<UdpTracker> TrackerTiers::UdpFor(const std::string& url) {
  // One object per URL lets later requests reuse its connection id. The lock covers the lookup
  // only, not the exchange that follows.
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& u : udp_) {
    if (u->Url() == url) return u;
  }
  udp_.push_back(std::make_shared<UdpTracker>(url, udpTimeouts_));
  return udp_.back();
}

std::optional<TrackerReply> TrackerTiers::Announce(const AnnounceRequest& request,
                                                   const ProxyConfig& proxy, Worker& self) {
  const bool quick = request.event == AnnounceEvent::kStopped;
  return Walk([&](const std::string& url) -> std::optional<TrackerReply> {
    // After a stop the walk still visits the remaining URLs, but each returns here without being
    // contacted.
    if (self.StopRequested()) return std::nullopt;
    if (url.starts_with("http://") || url.starts_with("https://")) {
      AnnounceRequest r = request;
      r.announceUrl = url;
      std::string full = TrackerClient::BuildAnnounceUrl(r);
      Trace("%s", full.c_str());
      return CBTAccessTracker::FetchHttp(full, proxy, self, quick);
    }
    if (url.starts_with("udp://")) {
      // UDP cannot go through the HTTP or SOCKS proxy the connections use: with a proxy set,
      // a UDP tracker would reveal our address past it, so it is left out.
      if (proxy.kind != ProxyKind::kNone) {
        Trace("udp tracker %s skipped: a proxy is set", url.c_str());
        return std::nullopt;
      }
      // Left empty, it makes the UdpTracker use the time-outs it was built with.
      std::optional<UdpTrackerTimeouts> timeouts;
      if (quick) {
        timeouts = udpTimeouts_;
        // The cap only shortens: a base of 15000 ms becomes 2000, one of 500 stays.
        timeouts->base = std::min(timeouts->base, std::chrono::milliseconds(2000));
        timeouts->maxRetries = 0;
      }
      UdpAnnounceResult result =
          UdpFor(url)->Announce(request, key_, [&self] { return self.StopRequested(); }, timeouts);
      if (!result.ok) {
        Trace("udp tracker %s: %s", url.c_str(), result.error.c_str());
        return std::nullopt;
      }
      return std::move(result.reply);
    }
    Trace("tracker %s: unknown scheme", url.c_str());
    return std::nullopt;
  });
}

std::optional<udp_tracker::ScrapeCounts> TrackerTiers::ScrapeUdp(const Sha1Digest& infoHash,
                                                                const ProxyConfig& proxy,
                                                                Worker& self) {
  if (proxy.kind != ProxyKind::kNone) return std::nullopt;
  UdpTrackerTimeouts timeouts = udpTimeouts_;
  // Settings that allow no retransmission at all are kept.
  timeouts.maxRetries = std::min(timeouts.maxRetries, 1);
  for (const auto& tier : Tiers()) {
    for (const std::string& url : tier) {
      if (self.StopRequested()) return std::nullopt;
      if (!url.starts_with("udp://")) continue;
      UdpScrapeResult result =
          UdpFor(url)->Scrape(infoHash, [&self] { return self.StopRequested(); }, timeouts);
      if (result.ok) return result.counts;
      Trace("udp tracker %s scrape: %s", url.c_str(), result.error.c_str());
    }
  }
  return std::nullopt;
}

}  // namespace mirelune
