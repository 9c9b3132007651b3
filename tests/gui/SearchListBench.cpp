// Measures, not tests: 10,000 results into one result list, delivered from a source thread and
// in one burst on the window thread. Prints the time until every row is shown and the longest
// stall of the window thread. Run with
//   test_gui --gtest_also_run_disabled_tests --gtest_filter='*SearchListBench*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <QThread>
#include <QTimer>

#include "core/search/SearchHit.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CSearchListview.h"
#include "gui/search/CSearchView.h"
#include "gui/search/CSearchView_Panel.h"
#include "gui/SearchTestSupport.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHits = 10000;

SearchHit BenchHit(int i) {
  SearchHit hit;
  hit.name = "some rather long result name number " + std::to_string(i) + ".mp3";
  hit.sizeKb = static_cast<uint32_t>(i);
  hit.peerAddress = "127.0.0.9";
  hit.speed = std::to_string(i % 977);
  hit.peerPort = "6346";
  hit.hash = "QLFYWY2RI5WZCTEP6MJKR5CAFGP7FQ5X";
  return hit;
}

// Gaps between the turns of the window thread's loop, seen by a 1 ms timer.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
    last_ = Clock::now();
    timer_.start();
  }
  double WorstMs() const { return std::chrono::duration<double, std::milli>(worst_).count(); }

 private:
  QTimer timer_;
  Clock::time_point last_;
  Clock::duration worst_{};
};

struct Figures {
  double totalMs;
  double worstStallMs;
};

Figures Flood(bool fromThread) {
  test::SearchTabFixture f;
  f.view->show();
  if (!QTest::qWaitForWindowExposed(f.view.get())) return {};
  f.view->View()->StartSearch(SearchRequest::Gnutella("*.*", 5));
  CSearchListview& list = *f.view->View()->CurrentPanel()->List();
  StallMeter meter;
  const auto start = Clock::now();
  std::unique_ptr<QThread> source;
  if (fromThread) {
    source.reset(QThread::create([&] {
      for (int i = 0; i < kHits; ++i) {
        const SearchHit hit = BenchHit(i);
        list.Send(MakeSearchHit(&hit));
      }
    }));
    source->start();
  } else {
    // The way a large hit burst arrives from the network: all on the window thread at once.
    QTimer::singleShot(0, [&] {
      for (int i = 0; i < kHits; ++i) {
        const SearchHit hit = BenchHit(i);
        list.Send(MakeSearchHit(&hit));
      }
    });
  }
  test::SearchTabFixture::WaitFor([&] { return list.Model()->Count() == kHits; }, 120000);
  // Every row is shown once the view has painted after the last batch.
  list.viewport()->repaint();
  const auto end = Clock::now();
  if (source) source->wait();
  return {std::chrono::duration<double, std::milli>(end - start).count(), meter.WorstMs()};
}

TEST(SearchListBench, DISABLED_TenThousandHits) {
  for (bool fromThread : {true, false}) {
    const Figures fig = Flood(fromThread);
    std::printf("%-28s all %d rows shown after %.1f ms, longest window-thread stall %.1f ms\n",
                fromThread ? "source thread (sent):" : "window-thread burst:", kHits, fig.totalMs,
                fig.worstStallMs);
  }
}

}  // namespace
}  // namespace mirelune
