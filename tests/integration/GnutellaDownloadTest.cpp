// Gnutella downloads against real HTTP sources on their own loopback addresses (a scripted
// upload side, range_server.py beside the test programs): one file from three hosts at once,
// byte-exact; a source with wrong bytes caught at a joint and never used again; a download
// stopped half way resumed from its state file; ranges of a bounded size asked one after
// another on one kept connection, also from a host that serves less than asked; a host that
// timed out tried again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/net/EventLoop.h"
#include "core/search/ResultGroup.h"
#include "support/FreePort.h"
#include "support/ProgramPath.h"
#include "support/SmallDisk.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GnutellaDownloadTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "moon walk.mp3";

  void SetUp() override {
    fs::create_directories(work_ / "sources");
    content_.resize(8 << 20);
    std::mt19937 random(7);
    for (char& c : content_) c = static_cast<char>(random());
    source_ = work_ / "sources" / kName;
    std::ofstream(source_, std::ios::binary) << content_;
    StartDoc();
  }
  void TearDown() override { doc_.reset(); }

  void StartDoc() {
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
    doc_ = std::make_unique<CGnuDoc>(work_.path().string() + "/");
    doc_->SetAnnouncedAddress("127.0.0.5", std::to_string(test::FreePort()));
    doc_->AttachLoop(loop_);
  }

  // A source on `address`; extra options of range_server.py.
  uint16_t Serve(const std::string& address, std::vector<std::string> options = {}) {
    const uint16_t port = test::FreePort();
    std::vector<std::string> argv = {"/usr/bin/python3", test::ProgramPath("range_server.py"),
                                     address, std::to_string(port), source_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    servers_.push_back(std::make_unique<test::Subprocess>(argv, std::map<std::string, std::string>{},
                                                          work_.path()));
    test::Subprocess& server = *servers_.back();
    for (int i = 0; i < 200 && server.Stdout().find("ready") == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_NE(server.Stdout().find("ready"), std::string::npos) << server.Stderr();
    return port;
  }

  // A result group of the file at these sources (the faster first).
  const ResultGroup& Group(const std::vector<std::pair<std::string, uint16_t>>& sources) {
    group_ = ResultGroup{};
    hosts_.clear();
    hosts_.reserve(sources.size());
    uint32_t speed = 1000;
    for (const auto& [address, port] : sources) {
      DownloadHost h;
      h.name = kName;
      h.nameLower = kName;
      h.fileIndex = 12;
      h.size = static_cast<uint32_t>(content_.size());
      h.address = *ParseDottedAddress(address);
      h.port = port;
      h.speed = speed;
      speed /= 10;
      hosts_.push_back(h);
    }
    group_.name = kName;
    group_.size = static_cast<uint32_t>(content_.size());
    for (const DownloadHost& h : hosts_) group_.AddHost(&h);
    return group_;
  }

  // Ticks the controller quickly (each tick is a "second" of the download) until pred holds.
  template <typename Pred>
  bool TickUntil(Pred pred, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      doc_->Tick();
      for (int i = 0; i < 5; ++i) loop_.RunOnce(4ms);
      if (pred()) return true;
    }
    return false;
  }

  std::string Finished() const {
    std::ifstream in(work_ / kName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  EventLoop loop_;
  test::TempDir work_{"gdownload"};
  std::string content_;
  fs::path source_;
  std::vector<std::unique_ptr<test::Subprocess>> servers_;
  std::vector<DownloadHost> hosts_;
  ResultGroup group_;
  std::unique_ptr<CGnuDoc> doc_;
};

TEST_F(GnutellaDownloadTest, OneFileFromThreeSourcesAtOnce) {
  const uint16_t a = Serve("127.0.0.2"), b = Serve("127.0.0.3"), c = Serve("127.0.0.4");
  const int job = doc_->Downloads().Start(
      Group({{"127.0.0.2", a}, {"127.0.0.3", b}, {"127.0.0.4", c}}), nullptr, -1);
  ASSERT_GE(job, 0);
  DownloadShell* shell = doc_->Downloads().Find(job);
  size_t mostAtOnce = 0;
  ASSERT_TRUE(TickUntil([&] {
    mostAtOnce = std::max(mostAtOnce, shell->ConnectionCount());
    return shell->Finished();
  })) << shell->StatusText();
  EXPECT_GE(mostAtOnce, 2u);  // several hosts at once
  EXPECT_EQ(shell->FinalPath(), work_ / kName);
  EXPECT_TRUE(Finished() == content_);
  for (const ShellHost& h : shell->Hosts()) EXPECT_FALSE(h.bad) << h.result.AddressText();
  // The partial folder holds no state file of a finished download.
  EXPECT_FALSE(fs::exists(DownloadShell::PartialFolder(*doc_) /
                          ("moon walk (8388608,moon walk).mp3.nfo")));

  // The same file again: the finished one is kept, the new one takes the next name.
  const int again = doc_->Downloads().Start(Group({{"127.0.0.2", a}}), nullptr, -1);
  DownloadShell* second = doc_->Downloads().Find(again);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(TickUntil([&] { return second->Finished(); }));
  EXPECT_EQ(second->FinalPath(), work_ / "moon walk 1.mp3");
  EXPECT_TRUE(Finished() == content_);
}

// The download's end waits for no tick: the last range in, the file is checked, moved and
// reported on the loop's next turns.
TEST_F(GnutellaDownloadTest, AFileFromOneSourceFinishesWithoutATick) {
  const uint16_t a = Serve("127.0.0.2");
  const int job = doc_->Downloads().Start(Group({{"127.0.0.2", a}}), nullptr, -1);
  ASSERT_GE(job, 0);
  DownloadShell* shell = doc_->Downloads().Find(job);
  const auto started = std::chrono::steady_clock::now();
  const auto limit = started + 60s;
  while (!shell->Finished() && std::chrono::steady_clock::now() < limit) loop_.RunOnce(20ms);
  ASSERT_TRUE(shell->Finished()) << shell->StatusText();
  EXPECT_TRUE(Finished() == content_);
  std::printf("8 MiB from one source, no tick: finished in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
}

TEST_F(GnutellaDownloadTest, ASourceWithWrongBytesIsCaughtAtAJoint) {
  // The good source starts first and takes the partial file; the wrong one gets the second half.
  const uint16_t good = Serve("127.0.0.2", {"--rate", "8000000"});
  const uint16_t wrong = Serve("127.0.0.6", {"--corrupt", "0", "--rate", "4000000"});
  const int job =
      doc_->Downloads().Start(Group({{"127.0.0.2", good}, {"127.0.0.6", wrong}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  ASSERT_TRUE(TickUntil([&] { return shell->Finished(); })) << shell->StatusText();
  EXPECT_TRUE(Finished() == content_);  // nothing of the wrong bytes reached the file
  const ShellHost* bad = shell->FindHost(*ParseDottedAddress("127.0.0.6"), wrong);
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(bad->bad) << bad->attempts << " " << bad->error;
  EXPECT_FALSE(shell->FindHost(*ParseDottedAddress("127.0.0.2"), good)->bad);
}

TEST_F(GnutellaDownloadTest, AStoppedDownloadResumesFromItsStateFile) {
  const uint16_t port = Serve("127.0.0.2");
  const int job = doc_->Downloads().Start(Group({{"127.0.0.2", port}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  // Stop once something is on disk, as a quit (or a crash after the last state file) would.
  ASSERT_TRUE(TickUntil([&] { return shell->BytesDone() > 0; }));
  doc_.reset();
  StartDoc();
  const int resumed = doc_->Downloads().Resume(kName, nullptr, -1);
  ASSERT_GE(resumed, 0);
  DownloadShell* again = doc_->Downloads().Find(resumed);
  EXPECT_GT(again->Plan().Completed() + static_cast<int64_t>(again->Plan().Chunks().size()), 0);
  ASSERT_TRUE(TickUntil([&] { return again->Finished(); })) << again->StatusText();
  EXPECT_TRUE(Finished() == content_);
}

TEST_F(GnutellaDownloadTest, ASourceSendingMoreThanAskedWritesNothingPastItsRange) {
  const uint16_t a = Serve("127.0.0.2", {"--extra", "70000"});
  const uint16_t b = Serve("127.0.0.3", {"--extra", "70000"});
  const int job =
      doc_->Downloads().Start(Group({{"127.0.0.2", a}, {"127.0.0.3", b}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  ASSERT_TRUE(TickUntil([&] { return shell->Finished(); })) << shell->StatusText();
  EXPECT_TRUE(Finished() == content_);
}

TEST_F(GnutellaDownloadTest, RangesFollowOneAnotherOnOneConnection) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  for (const Case& c : {Case{"uncapped", {}}, Case{"capped at 512 KiB", {"--cap", "524288"}}}) {
    SCOPED_TRACE(c.what);
    servers_.clear();
    const uint16_t port = Serve("127.0.0.2", c.options);
    const int job = doc_->Downloads().Start(Group({{"127.0.0.2", port}}), nullptr, -1);
    DownloadShell* shell = doc_->Downloads().Find(job);
    ASSERT_TRUE(TickUntil([&] { return shell->Finished(); })) << shell->StatusText();
    EXPECT_TRUE(fs::exists(shell->FinalPath()));
    std::ifstream in(shell->FinalPath(), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content_);
    // "request <client port> <first>-<last>" for each served range, in order.
    std::istringstream lines(servers_.back()->Stdout());
    std::string word;
    std::vector<int> clientPorts;
    int64_t next = 0;
    while (lines >> word) {
      if (word != "request") continue;
      int clientPort = 0;
      char dash = 0;
      int64_t first = 0, last = 0;
      lines >> clientPort >> first >> dash >> last;
      clientPorts.push_back(clientPort);
      EXPECT_EQ(first, next) << "ranges follow one another";
      EXPECT_LE(last - first + 1, int64_t{4} << 20) << "bounded requests";
      next = last + 1;
    }
    EXPECT_EQ(next, static_cast<int64_t>(content_.size()));
    ASSERT_GE(clientPorts.size(), 2u);
    for (const int p : clientPorts) EXPECT_EQ(p, clientPorts.front()) << "one connection";
    doc_->Downloads().Cancel(job);
  }
}

TEST_F(GnutellaDownloadTest, AHostThatTimedOutIsTriedAgain) {
  const uint16_t port = Serve("127.0.0.2", {"--silent-first"});
  const int job = doc_->Downloads().Start(Group({{"127.0.0.2", port}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  ASSERT_TRUE(TickUntil([&] { return shell->Finished(); })) << shell->StatusText();
  const ShellHost* h = shell->FindHost(*ParseDottedAddress("127.0.0.2"), port);
  ASSERT_NE(h, nullptr);
  EXPECT_GE(h->attempts, 2);
  EXPECT_EQ(h->timeouts, 0);
  EXPECT_TRUE(Finished() == content_);
}

TEST_F(GnutellaDownloadTest, AQueuedSourceIsAskedAtItsTimeWithItsPlace) {
  const uint16_t port = Serve("127.0.0.2", {"--queue", "100"});
  const int job = doc_->Downloads().Start(Group({{"127.0.0.2", port}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  const ShellHost* h = shell->FindHost(*ParseDottedAddress("127.0.0.2"), port);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(TickUntil([&] { return h->error == "Queued 2 of 5"; })) << h->error;
  EXPECT_GT(h->retryWait, 90);  // its Retry-After, not our own shorter wait
  EXPECT_LE(h->retryWait, 100);
  EXPECT_EQ(h->queueId, "ID=q1 abc");
  ASSERT_TRUE(TickUntil([&] { return shell->Finished(); })) << shell->StatusText() << h->error;
  EXPECT_NE(servers_.back()->Stdout().find("queued id back"), std::string::npos);
  EXPECT_TRUE(Finished() == content_);
}

TEST_F(GnutellaDownloadTest, BusySilentAndMissingSourcesSayWhy) {
  const uint16_t busy = Serve("127.0.0.2", {"--busy"});
  const uint16_t silent = Serve("127.0.0.4", {"--silent"});
  const int job = doc_->Downloads().Start(
      Group({{"127.0.0.2", busy}, {"127.0.0.3", test::FreePort()}, {"127.0.0.4", silent}}),
      nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  auto error = [&](const char* address, uint16_t port) {
    const ShellHost* h = shell->FindHost(*ParseDottedAddress(address), port);
    return h == nullptr ? std::string("(gone)") : h->error;
  };
  ASSERT_TRUE(TickUntil([&] {
    return error("127.0.0.2", busy) == "Server Busy" &&
           error("127.0.0.4", silent) == "No Response (push sent)";
  })) << error("127.0.0.2", busy) << " / " << error("127.0.0.4", silent);
  EXPECT_EQ(shell->BytesDone(), 0);
  EXPECT_FALSE(shell->Finished());
  EXPECT_EQ(shell->StatusText().rfind("Need More Resource, Trying ", 0), 0u) << shell->StatusText();
}

TEST_F(GnutellaDownloadTest, AWholeFileWaitsForRoomInAFullLibraryAcrossARestart) {
  test::SmallDisk library(work_ / "library", 12 << 20);
  if (!library.Ready()) GTEST_SKIP() << library.Why();
  // The controller's disk thread, which moves the finished file, sees only the mounts of the
  // namespace it was started in: a controller made after the small disk's.
  doc_.reset();
  StartDoc();
  library.Fill();
  doc_->Config().downloadPath = library.Path().string();
  const uint16_t port = Serve("127.0.0.2");
  const int job = doc_->Downloads().Start(Group({{"127.0.0.2", port}}), nullptr, -1);
  DownloadShell* shell = doc_->Downloads().Find(job);
  ASSERT_TRUE(TickUntil([&] { return shell->MovePending(); })) << shell->StatusText();
  EXPECT_NE(shell->StatusText().find("No space left on device"), std::string::npos)
      << shell->StatusText();
  EXPECT_FALSE(shell->Finished());
  // The whole file and its state file stay in the partial folder; the library holds no piece.
  const fs::path partials = DownloadShell::PartialFolder(*doc_);
  const fs::path state = partials / "moon walk (8388608,moon walk).mp3.nfo";
  EXPECT_TRUE(fs::exists(state));
  EXPECT_EQ(fs::file_size(partials / "moon walk (8388608,moon walk).mp3"), content_.size());
  for (const auto& e : fs::directory_iterator(library.Path()))
    EXPECT_EQ(e.path().filename(), "filler") << e.path();

  // A restart finds it whole and tries again: still no room.
  doc_.reset();
  StartDoc();
  doc_->Config().downloadPath = library.Path().string();
  const int resumed = doc_->Downloads().Resume(kName, nullptr, -1);
  ASSERT_GE(resumed, 0);
  DownloadShell* again = doc_->Downloads().Find(resumed);
  ASSERT_TRUE(TickUntil([&] { return again->MovePending(); })) << again->StatusText();

  // Room again: it moves by itself within the next tries.
  fs::remove(library.Path() / "filler");
  ASSERT_TRUE(TickUntil([&] { return again->Finished(); })) << again->StatusText();
  EXPECT_EQ(again->FinalPath(), library.Path() / kName);
  std::ifstream in(library.Path() / kName, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content_);
  EXPECT_FALSE(fs::exists(state));
}

}  // namespace
}  // namespace mirelune
