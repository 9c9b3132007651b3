// The piece plan of a multi-source download on real files: where new connections start, which
// claims are refused, how resumed and joined pieces are checked, and whole downloads from
// several simulated hosts (one of them sending wrong bytes).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/gtransfer/ChunkPlan.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// The content of the file every honest host offers.
std::string Original(int64_t length) {
  std::string data(static_cast<size_t>(length), '\0');
  for (int64_t i = 0; i < length; ++i) {
    data[static_cast<size_t>(i)] = static_cast<char>((i * 2654435761u >> 13) & 0xFF);
  }
  return data;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FakeHolder : public RangeHolder {
 public:
  explicit FakeHolder(uint32_t address, int64_t measured = 0)
      : address_(address), measured_(measured) {}
  double RangeSpeed() const override { return speed; }
  bool IsReceiving() const override { return receiving; }
  uint32_t HostAddress() const override { return address_; }
  int64_t HostMeasuredSpeed() const override { return measured_; }
  std::string HostSha1Hash() const override { return "HASH"; }
  void AllowHostRetry() override { ++retries; }
  void CloseRange() override {
    closed = true;
    receiving = false;
  }

  double speed = 0;
  bool receiving = false;
  bool closed = false;
  int retries = 0;

 private:
  uint32_t address_;
  int64_t measured_;
};

class FakeOwner : public ChunkPlanOwner {
 public:
  void MarkAddressBad(uint32_t address) override { bad.push_back(address); }
  void FileComplete() override { ++finished; }
  void PieceFileError(const std::string& text) override { errors.push_back(text); }
  void MergeDone() override { ++mergesDone; }
  bool IsBad(uint32_t address) const {
    return std::find(bad.begin(), bad.end(), address) != bad.end();
  }

  std::vector<uint32_t> bad;
  int finished = 0;
  int mergesDone = 0;
  std::vector<std::string> errors;
};

class ChunkPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { Begin(100000); }

  // A new download of `length` bytes in an emptied directory, with no connections.
  void Fresh(int64_t length) {
    all.clear();
    owner = FakeOwner{};
    plan.reset();
    std::filesystem::remove_all(dir.path() / "Chunks");
    std::filesystem::remove(dir / "song (1).mp3");
    Begin(length);
  }

  void Begin(int64_t length) {
    data = Original(length);
    plan = std::make_unique<ChunkPlan>(owner);
    ASSERT_TRUE(plan->SetFiles(dir.path(), "song (1).mp3", dir / "Chunks", "song.mp3"));
    plan->Start(length);
  }

  // A connection that gets its range, opens its file and claims it, as after a good response.
  std::optional<ByteRange> Connect(FakeHolder& h) {
    auto range = plan->GetNextRange(h, all);
    if (!range) return range;
    std::string error;
    EXPECT_TRUE(plan->OpenTarget(h, &error)) << error;
    if (!plan->ClaimRange(h, all)) return std::nullopt;
    h.receiving = true;
    return range;
  }

  // Writes `content`'s bytes [from, to) in reads of at most 16384 bytes; stops when full.
  void Send(FakeHolder& h, const std::string& content, int64_t from, int64_t to) {
    while (from < to) {
      const int64_t n = std::min<int64_t>(16384, to - from);
      std::string error;
      ASSERT_TRUE(plan->Write(h, std::string_view(content).substr(from, n), &error)) << error;
      from += n;
      if (plan->TargetFull(h)) break;
    }
  }

  void Leave(FakeHolder& h) { all.erase(std::remove(all.begin(), all.end(), &h), all.end()); }
  int Merge() {
    int steps = 0;
    while (plan->CheckComplete(all)) ++steps;
    return steps;
  }
  // s / floor(s + a) places a new piece at exactly `f` of a gap from 0 of `length` bytes.
  static void SpeedsFor(int64_t f, int64_t length, FakeHolder& filling, int64_t* measured) {
    filling.speed = static_cast<double>(f);
    *measured = length - f;
  }

  test::TempDir dir{"chunkplan"};
  FakeOwner owner;
  std::unique_ptr<ChunkPlan> plan;
  std::vector<RangeHolder*> all;
  std::string data;
};

