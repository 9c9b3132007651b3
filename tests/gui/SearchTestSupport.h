// Helpers of the Search tab tests: a P2P controller stand-in whose node count the test sets and
// which records the searches it is asked for, and the Search tab over it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QEventLoop>
#include <QString>
#include <QTest>
#include <QTimer>

#include "core/net/EventLoop.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHandle.h"
#include "core/search/SearchNetwork.h"
#include "gui/search/CSearchContext.h"
#include "gui/search/CViewSearch.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "support/TempDir.h"

namespace mirelune::test {

class FakeSearchNetwork : public SearchNetwork {
 public:
  struct Call {
    std::shared_ptr<GnuSearch> search;  // what the handle holds: hits can be fed to it
    std::string text;
    int mediaType;
  };
  std::shared_ptr<SearchHandle> StartSearch(const std::string& text, const SearchCriteria& criteria,
                                            std::function<void(const SearchHit&)> sink) override {
    auto search = std::make_shared<GnuSearch>(text, criteria, std::move(sink));
    started.push_back({search, text, criteria.MediaType()});
    return std::make_shared<SearchHandle>(std::move(search));
  }
  void SearchMore(SearchHandle& search) override {
    more.push_back({search.Shared(), search.Text(), search.Criteria().MediaType()});
  }
  int ConnectedNodeCount() const override { return nodes; }
  void Tick() override { ++ticks; }

  // A hit of one file for `search`, as the router hands it over.
  static void Deliver(GnuSearch& search, const std::string& name, uint32_t size = 3'500'000) {
    QueryHitRecord hit;
    hit.address = 0x0900007F;  // 127.0.0.9
    hit.port = 6346;
    QueryHitFile file;
    file.name = name;
    file.size = size;
    hit.results.push_back(file);
    search.ReceiveHit(hit, HitContext{});
  }

  int nodes = 0;
  int ticks = 0;
  std::vector<Call> started;
  std::vector<Call> more;
};

// The Search tab over a fake controller, with its history in a fresh directory and the user's
// messages recorded instead of shown.
class SearchTabFixture {
 public:
  explicit SearchTabFixture(int nodes = 1) {
    network->nodes = nodes;
    SearchContext context;
    context.loop = &loop;
    context.network = network;
    context.historyFile = (dir / "history.tmp").string();
    context.inform = [this](const QString& text) { messages.push_back(text); };
    view = std::make_unique<CViewSearch>(std::move(context));
    view->resize(900, 600);
  }

  // Runs Qt's loop (and the engine loop inside it) until `done` holds or `ms` have passed. Unlike
  // QTest::qWaitFor it never sleeps between turns, so a worker's sent messages flow at full speed.
  template <class Pred>
  static bool WaitFor(Pred done, int ms = 15000) {
    if (done()) return true;
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
      if (done()) wait.quit();
    });
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    poll.start();
    wait.exec();
    return done();
  }

  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  TempDir dir{"search"};
  std::shared_ptr<FakeSearchNetwork> network = std::make_shared<FakeSearchNetwork>();
  std::vector<QString> messages;
  std::unique_ptr<CViewSearch> view;
};

}  // namespace mirelune::test
