/*
 * Runs the sources of one search and brings their results and endings to the window thread. Web
 * hits come through the relay and control messages through PostThreadMessage and Handle, while
 * Gnutella hits go straight to the owner's callback. Posted messages share the alive_ flag, so one
 * that arrives late does not touch a destroyed coordinator.
 */
#include "core/search/CSearchspy.h"

#include "core/app/MessageTarget.h"
#include "core/net/EventLoop.h"
#include "core/search/CP2pspy.h"
#include "core/search/SearchHit.h"

namespace mirelune {

// Carries the web source's results from its worker to the window thread.
class CSearchspy::HitRelay : public MessageTarget {
 public:
  HitRelay(EventLoop& loop, std::function<void(const SearchHit&)> hit)
      : MessageTarget(loop), hit_(std::move(hit)) {}

 protected:
  intptr_t OnMessage(Message& m) override {
    // Returns 0 for a message it does not take, and 1 for a hit even when no callback is set.
    if (m.id != MessageId::WM_SEARCH_HIT || m.Hit() == nullptr) return 0;
    if (hit_) hit_(*m.Hit());
    return 1;
  }

 private:
  std::function<void(const SearchHit&)> hit_;
};

CSearchspy::CSearchspy(const SearchRequest& request, SearchEvents events,
                       std::unique_ptr<SearchSnapshot> snapshot, SearchNetwork* network,
                       EventLoop& loop, WebSourceFactory webSource)
    : request_(request),
      events_(std::move(events)),
      snapshot_(std::move(snapshot)),
      network_(network),
      loop_(loop),
      webFactory_(std::move(webSource)) {}

CSearchspy::~CSearchspy() {
  *alive_ = false;
  webSource_.reset();  // stops and joins it; a result it was sending is dropped
  relay_.reset();
  p2pSource_.reset();
  // These workers belong to the snapshot, so they are joined before it is released.
  for (auto& thread : snapshot_->threads) {
    thread->RequestStop();
    thread->Join();
  }
  snapshot_.reset();
}

std::shared_ptr<SearchHandle> CSearchspy::GnutellaSearch() const {
  return p2pSource_ ? p2pSource_->Handle() : nullptr;
}

void CSearchspy::PostThreadMessage(Message m) {
  // The flag is captured as its own shared pointer, so it can be read after this object has gone.
  loop_.Post([this, alive = alive_, m = std::move(m)] {
    if (*alive) Handle(m);
  });
}

void CSearchspy::Start() {
  if (request_.Web()) {
    // Made first, because the factory receives its address as the target for hits.
    relay_ = std::make_unique<HitRelay>(loop_, events_.hit);
    if (webFactory_) webSource_ = webFactory_(relay_.get(), *this, *snapshot_);
    if (webSource_ != nullptr) {
      webSource_->Start();
    } else {
      // Posted rather than handled here, so "Done." comes after Start has returned.
      PostThreadMessage(MakeSearchSourceDone());
    }
  }
  if (request_.Gnutella() && network_ != nullptr) {
    p2pSource_ =
        std::make_unique<CP2pspy>(request_.keyword, snapshot_->criteria, *network_, events_.hit);
    p2pSource_->Start();
  }
}

void CSearchspy::Handle(const Message& m) {
  switch (m.id) {
    case MessageId::WM_SEARCH_SOURCE_DONE:
      if (m.first != 2) return;
      webSource_.reset();  // it has ended: the join is immediate
      Tell("Done.");
      return;
    case MessageId::WM_P2P_SEARCH_DONE:
      if (m.first != 2) return;
      p2pSource_.reset();
      Tell("Done.");
      return;
    case MessageId::WM_SEARCH_PAUSE:
      // 1 pauses; other values resume.
      SetPaused(m.first == 1);
      return;
    default:
      return;
  }
}

void CSearchspy::Tell(const std::string& status) {
  // The owner may destroy the coordinator from here: nothing of it is touched afterwards.
  if (events_.status) {
    // Calls a copy, since events_.status would be destroyed in mid-call if the owner deletes the
    // coordinator.
    const std::function<void(const std::string&)> tell = events_.status;
    tell(status);
  }
}

// Reaches only workers; the Gnutella source has none and runs on.
void CSearchspy::SetPaused(bool paused) {
  std::vector<Worker*> workers;
  if (webSource_) workers.push_back(webSource_.get());
  for (auto& thread : snapshot_->threads) workers.push_back(thread.get());
  for (Worker* w : workers) {
    if (paused) {
      w->Pause();
    } else {
      w->Resume();
    }
  }
}

}  // namespace mirelune