// Host A takes the whole file; B, started while A receives, splits the rest by speed; A stops
// 4096 bytes into B's chunk and the merge joins the two through the overlap.
TEST_F(ChunkPlanTest, SecondHostSplitsBySpeedAndTheJointIsChecked) {
  struct Case {
    double speedA;
    int64_t measuredB;
    int64_t start;  // after A wrote 20000 bytes of 100000
  };
  const Case cases[] = {
      {3000, 1000, 20000 + 80000 * 3000 / 4000},
      {2500.5, 1000, 20000 + static_cast<int64_t>(80000 * 2500.5 / 3500)},
      {0, 1000, 60000},  // A has no elapsed second yet: halfway
      {3000, 0, 60000},  // B's host never measured: halfway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Fresh(100000);
    FakeHolder a(1), b(2, c.measuredB);
    all = {&a, &b};
    auto ra = Connect(a);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->start, 0);
    EXPECT_EQ(ra->end, 100000);
    Send(a, data, 0, 20000);
    a.speed = c.speedA;

    auto rb = Connect(b);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->start, c.start);
    EXPECT_EQ(rb->end, 100000);
    EXPECT_EQ(plan->StopPos(), c.start + 4096);
    EXPECT_EQ(plan->Overlap(), 4096);
    ASSERT_EQ(plan->Chunks().size(), 1u);
    EXPECT_EQ(plan->Chunks()[0]->HostFamily, 1);
    EXPECT_EQ(plan->Chunks()[0]->Path,
              dir / "Chunks" / ("song (" + std::to_string(c.start) + ").mp3"));

    Send(a, data, 20000, 100000);
    EXPECT_TRUE(plan->TargetFull(a));
    EXPECT_GE(plan->Completed(), c.start + 4096);
    Send(b, data, c.start, 100000);
    EXPECT_TRUE(plan->TargetFull(b));
    // Every byte is held once the pieces are in, the overlap counted once.
    EXPECT_EQ(plan->BytesDone(), 100000);

    EXPECT_EQ(Merge(), 0) << "nothing merges while both connections hold their pieces";
    Leave(a);
    Leave(b);
    EXPECT_EQ(Merge(), 1);
    EXPECT_EQ(owner.finished, 1);
    EXPECT_TRUE(plan->Chunks().empty());
    EXPECT_EQ(plan->Completed(), 100000);
    plan->ClosePartialFile();
    EXPECT_EQ(ReadAll(plan->PartialPath()), data);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "Chunks"));
    EXPECT_TRUE(owner.bad.empty());
  }
}

// Gaps of 16384 bytes or less are left to the connection filling them, with or without chunks.
TEST_F(ChunkPlanTest, SmallGapsAreNotSplit) {
  for (int64_t gap : {16384, 16385}) {
    SCOPED_TRACE(gap);
    // No chunks: the partial file is busy and `gap` bytes of the file are left.
    Fresh(100000);
    FakeHolder a(1), b(2), c(3);
    all = {&a, &b, &c};
    ASSERT_TRUE(Connect(a));
    Send(a, data, 0, 100000 - gap);
    EXPECT_EQ(plan->GetNextRange(b, all).has_value(), gap > 16384);

    // With chunks: the largest remaining piece is a chunk with `gap` bytes still to come.
    Fresh(100000);
    FakeHolder d(1), e(2);
    all = {&d, &e, &c};
    ASSERT_TRUE(Connect(d));
    auto re = Connect(e);  // halfway: [50000, 100000)
    ASSERT_TRUE(re);
    Send(d, data, 0, 50000 + 4096);
    Send(e, data, 50000, 100000 - gap);
    EXPECT_EQ(plan->GetNextRange(c, all).has_value(), gap > 16384);
  }
}

