/*
 * Builds announce URLs, runs an announce on a request thread and collects the peers it brings for
 * the caller to take one by one. Launch ties a CBTAccessTracker to the shared State; Merge adds
 * replies to it and GetNextPeer reads from it, both under the State's mutex. An announce that was
 * launched keeps its place in access_, so a further Announce on the same client returns false.
 */
#include "core/bittorrent/tracker/TrackerClient.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "core/bittorrent/tracker/CBTAccessTracker.h"
#include "core/bittorrent/tracker/TrackerTiers.h"
#include "core/common/Trace.h"

namespace mirelune {

TrackerClient::TrackerClient(ProxyConfig proxy)
    : proxy_(std::move(proxy)), state_(std::make_shared<State>()) {}

TrackerClient::~TrackerClient() = default;

std::string TrackerClient::BuildAnnounceUrl(const AnnounceRequest& r) {
  std::string url = r.announceUrl;
  // The announce URL may carry a query of its own, which is then continued with '&'.
  url += url.find('?') == std::string::npos ? "?info_hash=" : "&info_hash=";
  char buffer[64];
  for (uint8_t b : r.infoHash) {
    // Each hash byte is escaped, printable or not: 0x0a becomes "%0a" and 0x41 becomes "%41".
    std::snprintf(buffer, sizeof buffer, "%%%02x", b);
    url += buffer;
  }
  // Added as it is, so the peer id must already be fit for a URL.
  url += "&peer_id=" + r.peerId;
  std::snprintf(buffer, sizeof buffer, "&port=%d", r.port);
  url += buffer;
  std::snprintf(buffer, sizeof buffer, "&uploaded=%" PRIu64, r.uploaded);
  url += buffer;
  std::snprintf(buffer, sizeof buffer, "&downloaded=%" PRIu64, r.downloaded);
  url += buffer;
  std::snprintf(buffer, sizeof buffer, "&left=%" PRIu64, r.left);
  url += buffer;
  url += "&no_peer_id=1&compact=1";
  // The started flag wins over whatever event is set.
  if (r.started || r.event == AnnounceEvent::kStarted) {
    url += "&event=started";
  } else if (r.event == AnnounceEvent::kCompleted) {
    url += "&event=completed";
  } else if (r.event == AnnounceEvent::kStopped) {
    url += "&event=stopped";
  }
  return url;
}

bool TrackerClient::Announce(const AnnounceRequest& request) {
  if (access_) return false;
  std::string url = BuildAnnounceUrl(request);
  Trace("%s", url.c_str());
  return Launch([&](ReplyHandler onReply) {
    return std::make_unique<CBTAccessTracker>(url, proxy_, std::move(onReply));
  });
}

bool TrackerClient::Announce(const AnnounceRequest& request, std::shared_ptr<TrackerTiers> tiers) {
  if (access_ || !tiers) return false;
  return Launch([&](ReplyHandler onReply) {
    return std::make_unique<CBTAccessTracker>(
        [request, tiers, proxy = proxy_](Worker& self) {
          return tiers->Announce(request, proxy, self);
        },
        std::move(onReply));
  });
}

bool TrackerClient::Launch(
    const std::function<std::unique_ptr<CBTAccessTracker>(ReplyHandler)>& make) {
  try {
    // The thread holds the state only weakly, so a reply that comes after the state is gone is
    // dropped. The hook is copied here; a later change to peersHook_ does not reach this request.
    std::weak_ptr<State> weak = state_;
    access_ = make([weak, hook = peersHook_](const TrackerReply& reply) {
      auto state = weak.lock();
      if (!state) return;
      Merge(*state, reply);
      // Called after Merge has released the mutex, so the hook can call GetNextPeer and find the
      // new peers. It runs on the request thread.
      if (hook && !reply.peers.empty()) hook();
    });
    access_->Start();
  } catch (const std::exception& e) {
    Trace("Unkown exception (%s)", e.what());
    // Clears the way for another Announce after a failed start.
    access_.reset();
    return false;
  }
  return true;
}

void TrackerClient::Apply(const TrackerReply& reply) {
  Merge(*state_, reply);
  if (peersHook_ && !reply.peers.empty()) peersHook_();
}

void TrackerClient::Merge(State& state, const TrackerReply& reply) {
  std::lock_guard<std::mutex> lock(state.m);
  // A reply without an interval leaves the last one in force.
  if (reply.interval) state.interval = *reply.interval;
  state.peers.insert(state.peers.end(), reply.peers.begin(), reply.peers.end());
}

std::optional<TrackerPeer> TrackerClient::GetNextPeer() {
  std::lock_guard<std::mutex> lock(state_->m);
  if (state_->next >= state_->peers.size()) return std::nullopt;
  // Peers are not erased, only stepped over, so those appended later are still found after an
  // empty result.
  return state_->peers[state_->next++];
}

int TrackerClient::Interval() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->interval;
}

bool TrackerClient::Busy() const { return access_ && access_->Running(); }

void TrackerClient::RequestStop() {
  if (access_) access_->RequestStop();
}

}  // namespace mirelune
