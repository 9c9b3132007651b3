// One thread that does the long disk work (writing a finished torrent's files, checking a
// torrent's pieces at open, a Gnutella download's merges, moving a finished download into the
// library) so that the window thread's loop never waits for it. Jobs run one at
// a time in the order queued; what a job hands back runs on the loop's thread at a later turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace mirelune {

class EventLoop;

class DiskWorker {
 public:
  // What a job's work hands back, run on the loop's thread (may be empty).
  using Done = std::function<void()>;
  // The job itself, run on the worker's thread.
  using Work = std::function<Done()>;

  explicit DiskWorker(EventLoop& loop);
  // Runs the jobs still queued to their end, drops what they hand back and joins the thread.
  ~DiskWorker();
  DiskWorker(const DiskWorker&) = delete;
  DiskWorker& operator=(const DiskWorker&) = delete;

  // Queues work; returns the job's id (> 0).
  uint64_t Submit(Work work);
  // On the loop's thread: waits until job id's work is over and runs what it handed back now,
  // so that its owner can go away or change what the work used. Nothing happens for a job whose
  // result already ran, or an unknown id (0 included).
  void Settle(uint64_t id);
  // Jobs queued or running.
  size_t Busy() const;

  // With a worker, Submit; without one (null), work and its result run at once and 0 is returned.
  static uint64_t Run(DiskWorker* worker, Work work);

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<uint64_t, Work>> queue;
    std::set<uint64_t> unfinished;     // queued or running
    std::map<uint64_t, Done> results;  // work over, result not run yet
    uint64_t nextId = 1;
    bool stop = false;
    bool gone = false;  // the worker is destroyed: posted results are dropped
  };
  void Loop();

  EventLoop& loop_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace mirelune