// A claim is refused when it would leave a piece under 8192 bytes, at each place a new chunk
// can go. The piece is placed at an exact offset through the speeds.
TEST_F(ChunkPlanTest, ClaimsLeavingPiecesUnder8192AreRefused) {
  // At the end of a file without chunks.
  for (int64_t tail : {8191, 8192}) {
    Fresh(100000);
    FakeHolder a(1);
    all = {&a};
    ASSERT_TRUE(Connect(a));
    int64_t measured = 0;
    SpeedsFor(100000 - tail, 100000, a, &measured);
    FakeHolder b(2, measured);
    all.push_back(&b);
    auto range = plan->GetNextRange(b, all);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, 100000 - tail);
    ASSERT_TRUE(plan->OpenTarget(b, nullptr));
    EXPECT_EQ(plan->ClaimRange(b, all), tail >= 8192) << tail;
    // A refused chunk leaves no file behind and no change to the plan.
    if (tail < 8192) {
      EXPECT_TRUE(plan->Chunks().empty());
      EXPECT_EQ(plan->StopPos(), 100000);
      EXPECT_TRUE(std::filesystem::is_empty(dir / "Chunks"));
    }
  }
  // Inside a chunk: too close to its end, or too close to its start (its filled bytes count).
  struct Case {
    double v;
    int64_t a;
    bool accepted;
  };
  const Case inside[] = {{20, 1, false}, {1, 20, false}, {1, 1, true}};
  for (const Case& c : inside) {
    Fresh(100000);
    FakeHolder a(1), b(2), d(3, c.a);
    all = {&a, &b};
    ASSERT_TRUE(Connect(a));
    ASSERT_TRUE(Connect(b));  // [50000, 100000); the partial file stops at 54096
    Send(a, data, 0, 20000);
    b.speed = c.v;
    all.push_back(&d);
    auto range = plan->GetNextRange(d, all);  // the chunk's 50000 bytes are the largest gap
    ASSERT_TRUE(range);
    ASSERT_TRUE(plan->OpenTarget(d, nullptr));
    EXPECT_EQ(plan->ClaimRange(d, all), c.accepted) << range->start;
    if (c.accepted) {
      ASSERT_EQ(plan->Chunks().size(), 2u);
      EXPECT_EQ(plan->Chunks()[0]->End(), 75000 + 4096);
      EXPECT_EQ(plan->Chunks()[0]->OverlapBytes, 4096);
      EXPECT_EQ(plan->Chunks()[1]->StartPos, 75000);
      EXPECT_EQ(plan->Chunks()[1]->End(), 100000);
      EXPECT_EQ(plan->Chunks()[1]->OverlapBytes, 0);
    } else {
      EXPECT_EQ(plan->Chunks().size(), 1u);
      EXPECT_EQ(plan->Chunks()[0]->End(), 100000);
    }
  }
}

// A partial file of 4096 bytes or less is fetched again from 0; a longer one resumes 4096 bytes
// before its end, and those bytes must match what is on disk.
TEST_F(ChunkPlanTest, ResumingThePartialFileChecksTheOverlap) {
  for (int64_t held : {4096, 4097, 10000}) {
    SCOPED_TRACE(held);
    Fresh(100000);
    FakeHolder a(1);
    all = {&a};
    ASSERT_TRUE(Connect(a));
    Send(a, data, 0, held);
    a.CloseRange();
    Leave(a);

    FakeHolder b(2);
    all = {&b};
    auto range = plan->GetNextRange(b, all);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->end, 100000);
    if (held <= 4096) {
      EXPECT_EQ(range->start, 0);
      EXPECT_FALSE(range->resumed);
      EXPECT_EQ(plan->Completed(), 0);
      continue;
    }
    EXPECT_EQ(range->start, held - 4096);
    EXPECT_TRUE(range->resumed);
    ASSERT_TRUE(plan->OpenTarget(b, nullptr));
    ASSERT_TRUE(plan->ClaimRange(b, all));
    const std::string overlap = data.substr(held - 4096, 4096);
    EXPECT_EQ(plan->CompareOverlap(b, overlap), ChunkPlan::OverlapCheck::kEqual);
    std::string wrong = overlap;
    wrong[100] ^= 1;
    EXPECT_EQ(plan->CompareOverlap(b, wrong), ChunkPlan::OverlapCheck::kDifferent);
    EXPECT_EQ(plan->CompareOverlap(b, overlap.substr(1)), ChunkPlan::OverlapCheck::kError);

    // A host sending different overlap bytes leaves the verified list and is marked Bad; the
    // partial file keeps its bytes.
    plan->OverlapDisagreed(b, all);
    EXPECT_EQ(b.retries, 1);
    EXPECT_TRUE(owner.IsBad(2));
    EXPECT_FALSE(owner.IsBad(1));
    EXPECT_EQ(plan->Verified(), std::vector<uint32_t>{1});
    EXPECT_EQ(plan->Completed(), held);
  }
}

