// Measures, not tests: 1,000 jobs in the Transfers list, each given a progress text and a host
// count every second by a reporting thread (as running workers and the P2P side do), for ten
// seconds. Prints the longest stall of the window thread and the time one round of reports
// takes to be shown. Run with
//   test_gui --gtest_also_run_disabled_tests --gtest_filter='*TransferListBench*'
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/app/Messages.h"
#include "core/net/EventLoop.h"
#include "core/transfers/TransferJobList.h"
#include "gui/transfers/CDownloadListview.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kJobs = 1000;
constexpr int kRounds = 10;

TEST(TransferListBench, DISABLED_ThousandJobsReportingEverySecond) {
  test::TempDir dir("listbench");
  EventLoop loop;
  QtEventLoopBridge bridge(loop);
  TransferJobList jobs(loop, nullptr, TransferPaths{dir.path(), dir.path()}, 5);
  CDownloadListview view(jobs);
  jobs.SetObserver(&view);
  view.resize(1200, 800);
  view.show();
  for (int i = 0; i < kJobs; ++i) {
    SearchHit hit;
    hit.kind = SearchHit::kWebLink;
    hit.name = "a reasonably long file name of job number " + std::to_string(i) + ".mp3";
    hit.location = "http://127.0.0.1:9/" + std::to_string(i) + ".mp3";
    hit.sizeKb = 4096;
    jobs.Add(hit);
  }
  QApplication::processEvents();

  // Gaps between turns of the window thread, seen by a 1 ms timer.
  Clock::duration worst{};
  Clock::time_point last = Clock::now();
  QTimer meter;
  meter.setInterval(1);
  QObject::connect(&meter, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worst = std::max(worst, now - last);
    last = now;
  });
  meter.start();

  std::atomic<bool> done{false};
  std::vector<double> roundMs;
  std::unique_ptr<QThread> reporter(QThread::create([&] {
    for (int round = 1; round <= kRounds; ++round) {
      const auto start = Clock::now();
      for (int job = 0; job < kJobs; ++job) {
        jobs.Send(MakeDownloadStatus(job, std::to_string((round * 7 + job) % 100) + "%"));
        jobs.Send(MakeDownloadHosts(job, round % 5));
      }
      roundMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    done = true;
  }));
  reporter->start();
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
  reporter->wait();
  meter.stop();
  double slowest = 0;
  for (double ms : roundMs) slowest = std::max(slowest, ms);
  std::printf("%d jobs, %d rounds of %d reports: longest window-thread stall %.1f ms, "
              "slowest round delivered in %.1f ms\n",
              kJobs, kRounds, 2 * kJobs,
              std::chrono::duration<double, std::milli>(worst).count(), slowest);
  jobs.Shutdown();
}

}  // namespace
}  // namespace mirelune
