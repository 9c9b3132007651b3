// The coordinator of one search: a worker that starts the sources the request names (the web
// source and the Gnutella source), takes the thread messages of the panel and of the sources
// (pause and resume, a source done) and tells the panel "Done." when a source has ended.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/app/Messages.h"
#include "core/common/Worker.h"
#include "core/search/SearchRequest.h"
#include "core/search/SearchSnapshot.h"

namespace mirelune {

class CP2pspy;
class EventLoop;
class MessageTarget;
class SearchNetwork;

class CSearchspy {
 public:
  // Makes the web source's worker (not started) for the result list, this coordinator, the panel
  // and the snapshot. Empty: the web source is not available and a web request ends at once.
  using WebSourceFactory =
      std::function<std::unique_ptr<Worker>(MessageTarget* list, CSearchspy& coordinator,
                                            MessageTarget* panel, const SearchSnapshot& snapshot)>;

  // `network` may be null (no Gnutella source); it and `loop` outlive the coordinator.
  CSearchspy(const SearchRequest& request, MessageTarget* list, MessageTarget* panel,
             std::unique_ptr<SearchSnapshot> snapshot, SearchNetwork* network, EventLoop& loop,
             WebSourceFactory webSource = {});
  // Window thread: stops the coordinator, the sources (the Gnutella source stops the
  // controller's search) and the snapshot's workers.
  ~CSearchspy();
  CSearchspy(const CSearchspy&) = delete;
  CSearchspy& operator=(const CSearchspy&) = delete;

  void Start() { worker_.Start(); }
  // A thread message (WM_SEARCH_PAUSE, WM_SEARCH_SOURCE_DONE, WM_P2P_SEARCH_DONE); any thread.
  void PostThreadMessage(Message m);

  const SearchSnapshot& Snapshot() const { return *snapshot_; }
  bool HasWebSource() const;
  bool HasGnutellaSource() const;

 private:
  void Run(Worker& self);
  void StartSources();
  void Handle(const Message& m);
  void SetPaused(bool paused);

  const SearchRequest request_;
  MessageTarget* list_;
  MessageTarget* panel_;
  std::unique_ptr<SearchSnapshot> snapshot_;
  SearchNetwork* network_;
  EventLoop& loop_;
  WebSourceFactory webFactory_;

  mutable std::mutex sourcesLock_;
  std::unique_ptr<Worker> webSource_;
  std::shared_ptr<CP2pspy> p2pSource_;

  std::deque<Message> queue_;  // under worker_.Slot()->m
  Worker worker_;
};

}  // namespace mirelune
