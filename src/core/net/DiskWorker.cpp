/*
 * Runs queued jobs on one thread and passes their results to the event loop's thread. One mutex
 * guards the queue, the unfinished ids and the stored results. Whichever takes a result out of the
 * map first, the posted callback or Settle, runs it, so it runs at most once. Callbacks share
 * ownership of the state and can therefore outlive the worker.
 */
#include "core/net/DiskWorker.h"

#include <pthread.h>

#include <utility>

#include "core/net/EventLoop.h"

namespace mirelune {

DiskWorker::DiskWorker(EventLoop& loop) : loop_(loop), state_(std::make_shared<State>()) {
  thread_ = std::thread([this] { Loop(); });
  pthread_setname_np(thread_.native_handle(), "disk");
}

DiskWorker::~DiskWorker() {
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->stop = true;
  }
  state_->cv.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> lock(state_->m);
  state_->gone = true;
  state_->results.clear();
}

uint64_t DiskWorker::Submit(Work work) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    // Ids start at 1, which leaves 0 to mean that Run did the work inline.
    id = state_->nextId++;
    state_->queue.emplace_back(id, std::move(work));
    state_->unfinished.insert(id);
  }
  state_->cv.notify_all();
  return id;
}

void DiskWorker::Settle(uint64_t id) {
  Done done;
  {
    std::unique_lock<std::mutex> lock(state_->m);
    // Waits on the unfinished set, not on results, so an unknown or already settled id passes at
    // once.
    state_->cv.wait(lock, [&] { return state_->unfinished.count(id) == 0; });
    auto it = state_->results.find(id);
    if (it == state_->results.end()) return;
    done = std::move(it->second);
    state_->results.erase(it);
  }
  // Called without the lock, so the result may itself call Submit or Settle.
  if (done) done();
}

size_t DiskWorker::Busy() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->unfinished.size();
}

uint64_t DiskWorker::Run(DiskWorker* worker, Work work) {
  if (worker != nullptr) return worker->Submit(std::move(work));
  if (Done done = work()) done();
  return 0;
}

void DiskWorker::Loop() {
  std::shared_ptr<State> state = state_;
  std::unique_lock<std::mutex> lock(state->m);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stop || !state->queue.empty(); });
    if (state->queue.empty()) return;  // stopping, nothing left
    auto [id, work] = std::move(state->queue.front());
    state->queue.pop_front();
    // Released while the job runs, so Submit and Busy need not wait for it.
    lock.unlock();
    Done done = work();
    work = nullptr;  // what the work held goes on this thread, before its owner may
    lock.lock();
    state->results.emplace(id, std::move(done));
    state->unfinished.erase(id);
    state->cv.notify_all();
    // When stopping, nothing is posted; the lock stays held for the next wait, and the rest of the
    // queue still runs.
    if (state->stop) continue;
    lock.unlock();
    loop_.Post([state, jobId = id] {
      Done result;
      {
        std::lock_guard<std::mutex> guard(state->m);
        if (state->gone) return;
        auto it = state->results.find(jobId);
        if (it == state->results.end()) return;  // settled already
        result = std::move(it->second);
        state->results.erase(it);
      }
      if (result) result();
    });
    lock.lock();
  }
}

}  // namespace mirelune