// Two families whose bytes disagree where they join: the one holding fewer bytes is dropped and
// its hosts marked Bad; on a tie between a chunk's family and the partial file's, the partial
// file's is dropped.
TEST_F(ChunkPlanTest, DisagreeingJointDropsTheSmallerFamily) {
  struct Case {
    int64_t chunkBytes;  // B's chunk is [15904, 40000); the partial file holds 20000 bytes
    bool partialDropped;
  };
  for (const Case& c : {Case{10000, false}, Case{20000, true}}) {
    SCOPED_TRACE(c.chunkBytes);
    Fresh(40000);
    FakeHolder a(1);
    all = {&a};
    ASSERT_TRUE(Connect(a));
    int64_t measured = 0;
    SpeedsFor(15904, 40000, a, &measured);
    FakeHolder b(2, measured);
    all.push_back(&b);
    ASSERT_EQ(Connect(b)->start, 15904);
    Send(a, data, 0, 20000);  // 20000 bytes for family 0
    std::string wrong = data;
    for (char& ch : wrong) ch = static_cast<char>(ch ^ 0x5A);
    Send(b, wrong, 15904, 15904 + c.chunkBytes);
    Leave(a);
    Leave(b);

    EXPECT_TRUE(plan->CheckComplete(all));
    if (c.partialDropped) {
      EXPECT_EQ(owner.bad, std::vector<uint32_t>{1});
      EXPECT_EQ(plan->Completed(), 0);
      EXPECT_TRUE(plan->Verified().empty());
      EXPECT_EQ(plan->Chunks()[0]->BytesCompleted, c.chunkBytes);
      EXPECT_EQ(std::filesystem::file_size(plan->PartialPath()), 0u);
    } else {
      EXPECT_EQ(owner.bad, std::vector<uint32_t>{2});
      EXPECT_EQ(plan->Completed(), 20000);
      ASSERT_EQ(plan->Chunks().size(), 1u);
      EXPECT_EQ(plan->Chunks()[0]->BytesCompleted, 0);
      EXPECT_TRUE(plan->Chunks()[0]->Family.empty());
      EXPECT_FALSE(std::filesystem::exists(plan->Chunks()[0]->Path));
      // The emptied chunk is joined to the partial file and fetched again as part of it.
      EXPECT_TRUE(plan->CheckComplete(all));
      EXPECT_TRUE(plan->Chunks().empty());
      EXPECT_EQ(plan->StopPos(), 40000);
    }
  }
}

// Whole downloads from three simulated hosts that each send at their own pace, reconnect after
// each range and resume pieces as the connection of a download does.
class DownloadSimulation : public ChunkPlanTest {
 protected:
  struct Host {
    uint32_t address;
    int64_t rate;  // bytes a second
    bool wrong;    // sends bytes that differ from the original everywhere
    int64_t measured = 0;
  };
  struct Conn {
    Host* host;
    std::unique_ptr<FakeHolder> holder;
    ByteRange range;
    int64_t pos = 0;
    int64_t sent = 0;
    int seconds = 0;
  };

