// One scrape of a torrent's UDP trackers on a thread of its own: the seeders, completed
// downloads and leechers the first tracker that answers knows of. Lives for one scrape.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/bittorrent/tracker/UdpTracker.h"
#include "core/common/Sha1.h"
#include "core/common/Worker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class TrackerTiers;

class TrackerScrape {
 public:
  TrackerScrape(std::shared_ptr<TrackerTiers> tiers, const Sha1Digest& infoHash,
                ProxyConfig proxy);
  // Asks the thread to stop and waits for it (it polls the stop at least every 100 ms).
  ~TrackerScrape();
  TrackerScrape(const TrackerScrape&) = delete;
  TrackerScrape& operator=(const TrackerScrape&) = delete;

  void Start() { worker_.Start(); }
  bool Busy() const { return worker_.Running(); }
  // The figures, once a tracker answered.
  std::optional<udp_tracker::ScrapeCounts> Counts() const;

 private:
  std::shared_ptr<TrackerTiers> tiers_;
  Sha1Digest infoHash_;
  ProxyConfig proxy_;
  mutable std::mutex m_;
  std::optional<udp_tracker::ScrapeCounts> counts_;
  Worker worker_;  // last: its thread uses the members above
};

}  // namespace mirelune
