// The coordinator of one search, driven by the window thread's loop: starts the sources the
// request names (the web source and the Gnutella source), takes the messages of the panel and of
// the sources (pause and resume, a source done) on the loop's next turn and tells its owner
// "Done." when a source has ended. Its owner hears of results and status through callbacks on
// the window thread; only the web source keeps a worker, for its blocking page fetches.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app/Messages.h"
#include "core/common/Worker.h"
#include "core/search/SearchRequest.h"
#include "core/search/SearchSnapshot.h"

namespace mirelune {

class CP2pspy;
class EventLoop;
class MessageTarget;
class SearchHandle;
class SearchNetwork;
struct SearchHit;

// What the owner of a search is told, on the window thread.
struct SearchEvents {
  std::function<void(const SearchHit&)> hit;       // a result to show
  std::function<void(const std::string&)> status;  // "Done." once a source has ended
};

class CSearchspy {
 public:
  // Makes the web source's worker (not started) that sends its results to `list` (any thread),
  // for this coordinator and the snapshot. Empty: the web source is not available and a web
  // request ends at once.
  using WebSourceFactory = std::function<std::unique_ptr<Worker>(
      MessageTarget* list, CSearchspy& coordinator, const SearchSnapshot& snapshot)>;

  // `network` may be null (no Gnutella source); it and `loop` outlive the coordinator.
  CSearchspy(const SearchRequest& request, SearchEvents events,
             std::unique_ptr<SearchSnapshot> snapshot, SearchNetwork* network, EventLoop& loop,
             WebSourceFactory webSource = {});
  // Window thread: stops the sources (the Gnutella search stops; it stays with whoever holds
  // its handle) and the snapshot's workers. Nothing is reported afterwards.
  ~CSearchspy();
  CSearchspy(const CSearchspy&) = delete;
  CSearchspy& operator=(const CSearchspy&) = delete;

  // Window thread: starts the sources.
  void Start();
  // A message (WM_SEARCH_PAUSE, WM_SEARCH_SOURCE_DONE, WM_P2P_SEARCH_DONE) handled on the loop's
  // next turn; any thread.
  void PostThreadMessage(Message m);

  const SearchSnapshot& Snapshot() const { return *snapshot_; }
  bool HasWebSource() const { return webSource_ != nullptr; }
  bool HasGnutellaSource() const { return p2pSource_ != nullptr; }
  // The Gnutella search (null without one); it outlives the coordinator while held.
  std::shared_ptr<SearchHandle> GnutellaSearch() const;

 private:
  class HitRelay;
  void Handle(const Message& m);
  void SetPaused(bool paused);
  void Tell(const std::string& status);

  const SearchRequest request_;
  SearchEvents events_;
  std::unique_ptr<SearchSnapshot> snapshot_;
  SearchNetwork* network_;
  EventLoop& loop_;
  WebSourceFactory webFactory_;
  // Read and written on the loop's thread only: posted messages check it before they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::unique_ptr<HitRelay> relay_;  // before the web source that sends to it
  std::unique_ptr<Worker> webSource_;
  std::unique_ptr<CP2pspy> p2pSource_;
};

}  // namespace mirelune
