/*
 * Runs one UDP scrape on a worker thread and keeps the figures for the owner to poll. The thread
 * waits for the trackers without holding the mutex and locks it only to store the result, so
 * Counts is not held up by the network.
 */
#include "core/bittorrent/tracker/TrackerScrape.h"

#include <exception>

#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/common/Trace.h"

namespace mirelune {

TrackerScrape::TrackerScrape(std::shared_ptr<TrackerTiers> tiers, const Sha1Digest& infoHash,
                             ProxyConfig proxy)
    : tiers_(std::move(tiers)),
      infoHash_(infoHash),
      proxy_(std::move(proxy)),
      worker_("bt-scrape", [this](Worker& self) {
        try {
          std::optional<udp_tracker::ScrapeCounts> counts =
              tiers_ ? tiers_->ScrapeUdp(infoHash_, proxy_, self) : std::nullopt;
          std::lock_guard<std::mutex> lock(m_);
          counts_ = counts;
        } catch (const std::exception& e) {
          Trace("scrape: %s", e.what());
        }
      }) {}

TrackerScrape::~TrackerScrape() {
  // The thread uses this object, so it must end first.
  worker_.RequestStop();
  worker_.Join();
}

std::optional<udp_tracker::ScrapeCounts> TrackerScrape::Counts() const {
  std::lock_guard<std::mutex> lock(m_);
  return counts_;
}

}  // namespace mirelune
