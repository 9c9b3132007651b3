// Peer exchange against real libtorrent peers on 127.0.0.1: our client knows only peer A, which
// has no data but is connected to seeder B; A's ut_pex names B, we connect to B and the download
// completes byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"
#include "support/ProgramPath.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Subprocess;
using test::TorrentSwarm;

class PexInteropTest : public ::testing::Test {
 protected:
  PexInteropTest()
      : list_(
            loop_, swarm_.Dir() / "client", [] { return ProxyCode{}; },
            [this] { return (swarm_.Dir() / "client" / "downloads").string(); }) {
    ::signal(SIGPIPE, SIG_IGN);
    tick_ = loop_.AddTimer(100ms, [this] { list_.Tick(); });
  }
  ~PexInteropTest() override { loop_.RemoveTimer(tick_); }

  TorrentSwarm swarm_;
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
};

TEST_F(PexInteropTest, PeerLearnedFromALibtorrentPeerServesTheDownload) {
  // 23 pieces of 64 KiB, the last short.
  const std::string content = test::Content(1'500'000 + 33, 19);
  fs::create_directories(swarm_.Dir() / "b");
  fs::create_directories(swarm_.Dir() / "a");
  const fs::path file = swarm_.Dir() / "b" / "clip.bin";
  ASSERT_TRUE(WriteFileAtomic(file, content));
  Subprocess peers({"/usr/bin/python3", test::ProgramPath("lt_pex.py"), file.string(), "16",
                    (swarm_.Dir() / "a").string()},
                   {}, swarm_.Dir());
  std::string line;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        line = peers.Stdout();
        return line.find('\n') != std::string::npos;
      },
      60s))
      << peers.Stderr();
  std::istringstream in(line);
  int portA = 0;
  int portB = 0;
  std::string hash;
  in >> portA >> hash >> portB;
  ASSERT_GT(portA, 0);
  ASSERT_GT(portB, 0);
  ASSERT_EQ(40u, hash.size());

  // Only A is named, and A has none of the data: it can only come from B.
  TorrentList::MagnetStarted started = list_.StartMagnet(
      "magnet:?xt=urn:btih:" + hash + "&dn=Clip&x.pe=127.0.0.1:" + std::to_string(portA), 1,
      nullptr);
  ASSERT_TRUE(started.ok) << started.error;
  CBTControl* t = nullptr;
  auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until) {
    t = list_.Find("Clip");
    if (t != nullptr && t->Assembled()) break;
    loop_.RunOnce(50ms);
  }
  if (t == nullptr || !t->Assembled()) {
    for (const MetadataFetcher* m : list_.Magnets()) ADD_FAILURE() << m->StatusText();
  }
  ASSERT_NE(nullptr, t) << peers.Stdout();
  ASSERT_TRUE(t->Assembled()) << t->ProgressText() << " " << peers.Stdout();
  EXPECT_GE(t->PexPeers().Learned(), 1u);
  ASSERT_EQ(1u, t->OutputFiles().size());
  EXPECT_EQ(content, ReadFile(t->OutputFiles()[0], 1u << 30).value_or("<missing>"));
  // Every byte came from B, none from A (their counts lag up to a second behind).
  uint64_t fromA = 0;
  uint64_t fromB = 0;
  test::WaitFor(
      [&] {
        const std::string out = peers.Stdout();
        const size_t last = out.rfind("UPLOADED A ");
        return last != std::string::npos &&
               std::sscanf(out.c_str() + last, "UPLOADED A %" SCNu64 " B %" SCNu64, &fromA,
                           &fromB) == 2 &&
               fromB >= content.size();
      },
      10s);
  EXPECT_EQ(0u, fromA);
  EXPECT_GE(fromB, content.size()) << peers.Stdout();
}

}  // namespace
}  // namespace mirelune
