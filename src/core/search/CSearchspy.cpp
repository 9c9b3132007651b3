/*
 * Runs one search on a worker thread: it starts the requested sources, then handles queued
 * messages one at a time until it is told to stop. Sources and panel reach it through
 * PostThreadMessage, whose queue is guarded by the worker's own wait slot, while sourcesLock_
 * guards the two source pointers that other threads may query. A source that reports its end is
 * moved out of its pointer before being torn down, and the panel is then told.
 */
#include "core/search/CSearchspy.h"

#include "core/app/MessageTarget.h"
#include "core/net/EventLoop.h"
#include "core/search/CP2pspy.h"

namespace mirelune {

CSearchspy::CSearchspy(const SearchRequest& request, MessageTarget* list, MessageTarget* panel,
                       std::unique_ptr<SearchSnapshot> snapshot, SearchNetwork* network,
                       EventLoop& loop, WebSourceFactory webSource)
    : request_(request),
      list_(list),
      panel_(panel),
      snapshot_(std::move(snapshot)),
      network_(network),
      loop_(loop),
      webFactory_(std::move(webSource)),
      worker_("search", [this](Worker& self) { Run(self); }) {}

// The coordinator thread is joined first because it is the one that creates and releases sources.
// The snapshot goes last, since the web factory was given a reference to it.
CSearchspy::~CSearchspy() {
  worker_.RequestStop();
  worker_.Join();
  std::unique_ptr<Worker> web;
  std::shared_ptr<CP2pspy> p2p;
  {
    std::lock_guard<std::mutex> lock(sourcesLock_);
    web = std::move(webSource_);
    p2p = std::move(p2pSource_);
  }
  web.reset();
  p2p.reset();
  for (auto& thread : snapshot_->threads) {
    thread->RequestStop();
    thread->Join();
  }
  snapshot_.reset();
}

bool CSearchspy::HasWebSource() const {
  std::lock_guard<std::mutex> lock(sourcesLock_);
  return webSource_ != nullptr;
}

bool CSearchspy::HasGnutellaSource() const {
  std::lock_guard<std::mutex> lock(sourcesLock_);
  return p2pSource_ != nullptr;
}

void CSearchspy::PostThreadMessage(Message m) {
  // Using the slot's mutex and condition variable lets Run wait for a stop request and a new
  // message in a single wait.
  const std::shared_ptr<WaitSlot> slot = worker_.Slot();
  {
    std::lock_guard<std::mutex> lock(slot->m);
    queue_.push_back(std::move(m));
  }
  slot->cv.notify_all();
}

void CSearchspy::Run(Worker& self) {
  StartSources();
  const std::shared_ptr<WaitSlot> slot = self.Slot();
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> lock(slot->m);
      slot->cv.wait(lock, [&] { return self.StopRequested() || !queue_.empty(); });
      // A stop wins over queued messages, so whatever is still in the queue is dropped.
      if (self.StopRequested()) return;
      m = std::move(queue_.front());
      queue_.pop_front();
    }
    Handle(m);
  }
}

void CSearchspy::StartSources() {
  if (request_.Web()) {
    std::unique_ptr<Worker> web;
    if (webFactory_) web = webFactory_(list_, *this, panel_, *snapshot_);
    if (web != nullptr) {
      // A fast source may post its done message before the pointer is stored below. That is
      // harmless, because this same thread handles messages only after StartSources has returned.
      web->Start();
      std::lock_guard<std::mutex> lock(sourcesLock_);
      webSource_ = std::move(web);
    } else {
      // With no web worker, the done message is queued to itself, so the panel still gets its
      // "Done." by the normal path.
      PostThreadMessage(MakeSearchSourceDone());
    }
  }
  if (request_.Gnutella() && network_ != nullptr) {
    auto p2p =
        std::make_shared<CP2pspy>(list_, request_.keyword, snapshot_->criteria, *network_, loop_);
    p2p->Start();
    std::lock_guard<std::mutex> lock(sourcesLock_);
    p2pSource_ = std::move(p2p);
  }
}

void CSearchspy::Handle(const Message& m) {
  switch (m.id) {
    case MessageId::WM_SEARCH_SOURCE_DONE: {
      if (m.first != 2) return;
      std::unique_ptr<Worker> web;
      {
        std::lock_guard<std::mutex> lock(sourcesLock_);
        // Moving the pointer out keeps the lock short: the join happens after it is released, so
        // HasWebSource is not blocked meanwhile. A repeated done message finds null here and only
        // sends the status again.
        web = std::move(webSource_);
      }
      web.reset();  // stops and joins it
      panel_->Send(MakeSearchStatus("Done."));
      return;
    }
    case MessageId::WM_P2P_SEARCH_DONE: {
      if (m.first != 2) return;
      std::shared_ptr<CP2pspy> p2p;
      {
        std::lock_guard<std::mutex> lock(sourcesLock_);
        p2p = std::move(p2pSource_);
      }
      // Stopping the controller's search belongs on the window thread.
      if (p2p) loop_.Post([p = std::move(p2p)]() mutable { p.reset(); });
      panel_->Send(MakeSearchStatus("Done."));
      return;
    }
    case MessageId::WM_SEARCH_PAUSE:
      SetPaused(m.first == 1);
      return;
    default:
      return;
  }
}

// The lock is held to the end so that the web worker cannot be moved out and destroyed while its
// raw pointer is in use. The Gnutella source is not paused.
void CSearchspy::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(sourcesLock_);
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
