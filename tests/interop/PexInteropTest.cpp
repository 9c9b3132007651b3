// Peer exchange against real libtorrent peers on 127.0.0.1, A with no data, B a seeder that never
// connects out. Receiving: our client knows only A, which is connected to B; A's ut_pex names B,
// we connect to B and the download completes byte for byte. Sending: our client knows both, A
// knows no one; ours names B to A, and A connects to B.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

  // Makes the file, starts A and B (A connected to B unless learn) and reads their ports and the
  // info hash; returns the file's content.
  std::string Start(bool learn) {
    // 23 pieces of 64 KiB, the last short.
    std::string content = test::Content(1'500'000 + 33, 19);
    fs::create_directories(swarm_.Dir() / "b");
    fs::create_directories(swarm_.Dir() / "a");
    const fs::path file = swarm_.Dir() / "b" / "clip.bin";
    EXPECT_TRUE(WriteFileAtomic(file, content));
    std::vector<std::string> argv = {"/usr/bin/python3", test::ProgramPath("lt_pex.py"),
                                     file.string(), "16", (swarm_.Dir() / "a").string()};
    if (learn) argv.push_back("learn");
    peers_ = std::make_unique<Subprocess>(argv, std::map<std::string, std::string>{}, swarm_.Dir());
    std::string line;
    EXPECT_TRUE(test::WaitFor(
        [&] {
          line = peers_->Stdout();
          return line.find('\n') != std::string::npos;
        },
        60s))
        << peers_->Stderr();
    std::istringstream in(line);
    in >> portA_ >> hash_ >> portB_;
    EXPECT_GT(portA_, 0);
    EXPECT_GT(portB_, 0);
    EXPECT_EQ(40u, hash_.size());
    return content;
  }
  // Runs until the magnet's torrent is assembled; the torrent, or null.
  CBTControl* Download(const std::string& magnet) {
    TorrentList::MagnetStarted started = list_.StartMagnet(magnet, 1, nullptr);
    EXPECT_TRUE(started.ok) << started.error;
    auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      CBTControl* t = list_.Find("Clip");
      if (t != nullptr && t->Assembled()) return t;
      loop_.RunOnce(50ms);
    }
    for (const MetadataFetcher* m : list_.Magnets()) ADD_FAILURE() << m->StatusText();
    if (CBTControl* t = list_.Find("Clip")) ADD_FAILURE() << t->ProgressText();
    ADD_FAILURE() << peers_->Stdout() << peers_->Stderr();
    return nullptr;
  }

  TorrentSwarm swarm_;
  std::unique_ptr<Subprocess> peers_;
  int portA_ = 0;
  int portB_ = 0;
  std::string hash_;
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
};

TEST_F(PexInteropTest, PeerLearnedFromALibtorrentPeerServesTheDownload) {
  const std::string content = Start(false);
  ASSERT_FALSE(HasFatalFailure());
  // Only A is named, and A has none of the data: it can only come from B.
  CBTControl* t = Download("magnet:?xt=urn:btih:" + hash_ +
                           "&dn=Clip&x.pe=127.0.0.1:" + std::to_string(portA_));
  ASSERT_NE(nullptr, t);
  EXPECT_GE(t->PexPeers().Learned(), 1u);
  ASSERT_EQ(1u, t->OutputFiles().size());
  EXPECT_EQ(content, ReadFile(t->OutputFiles()[0], 1u << 30).value_or("<missing>"));
  // Every byte came from B, none from A (their counts lag up to a second behind).
  uint64_t fromA = 0;
  uint64_t fromB = 0;
  test::WaitFor(
      [&] {
        const std::string out = peers_->Stdout();
        const size_t last = out.rfind("UPLOADED A ");
        return last != std::string::npos &&
               std::sscanf(out.c_str() + last, "UPLOADED A %" SCNu64 " B %" SCNu64, &fromA,
                           &fromB) == 2 &&
               fromB >= content.size();
      },
      10s);
  EXPECT_EQ(0u, fromA);
  EXPECT_GE(fromB, content.size()) << peers_->Stdout();
}

TEST_F(PexInteropTest, ALibtorrentPeerLearnsFromUsWhereTheSeederListens) {
  const std::string content = Start(true);
  ASSERT_FALSE(HasFatalFailure());
  // We reach both; A reaches B only once our list has named it (B connects to no one).
  CBTControl* t = Download("magnet:?xt=urn:btih:" + hash_ + "&dn=Clip&x.pe=127.0.0.1:" +
                           std::to_string(portB_) + "&x.pe=127.0.0.1:" + std::to_string(portA_));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(content, ReadFile(t->OutputFiles()[0], 1u << 30).value_or("<missing>"));
  const std::string port = " " + std::to_string(portB_);
  auto until = std::chrono::steady_clock::now() + 30s;
  auto knowsB = [&] {
    const std::string out = peers_->Stdout();
    const size_t last = out.rfind("A PEERS");
    if (last == std::string::npos) return false;
    const std::string line = out.substr(last, out.find('\n', last) - last) + " ";
    return line.find(port + " ") != std::string::npos;
  };
  while (!knowsB() && std::chrono::steady_clock::now() < until) loop_.RunOnce(50ms);
  EXPECT_TRUE(knowsB()) << peers_->Stdout();
}

}  // namespace
}  // namespace mirelune