  // Runs until the plan reports the file complete; false when it never does.
  bool Run(std::vector<Host>& hosts, int maxSeconds) {
    std::string wrong = data;
    for (char& ch : wrong) ch = static_cast<char>(ch ^ 0x5A);
    std::vector<std::unique_ptr<Conn>> conns;
    for (int second = 0; second < maxSeconds && owner.finished == 0; ++second) {
      for (Host& host : hosts) {
        if (owner.IsBad(host.address)) continue;
        if (std::any_of(conns.begin(), conns.end(),
                        [&](const auto& c) { return c->host == &host; })) {
          continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->host = &host;
        conn->holder = std::make_unique<FakeHolder>(host.address, host.measured);
        all.push_back(conn->holder.get());
        auto range = plan->GetNextRange(*conn->holder, all);
        if (range && plan->OpenTarget(*conn->holder, nullptr) &&
            plan->ClaimRange(*conn->holder, all)) {
          conn->holder->receiving = true;
          conn->range = *range;
          conn->pos = range->start;
        } else {
          conn->holder->CloseRange();
        }
        conns.push_back(std::move(conn));
      }
      for (auto& conn : conns) {
        FakeHolder& h = *conn->holder;
        if (h.closed) continue;
        const std::string& content = conn->host->wrong ? wrong : data;
        int64_t budget = conn->host->rate;
        if (conn->range.resumed) {
          const std::string overlap = content.substr(conn->pos, 4096);
          if (plan->CompareOverlap(h, overlap) != ChunkPlan::OverlapCheck::kEqual) {
            plan->OverlapDisagreed(h, all);
            h.CloseRange();
            continue;
          }
          plan->OverlapAgreed(h);
          conn->range.resumed = false;
          conn->pos += 4096;
          budget -= 4096;
        }
        const int64_t to = std::min(conn->range.end, conn->pos + std::max<int64_t>(budget, 0));
        while (conn->pos < to && !h.closed) {
          const int64_t n = std::min<int64_t>(16384, to - conn->pos);
          std::string error;
          if (!plan->Write(h, std::string_view(content).substr(conn->pos, n), &error)) {
            ADD_FAILURE() << error;
            return false;
          }
          conn->pos += n;
          conn->sent += n;
          if (plan->TargetFull(h)) h.CloseRange();
        }
        if (conn->pos >= conn->range.end) h.CloseRange();
        ++conn->seconds;
        h.speed = static_cast<double>(conn->sent) / conn->seconds;
        if (h.closed) conn->host->measured = static_cast<int64_t>(h.speed);
      }
      // Closed connections go, and after each the pieces are merged.
      for (size_t i = 0; i < conns.size();) {
        if (!conns[i]->holder->closed) {
          ++i;
          continue;
        }
        Leave(*conns[i]->holder);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        Merge();
      }
      maxPieces = std::max(maxPieces, plan->Chunks().size());
    }
    return owner.finished == 1;
  }

  size_t maxPieces = 0;
};

TEST_F(DownloadSimulation, ThreeHostsFetchTheFileInPieces) {
  Begin(300000);
  std::vector<Host> hosts = {{1, 9000, false}, {2, 6000, false}, {3, 4000, false}};
  ASSERT_TRUE(Run(hosts, 1000));
  EXPECT_GE(maxPieces, 2u);
  EXPECT_TRUE(owner.bad.empty());
  EXPECT_EQ(plan->Completed(), 300000);
  plan->ClosePartialFile();
  EXPECT_EQ(ReadAll(plan->PartialPath()), data);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Chunks"));
}

TEST_F(DownloadSimulation, AHostSendingWrongBytesIsMarkedBadAndItsPiecesFetchedAgain) {
  Begin(300000);
  std::vector<Host> hosts = {{1, 9000, false}, {2, 6000, false}, {3, 2000, true}};
  ASSERT_TRUE(Run(hosts, 2000));
  EXPECT_TRUE(owner.IsBad(3));
  EXPECT_FALSE(owner.IsBad(1));
  EXPECT_FALSE(owner.IsBad(2));
  plan->ClosePartialFile();
  EXPECT_EQ(ReadAll(plan->PartialPath()), data);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Chunks"));
}

// A write the disk refuses is reported and not counted.
TEST_F(ChunkPlanTest, FailedWriteIsReportedAndNotCounted) {
  FakeHolder a(1);
  all = {&a};
  ASSERT_TRUE(Connect(a));
  Send(a, data, 0, 30000);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool written = plan->Write(a, std::string_view(data).substr(30000, 16384), &error);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(plan->Completed(), 30000);
  // The next write lands right after the counted bytes.
  ASSERT_TRUE(plan->Write(a, std::string_view(data).substr(30000, 20000), &error)) << error;
  plan->ClosePartialFile();
  EXPECT_EQ(ReadAll(plan->PartialPath()), data.substr(0, 50000));
}

// Names and files: chunk names, names that would leave their directory, files read back.
TEST_F(ChunkPlanTest, FileNamesStayInTheirDirectories) {
  EXPECT_EQ(ChunkPlan::ChunkName("song.mp3", 5), "song (5).mp3");
  EXPECT_EQ(ChunkPlan::ChunkName("a.b.c", 70000), "a.b (70000).c");
  EXPECT_EQ(ChunkPlan::ChunkName("noext", 0), "noext (0)");
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(plan->SetFiles(dir.path(), bad, dir / "Chunks", "song.mp3")) << bad;
    EXPECT_FALSE(plan->SetFiles(dir.path(), "p.mp3", dir / "Chunks", bad)) << bad;
  }

