// The engine session as both front ends start it: one order, one list with its job numbers, the
// torrent list it owns, what a restart brings back, and the refusals (a second copy, a web server
// the run asked for that cannot listen).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/OptionsApply.h"
#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/EventLoop.h"
#include "core/session/EngineSession.h"
#include "core/transfers/GnuDocTransfers.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class EngineSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("MIRELUNE_HOME")) saved_ = old;
    ::setenv("MIRELUNE_HOME", home_.path().c_str(), 1);
    // No web cache of the default list is ever asked.
    std::ofstream(work_.path() / "WebCache.net") << "http://127.0.0.1:1/none\n";
  }
  void TearDown() override {
    if (saved_.empty())
      ::unsetenv("MIRELUNE_HOME");
    else
      ::setenv("MIRELUNE_HOME", saved_.c_str(), 1);
  }
  SessionOptions Options() const {
    SessionOptions options;
    options.currentDirectory = work_.path().string();
    options.announcedAddress = "127.0.0.1";
    options.announcedPort = std::to_string(port_);
    return options;
  }
  // A job of every kind the list numbers: a Gnutella result of a host that is not there.
  static SearchHit GnutellaHit(const std::string& name) {
    SearchHit hit;
    hit.kind = SearchHit::kGnutella;
    hit.name = name;
    hit.location = "127.0.0.1:1";
    hit.peerAddress = "127.0.0.1";
    hit.peerPort = "1";
    hit.sizeKb = 10;
    hit.hash = "urn:sha1:" + std::string(32, name[0] == 'a' ? 'A' : 'B');
    hit.extra = "1";
    return hit;
  }

  test::TempDir home_{"session-home"};
  test::TempDir work_{"session-work"};
  uint16_t port_ = test::FreePort();
  std::string saved_;
  EventLoop loop_;
};

TEST_F(EngineSessionTest, StartsInOneOrderAndARestartBringsTheJobsBackUnderTheirNumbers) {
  uint32_t first = 0;
  {
    AppCore core;
    EngineSession session(loop_, core);
    ASSERT_EQ(EngineSession::StartResult::kStarted, session.Start(Options()));
    // The run's port is the one listened on, open before the list could start a job.
    EXPECT_EQ(std::to_string(port_), core.announcedPort);
    EXPECT_TRUE(Accepts(port_));
    ASSERT_NE(nullptr, session.Jobs());
    ASSERT_NE(nullptr, session.Controller());
    EXPECT_EQ(0, session.Jobs()->Count());
    first = session.Jobs()->Add(GnutellaHit("alpha.mp3"));
    // The torrents take their numbers from the same list.
    EXPECT_NE(first, static_cast<uint32_t>(session.Torrents()->NewJobNumber()));
    session.Stop();
    EXPECT_EQ(nullptr, session.Jobs());
    EXPECT_FALSE(Accepts(port_));
  }
  AppCore core;
  EngineSession session(loop_, core);
  ASSERT_EQ(EngineSession::StartResult::kStarted, session.Start(Options()));
  ASSERT_EQ(1, session.Jobs()->Count());
  EXPECT_EQ(first, session.Jobs()->Row(0).job);
  EXPECT_EQ("alpha.mp3", session.Jobs()->Row(0).name);
  const uint32_t second = session.Jobs()->Add(GnutellaHit("beta.mp3"));
  EXPECT_NE(first, second);
}

// The torrents are the session's: a torrent opened through its Transfers list is in its list,
// in the controller's directory and download path, and a new library directory from the options
// reaches the open torrent and the ones made after it. They are gone once the session stops.
TEST_F(EngineSessionTest, TheTorrentListIsTheSessionsOnTheControllersPaths) {
  AppCore core;
  EngineSession session(loop_, core);
  ASSERT_EQ(EngineSession::StartResult::kStarted, session.Start(Options()));
  TorrentList* torrents = session.Torrents();
  ASSERT_NE(nullptr, torrents);
  const fs::path file = work_.path() / "clip.torrent";
  ASSERT_TRUE(WriteFileAtomic(
      file, test::TorrentBytes("http://127.0.0.1:1/announce",
                               test::InfoDict("clip.bin", std::string(5000, 'c'), 1024))));
  const TransferJobList::OpenedJob opened = session.Jobs()->OpenTorrent(file.string());
  ASSERT_TRUE(opened.error.empty()) << opened.error;
  const CBTControl* t = torrents->Find("clip");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(fs::path(core.workingDirectory) / TorrentList::kTemporaryDirectoryName,
            torrents->TemporaryDirectory());
  EXPECT_EQ(fs::path(core.libraryDirectory), t->DownloadDirectory());

  const fs::path moved = work_.path() / "moved-library";
  MiscPageValues page = MiscPageFromApp(core);
  page.libraryDirectory = moved.string();
  ASSERT_EQ("", ApplyMiscPage(core, torrents, page));
  EXPECT_EQ(moved, t->DownloadDirectory());
  const fs::path second = work_.path() / "second.torrent";
  ASSERT_TRUE(WriteFileAtomic(
      second, test::TorrentBytes("http://127.0.0.1:1/announce",
                                 test::InfoDict("two.bin", std::string(3000, 't'), 1024))));
  ASSERT_EQ(0, torrents->StartTorrent(second).result);
  EXPECT_EQ(moved, torrents->Find("second")->DownloadDirectory());

  session.Stop();
  EXPECT_EQ(nullptr, session.Torrents());
}

TEST_F(EngineSessionTest, ASecondCopyIsRefusedAndTheFirstRunsOn) {
  AppCore core;
  EngineSession session(loop_, core);
  ASSERT_EQ(EngineSession::StartResult::kStarted, session.Start(Options()));
  AppCore other;
  EngineSession second(loop_, other);
  EXPECT_EQ(EngineSession::StartResult::kAlreadyRunning, second.Start(Options()));
  EXPECT_EQ(nullptr, second.Jobs());
  second.Stop();
  EXPECT_NE(nullptr, session.Jobs());
  EXPECT_TRUE(Accepts(port_));
}

TEST_F(EngineSessionTest, AWebServerTheRunAskedForThatCannotListenIsSaid) {
  // The port is held by another socket.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(holder, 1));
  ASSERT_EQ(0, ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length));
  SessionOptions options = Options();
  options.webRoot = work_.path().string();
  options.webPort = ntohs(a.sin_port);
  AppCore core;
  EngineSession session(loop_, core);
  EXPECT_EQ(EngineSession::StartResult::kWebServerFailed, session.Start(options));
  bool said = false;
  for (const std::string& note : session.StartNotes())
    said = said || note.rfind("web server: ", 0) == 0;
  EXPECT_TRUE(said);
  // The rest of the engine runs all the same.
  EXPECT_NE(nullptr, session.Jobs());
  ::close(holder);
}

}  // namespace
}  // namespace mirelune
