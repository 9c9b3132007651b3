// Running out of descriptors: a listener whose accept fails for want of one waits a moment
// instead of being called again at once, and takes the waiting connections once descriptors are
// free; sockets stop short of the open-file limit, so files can still be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/common/OpenFileLimit.h"
#include "core/net/CAsyncSocket.h"
#include "core/net/EventLoop.h"
#include "core/net/SocketError.h"
#include "core/net/SocketTable.h"
#include "core/net/TestPeers.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;

// Lowers the soft open-file limit of this process for one test.
class LowFileLimit {
 public:
  explicit LowFileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LowFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Takes every free descriptor (copies of /dev/null) until released.
class DescriptorFiller {
 public:
  ~DescriptorFiller() { Release(); }
  void Fill() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
  }
  void Release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  size_t Count() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// Accepts every connection it is told of, and counts how often it is told.
class CountingListener : public CAsyncSocket {
 public:
  using CAsyncSocket::CAsyncSocket;
  void OnAccept(int) override {
    ++calls;
    auto connection = std::make_unique<CAsyncSocket>(Loop());
    if (Accept(*connection)) {
      accepted.push_back(std::move(connection));
    } else {
      errors.push_back(GetLastSocketError());
    }
  }
  int calls = 0;
  std::vector<std::unique_ptr<CAsyncSocket>> accepted;
  std::vector<int> errors;
};

void RunFor(EventLoop& loop, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) loop.RunOnce(20ms);
}

TEST(DescriptorLimitTest, AcceptWithoutADescriptorWaitsInsteadOfSpinning) {
#ifdef MIRELUNE_SANITIZE_BUILD
  // UBSan's type check probes memory through a pipe it opens on the spot; with every descriptor
  // taken it cannot, and reports any shared_ptr use as a bad object. The plain build runs this.
  GTEST_SKIP() << "needs free descriptors under UBSan";
#endif
  LowFileLimit limit(256);
  ASSERT_TRUE(limit.Ok());
  EventLoop loop;
  CountingListener listener(loop);
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, kFdAllEvents, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(16));
  std::string address;
  unsigned port = 0;
  ASSERT_TRUE(listener.GetSockName(&address, &port));
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(test::ConnectTo(static_cast<uint16_t>(port)));
    ASSERT_GE(clients.back(), 0);
  }

  DescriptorFiller filler;
  filler.Fill();
  ASSERT_GT(filler.Count(), 0u);
  // A second of the loop with three connections waiting and no descriptor to take them: the
  // handler hears of them a few times (once per pause), not once per turn of the loop.
  RunFor(loop, 1000ms);
  EXPECT_GE(listener.calls, 1);
  EXPECT_LE(listener.calls, 20);
  EXPECT_TRUE(listener.accepted.empty());
  for (int error : listener.errors) EXPECT_EQ(kWsaEmfile, error);

  // Descriptors free again: the waiting connections are taken.
  filler.Release();
  EXPECT_TRUE(test::RunUntil(
      loop, [&] { return listener.accepted.size() == 3; }, 10s));
  for (int fd : clients) ::close(fd);
}

TEST(DescriptorLimitTest, SocketsStopShortOfTheOpenFileLimit) {
  LowFileLimit limit(256);
  ASSERT_TRUE(limit.Ok());
  EXPECT_EQ(256u, OpenFileLimit());
  const int cap = SocketTable::SocketCap();
  EXPECT_EQ(192, cap);  // an eighth of the limit, at least 64, is left for everything else
  EventLoop loop;
  std::vector<std::unique_ptr<CAsyncSocket>> sockets;
  for (int i = 0; i < 300; ++i) {
    auto s = std::make_unique<CAsyncSocket>(loop);
    if (!s->Create(0, SOCK_STREAM, kFdAllEvents, "127.0.0.1")) {
      EXPECT_EQ(kWsaEmfile, GetLastSocketError());
      break;
    }
    sockets.push_back(std::move(s));
  }
  EXPECT_EQ(static_cast<size_t>(cap), sockets.size());
  // With every socket the loop may hold open, files still open.
  std::vector<int> files;
  for (int i = 0; i < 32; ++i) {
    files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_GE(files.back(), 0) << i;
  }
  for (int fd : files) ::close(fd);
}

TEST(DescriptorLimitTest, RaiseTakesTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 512) GTEST_SKIP() << "hard limit";
  LowFileLimit limit(256);
  ASSERT_TRUE(limit.Ok());
  EXPECT_EQ(static_cast<uint64_t>(saved.rlim_max), RaiseOpenFileLimit());
  EXPECT_EQ(static_cast<uint64_t>(saved.rlim_max), OpenFileLimit());
}

}  // namespace
}  // namespace mirelune