  FakeHolder a(1), b(2);
  all = {&a, &b};
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Connect(b));
  struct stat st {};
  ASSERT_EQ(::stat(plan->Chunks()[0]->Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Send(a, data, 0, 4097);
  Send(b, data, 50000, 60000);
  a.CloseRange();
  b.CloseRange();
  plan->CloseFiles();

  // Read back as from the state file: sizes on disk count, a chunk name with a '/' is refused.
  FakeOwner other;
  ChunkPlan again(other);
  ASSERT_TRUE(again.SetFiles(dir.path(), "song (1).mp3", dir / "Chunks", "song.mp3"));
  again.Restore(100000, 54096, 4096, 1);
  EXPECT_EQ(again.Completed(), 4097);
  auto loaded = [](const char* name) {
    DownloadChunk chunk;
    chunk.Name = name;
    chunk.Path = "/etc/passwd";
    chunk.StartPos = 50000;
    chunk.FileLength = 50000;
    chunk.BytesCompleted = 77;
    return chunk;
  };
  EXPECT_FALSE(again.RestoreChunk(loaded("../song (50000).mp3")));
  ASSERT_TRUE(again.RestoreChunk(loaded("song (50000).mp3")));
  EXPECT_EQ(again.Chunks()[0]->Path, dir / "Chunks" / "song (50000).mp3");
  EXPECT_EQ(again.Chunks()[0]->BytesCompleted, 10000);
  EXPECT_EQ(again.BytesDone(), 10000 + 1);
}

// With a disk worker the copy of a merge runs there: until its result comes back through the
// loop nothing counts, its two pieces are handed to nobody, and given up it leaves the files as
// they were.
TEST_F(ChunkPlanTest, AMergeCopiedByTheDiskWorkerCountsWhenItsResultRunsOnTheLoop) {
  EventLoop loop;
  DiskWorker disk(loop);
  for (const bool abandonFirst : {false, true}) {
    SCOPED_TRACE(abandonFirst ? "given up once" : "straight");
    Fresh(100000);
    plan->SetDiskWorker(&disk);
    FakeHolder a(1), b(2, 1000);
    all = {&a, &b};
    ASSERT_TRUE(Connect(a));
    Send(a, data, 0, 20000);
    a.speed = 3000;
    auto rb = Connect(b);
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->start, 80000);
    Send(a, data, 20000, 100000);  // stops 4096 bytes into the chunk
    Send(b, data, 80000, 90000);   // the chunk is not full: its rest would be fetched
    Leave(a);
    Leave(b);
    const int64_t before = plan->Completed();  // past the joint: the last write ran over it
    ASSERT_GE(before, 84096);

    if (abandonFirst) {
      // The worker is busy with something else until the merge is given up (usually): its copy
      // then never begins. Either way nothing counts by half: the files are as before, or the
      // merge counted and its chunk is gone.
      std::promise<void> go;
      disk.Submit([release = go.get_future().share()] {
        release.wait();
        return DiskWorker::Done{};
      });
      EXPECT_FALSE(plan->CheckComplete(all));
      ASSERT_TRUE(plan->Merging());
      std::thread releaser([&go] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        go.set_value();
      });
      plan->SettleMerge(true);
      releaser.join();
      EXPECT_FALSE(plan->Merging());
      EXPECT_EQ(owner.mergesDone, 0);
      const int64_t size = static_cast<int64_t>(std::filesystem::file_size(plan->PartialPath()));
      if (plan->Chunks().empty()) {
        EXPECT_EQ(plan->Completed(), 90000);
        EXPECT_EQ(size, 90000);
        continue;
      }
      EXPECT_EQ(plan->Completed(), before);
      EXPECT_EQ(size, before);
      ASSERT_EQ(plan->Chunks().size(), 1u);
      EXPECT_TRUE(std::filesystem::exists(plan->Chunks()[0]->Path));
      for (int i = 0; i < 5; ++i) loop.RunOnce(std::chrono::milliseconds(5));
      EXPECT_EQ(owner.mergesDone, 0);
    }

    EXPECT_FALSE(plan->CheckComplete(all));
    ASSERT_TRUE(plan->Merging());
    EXPECT_FALSE(plan->CheckComplete(all)) << "one merge at a time";
    EXPECT_EQ(plan->Completed(), before);
    ASSERT_EQ(plan->Chunks().size(), 1u);
    FakeHolder c(3, 1000);
    all = {&c};
    EXPECT_FALSE(plan->GetNextRange(c, all)) << "neither the partial file nor the chunk is free";

    for (int i = 0; i < 1000 && owner.mergesDone == 0; ++i)
      loop.RunOnce(std::chrono::milliseconds(10));
    ASSERT_EQ(owner.mergesDone, 1);
    EXPECT_FALSE(plan->Merging());
    EXPECT_TRUE(plan->Chunks().empty());
    EXPECT_EQ(plan->Completed(), 90000);
    EXPECT_EQ(plan->StopPos(), 100000);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "Chunks"));
    EXPECT_EQ(ReadAll(plan->PartialPath()), data.substr(0, 90000));
    const auto rc = plan->GetNextRange(c, all);
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->start, 90000 - 4096);
    EXPECT_TRUE(rc->resumed);
    EXPECT_TRUE(owner.errors.empty());
    all.clear();
  }
  plan.reset();  // before the worker it used
}

