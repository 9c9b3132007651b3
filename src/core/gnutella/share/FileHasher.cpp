/*
 * A worker thread sleeps until woken, then takes tasks from the source and hashes them one block
 * at a time until none is left. Results go back through RecordHash, with an empty string for a
 * file that could not be hashed. The source is called on the worker thread, and the open file and
 * its task belong to that thread until Stop has joined it.
 */
#include "core/gnutella/share/FileHasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/common/Base32.h"

namespace mirelune {

FileHasher::FileHasher(Source& source)
    : source_(source), worker_("share-hash", [this](Worker& w) { Run(w); }) {}

FileHasher::~FileHasher() { Stop(); }

void FileHasher::Start() { worker_.Start(); }

// The join must come before the close, as the worker may still be reading. A file left half read
// is dropped without a RecordHash call.
void FileHasher::Stop() {
  worker_.RequestStop();
  worker_.Join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  task_.reset();
}

void FileHasher::Wake() {
  auto slot = worker_.Slot();
  {
    // Setting the flag under the lock keeps a wake from being lost between the worker's test and
    // its sleep. Several wakes before it runs count as one.
    std::lock_guard<std::mutex> lock(slot->m);
    woken_ = true;
  }
  slot->cv.notify_all();
}

void FileHasher::Run(Worker& worker) {
  auto slot = worker.Slot();
  block_.resize(kBlockSize);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(slot->m);
      slot->cv.wait(lock, [&] { return woken_ || worker.StopRequested(); });
      woken_ = false;
    }
    if (!worker.PausePoint()) return;
    // One block per pass lets PausePoint be reached between blocks, even in a large file.
    if (Step()) {
      // More to read: wake again at once, after letting every other thread run.
      {
        std::lock_guard<std::mutex> lock(slot->m);
        woken_ = true;
      }
      std::this_thread::yield();
    } else {
      busy_ = false;
      source_.HashingIdle();
    }
  }
}

bool FileHasher::Step() {
  while (fd_ < 0) {
    task_ = source_.NextHashTask();
    if (!task_) return false;
    busy_ = true;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    fd_ = ::open(task_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      source_.RecordHash(*task_, "");
      task_.reset();
      continue;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    read_ = 0;
    sha_ = Sha1();
  }
  size_t filled = 0;
  // read may return less than asked, so only a result of 0 marks the end of the file.
  while (filled < kBlockSize) {
    const ssize_t n = ::read(fd_, block_.data() + filled, kBlockSize - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Finish(false);
      return true;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  sha_.Update(block_.data(), filled);
  read_ += filled;
  // A file of exactly two blocks passes here twice; the third call reads 0 bytes and finishes it
  // as complete.
  if (filled == kBlockSize && read_ <= task_->size) return true;
  // A short block ends the file; a file that grew or shrank meanwhile is not recorded.
  Finish(read_ == task_->size && filled < kBlockSize);
  return true;
}

void FileHasher::Finish(bool ok) {
  ::close(fd_);
  fd_ = -1;
  const Sha1Digest digest = sha_.Final();
  source_.RecordHash(*task_, ok ? Base32Encode(digest.data(), digest.size()) : std::string());
  task_.reset();
}

}  // namespace mirelune
