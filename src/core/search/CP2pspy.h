// The Gnutella source of a search: a worker that registers the search with the P2P controller
// and then only waits; destroying it stops the controller's search.
#pragma once

#include <memory>
#include <string>

#include "core/common/Worker.h"
#include "core/search/SearchCriteria.h"

namespace mirelune {

class EventLoop;
class MessageTarget;
class SearchNetwork;

class CP2pspy {
 public:
  static constexpr auto kWaitPeriod = std::chrono::seconds(20);

  // `network` and `loop` outlive the source; `list` is the result window the hits go to.
  CP2pspy(MessageTarget* list, std::string keyword, SearchCriteria criteria, SearchNetwork& network,
          EventLoop& loop);
  // Stops the worker, then the controller's search for (list, keyword) on the window thread.
  ~CP2pspy();
  CP2pspy(const CP2pspy&) = delete;
  CP2pspy& operator=(const CP2pspy&) = delete;

  void Start() { worker_.Start(); }

 private:
  void Run(Worker& self);

  MessageTarget* list_;
  const std::string keyword_;
  const SearchCriteria criteria_;
  SearchNetwork& network_;
  EventLoop& loop_;
  Worker worker_;
};

}  // namespace mirelune