// A full disk during a merge copied by the disk worker: the error comes back through the loop,
// nothing counts and the partial file is cut back; with room again the same merge goes through.
TEST_F(ChunkPlanTest, AMergeTheDiskWorkerCannotWriteIsReportedAndMadeAgainWithRoom) {
  test::SmallDisk disk(dir / "small", 256 << 10);
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  EventLoop loop;
  DiskWorker worker(loop);
  data = Original(100000);
  plan = std::make_unique<ChunkPlan>(owner);
  ASSERT_TRUE(plan->SetFiles(disk.Path(), "song (1).mp3", disk.Path() / "Chunks", "song.mp3"));
  plan->Start(100000);
  plan->SetDiskWorker(&worker);
  FakeHolder a(1), b(2, 1000);
  all = {&a, &b};
  ASSERT_TRUE(Connect(a));
  Send(a, data, 0, 20000);
  a.speed = 3000;
  ASSERT_TRUE(Connect(b));
  Send(a, data, 20000, 100000);
  Send(b, data, 80000, 100000);
  all.clear();
  const int64_t before = plan->Completed();
  disk.Fill();

  auto mergeOnce = [&] {
    EXPECT_FALSE(plan->CheckComplete(all));
    EXPECT_TRUE(plan->Merging());
    for (int i = 0; i < 1000 && plan->Merging(); ++i) loop.RunOnce(std::chrono::milliseconds(10));
  };
  mergeOnce();
  ASSERT_EQ(owner.errors.size(), 1u);
  EXPECT_NE(owner.errors[0].find("space"), std::string::npos) << owner.errors[0];
  EXPECT_EQ(owner.mergesDone, 0) << "a failed merge is not made again at once";
  EXPECT_EQ(plan->Completed(), before);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(plan->PartialPath())), before);
  ASSERT_EQ(plan->Chunks().size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(plan->Chunks()[0]->Path), 20000u);

  std::filesystem::remove(disk.Path() / "filler");
  mergeOnce();
  EXPECT_EQ(owner.errors.size(), 1u);
  EXPECT_EQ(owner.mergesDone, 1);
  EXPECT_TRUE(plan->Chunks().empty());
  EXPECT_EQ(Merge(), 0);
  EXPECT_EQ(owner.finished, 1);
  plan->ClosePartialFile();
  EXPECT_EQ(ReadAll(plan->PartialPath()), data);
  plan.reset();
}

