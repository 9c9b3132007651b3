// One announce to a torrent's tracker: builds the announce URL, runs the request on a
// CBTAccessTracker thread and hands out the peers of the response one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/common/Sha1.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class CBTAccessTracker;
class TrackerTiers;

enum class AnnounceEvent { kNone, kStarted, kCompleted, kStopped };

struct AnnounceRequest {
  std::string announceUrl;
  Sha1Digest infoHash{};
  std::string peerId;
  uint16_t port = 0;
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t left = 0;
  bool started = false;  // the first announce after a start or resume
  // Another event than "started": "completed" once the download finished, "stopped" when the
  // torrent stops (sent best effort, with short time-outs).
  AnnounceEvent event = AnnounceEvent::kNone;
};

class TrackerClient {
 public:
  static constexpr int kDefaultInterval = 1800;

  explicit TrackerClient(ProxyConfig proxy = {});
  // Stops the request thread and waits for it; see Busy to avoid the wait.
  ~TrackerClient();
  TrackerClient(const TrackerClient&) = delete;
  TrackerClient& operator=(const TrackerClient&) = delete;

  // The announce URL: every info hash byte escaped as %xx, the counters in decimal, the event
  // only for the first announce. A URL that already holds a query gets '&' instead of '?'.
  static std::string BuildAnnounceUrl(const AnnounceRequest& request);

  // Starts the request thread; true when it started. Once per client.
  bool Announce(const AnnounceRequest& request);
  // The same through a torrent's tracker list: the URLs tier by tier until one answers
  // (request.announceUrl is not used).
  bool Announce(const AnnounceRequest& request, std::shared_ptr<TrackerTiers> tiers);
  // The next peer of the response not handed out yet (each once), or nullopt.
  std::optional<TrackerPeer> GetNextPeer();
  // Seconds until the next regular announce.
  int Interval() const;
  // True while the request thread runs.
  bool Busy() const;
  // Asks the request thread to end soon (it then reports nothing).
  void RequestStop();
  // Called (on the request thread, or the caller's for Apply) after a reply added peers; set it
  // before Announce.
  void SetPeersHook(std::function<void()> hook) { peersHook_ = std::move(hook); }

  // Takes a parsed response (the request thread calls this; tests may too).
  void Apply(const TrackerReply& reply);

 private:
  struct State {
    mutable std::mutex m;
    int interval = kDefaultInterval;
    std::vector<TrackerPeer> peers;
    size_t next = 0;
  };
  static void Merge(State& state, const TrackerReply& reply);
  // Makes the request thread with `make` (given the reply handler) and starts it; false when
  // that fails.
  using ReplyHandler = std::function<void(const TrackerReply&)>;
  bool Launch(const std::function<std::unique_ptr<CBTAccessTracker>(ReplyHandler)>& make);

  ProxyConfig proxy_;
  std::shared_ptr<State> state_;
  std::function<void()> peersHook_;
  std::unique_ptr<CBTAccessTracker> access_;
};

}  // namespace mirelune
