/*
 * Keeps one search registered with the network controller for as long as this object lives. A
 * worker thread registers it through the event loop and then only sleeps. The search is withdrawn
 * by the destructor, not by the end of the thread.
 */
#include "core/search/CP2pspy.h"

#include "core/app/MessageTarget.h"
#include "core/net/EventLoop.h"
#include "core/search/SearchNetwork.h"

namespace mirelune {

CP2pspy::CP2pspy(MessageTarget* list, std::string keyword, SearchCriteria criteria,
                 SearchNetwork& network, EventLoop& loop)
    : list_(list),
      keyword_(std::move(keyword)),
      criteria_(std::move(criteria)),
      network_(network),
      loop_(loop),
      worker_("p2p search", [this](Worker& self) { Run(self); }) {}

// The join comes first so that a registration still in progress cannot land after StopSearch and
// leave the search running.
CP2pspy::~CP2pspy() {
  worker_.RequestStop();
  worker_.Join();
  RunOnLoopAndWait(loop_, [network = &network_, list = list_, keyword = keyword_] {
    network->StopSearch(list, keyword);
  });
}

void CP2pspy::Run(Worker& self) {
  // The controller lives on the window thread; the call owns copies of what it needs.
  RunOnLoopAndWait(loop_,
                   [network = &network_, list = list_, keyword = keyword_, criteria = criteria_] {
                     network->StartSearch(list, keyword, criteria);
                   });
  // Waking up does no work; the loop only keeps the thread alive until Sleep returns false.
  while (self.Sleep(kWaitPeriod)) {
  }
}

}  // namespace mirelune