// A process killed while the disk worker merged: what the files hold then (the copy cut short,
// or the chunk's file already gone with the result never counted) is read back as from the
// state file written before the merge, and the download completes with the right bytes.
TEST_F(ChunkPlanTest, AMergeCutShortByAKillIsMadeAgainAfterTheRestart) {
  const struct {
    const char* what;
    int64_t copied;  // bytes of the chunk past the joint already in the partial file
    bool chunkFileThere;
  } cases[] = {
      {"copy cut short", 3000, true},
      {"chunk file deleted, result never counted", 100000 - 80000 - 4096, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fresh(100000);
    FakeHolder a(1), b(2, 1000);
    all = {&a, &b};
    ASSERT_TRUE(Connect(a));
    Send(a, data, 0, 20000);
    a.speed = 3000;
    ASSERT_TRUE(Connect(b));
    Send(a, data, 20000, 84096);
    Send(b, data, 80000, 100000);
    all.clear();
    // What the state file holds.
    const int64_t stopPos = plan->StopPos(), overlap = plan->Overlap();
    const int32_t familyAge = plan->FamilyAge();
    DownloadChunk saved;
    saved.Name = plan->Chunks()[0]->Name;
    saved.StartPos = plan->Chunks()[0]->StartPos;
    saved.FileLength = plan->Chunks()[0]->FileLength;
    saved.OverlapBytes = plan->Chunks()[0]->OverlapBytes;
    saved.HostFamily = plan->Chunks()[0]->HostFamily;
    const std::filesystem::path chunkPath = plan->Chunks()[0]->Path;
    plan->CloseFiles();
    plan.reset();
    {
      // The killed copy's bytes in the partial file.
      std::fstream partial(dir / "song (1).mp3", std::ios::in | std::ios::out | std::ios::binary);
      partial.seekp(84096);
      partial.write(data.data() + 84096, static_cast<std::streamsize>(k.copied));
    }
    if (!k.chunkFileThere) std::filesystem::remove(chunkPath);

    EventLoop loop;
    DiskWorker disk(loop);
    plan = std::make_unique<ChunkPlan>(owner);
    ASSERT_TRUE(plan->SetFiles(dir.path(), "song (1).mp3", dir / "Chunks", "song.mp3"));
    plan->SetDiskWorker(&disk);
    plan->Restore(100000, stopPos, overlap, familyAge);
    ASSERT_TRUE(plan->RestoreChunk(std::move(saved)));
    for (int i = 0; i < 1000 && owner.finished == 0; ++i) {
      Merge();
      loop.RunOnce(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(owner.finished, 1);
    EXPECT_TRUE(owner.errors.empty());
    plan->ClosePartialFile();
    EXPECT_EQ(ReadAll(plan->PartialPath()), data);
    plan.reset();
  }
}

// An empty file is complete at once, and its partial file exists to be moved.
TEST_F(ChunkPlanTest, EmptyFileFinishesWithAPartialFile) {
  Fresh(0);
  FakeHolder a(1);
  all = {&a};
  EXPECT_FALSE(plan->GetNextRange(a, all));
  EXPECT_FALSE(plan->CheckComplete(all));
  EXPECT_FALSE(plan->CheckComplete(all));
  EXPECT_EQ(owner.finished, 1);
  EXPECT_TRUE(std::filesystem::exists(plan->PartialPath()));
}

}  // namespace
}  // namespace mirelune
