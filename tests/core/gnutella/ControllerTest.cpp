// The controller without a network: configuration kept and saved, shared directories, search
// registration, and its host checks.
#include <gtest/gtest.h>

#include <ctime>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostFilter.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHandle.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
  }
  std::string Base() const { return work_.path().string() + "/"; }
  std::string Read(const char* name) { return ReadFile(work_ / name).value_or(""); }
  test::TempDir work_{"gnudoc"};
};

TEST_F(ControllerTest, DestructionSavesTheConfigurationAndTheHostFiles) {
  ASSERT_TRUE(
      WriteFileAtomic(work_ / "GnuServers.ini", "[Connect Servers]\r\nServer1=9.9.9.9:9999\r\n"));
  {
    CGnuDoc doc(Base());
    EXPECT_EQ(doc.NetworkName(), "GNUTELLA");
    EXPECT_TRUE(doc.Firewalled());
    EXPECT_EQ(doc.Hosts().FileHosts().size(), 1u);
    doc.SetAnnouncedAddress("127.0.0.1", "7777");
    doc.SetDownloadPath("/lib");
    doc.AddSharedDirectory("/music, Recursive");
    doc.AddSharedDirectory("/music, Recursive");  // the same text again: nothing
    doc.AddSharedDirectory("/films");
    EXPECT_EQ(doc.Share().RescanRequests(), 2);
    doc.Hosts().AddHost("1.2.3.4", 5, 0, false);
  }
  const std::string config = Read("P2pConfig.ini");
  for (const char* line : {"ForcedHost=127.0.0.1", "ForcedPort=7777", "Dir0=/music, Recursive",
                           "Dir1=/films", "DownloadPath=/lib"})
    EXPECT_NE(config.find(line), std::string::npos) << line;
  EXPECT_EQ(Read("GnuCache.net"), "9.9.9.9:9999\n1.2.3.4:5\n");
  EXPECT_EQ(Read("GnuUltraCache.net"), "");

  // The next controller reads it all back.
  CGnuDoc again(Base());
  EXPECT_EQ(again.ForcedPort(), 7777);
  EXPECT_EQ(again.Share().DirectoriesCopy().size(), 2u);
}

// Peers know this servent by its ID: it is on disk from the start, so a kill before the clean
// exit keeps it.
TEST_F(ControllerTest, TheServentIdIsSavedWhenItIsMade) {
  test::TempDir killed{"gnudoc-killed"};
  Guid id{};
  {
    CGnuDoc doc(Base());
    id = doc.Config().clientId;
    // What a kill -9 would leave: the files as they are now, before any exit.
    ASSERT_TRUE(WriteFileAtomic(killed / "P2pConfig.ini", Read("P2pConfig.ini")));
  }
  CGnuDoc again(killed.path().string() + "/");
  EXPECT_EQ(again.Config().clientId, id);
  // A file with another ID (or none readable) is read as it says.
  ASSERT_TRUE(WriteFileAtomic(killed / "P2pConfig.ini",
                              "[Local]\r\nServentID=00112233445566778899AABBCCDDEEFF\r\n"));
  CGnuDoc third(killed.path().string() + "/");
  EXPECT_EQ(third.Config().clientId[0], 0x00);
  EXPECT_EQ(third.Config().clientId[15], 0xFF);
  EXPECT_EQ(third.Config().clientId[5], 0x55);
}

TEST_F(ControllerTest, ReplacingSharedDirectoriesSetsTheReplyLimits) {
  ASSERT_TRUE(
      WriteFileAtomic(work_ / "P2pConfig.ini", "[Share]\r\nMaxReplies=64\r\nSendOnlyAvail=0\r\n"));
  CGnuDoc doc(Base());
  EXPECT_EQ(doc.Config().maxReplies, 64);
  doc.ReplaceSharedDirectories({"/a", "D:\\Recursive Songs", "/b, Recursive"});
  EXPECT_EQ(doc.Share().DirectoriesCopy(),
            (std::vector<ShareDirectory>{{"/a", false}, {"/b", true}}));
  EXPECT_EQ(doc.Config().maxReplies, 10);
  EXPECT_TRUE(doc.Config().sendOnlyAvailable);
}

TEST_F(ControllerTest, SearchRegistration) {
  EventLoop loop;
  CGnuDoc doc(Base(), &loop);
  SearchCriteria video;
  video.Set(2, "blue train");  // Video
  SearchCriteria audio;
  audio.Set(1, "blue train");  // Audio
  std::unique_ptr<SearchHandle> first = doc.StartSearch("blue train", video);
  const Guid guid = first->Guid();
  EXPECT_FALSE(IsZeroGuid(guid));
  // The same words again (another kind): a search of its own with its own query and criteria;
  // the first goes on.
  std::unique_ptr<SearchHandle> second = doc.StartSearch("Blue Train", audio);
  ASSERT_EQ(doc.Searches().size(), 2u);
  EXPECT_NE(&second->Search(), &first->Search());
  EXPECT_NE(second->Guid(), guid);
  EXPECT_FALSE(second->Search().OwnsGuid(guid));
  EXPECT_FALSE(first->Search().OwnsGuid(second->Guid()));
  EXPECT_FALSE(first->Stopped());
  EXPECT_TRUE(first->Criteria().Matches("blue train.avi"));
  EXPECT_FALSE(first->Criteria().Matches("blue train.mp3"));
  EXPECT_TRUE(second->Criteria().Matches("blue train.mp3"));
  // The router knows each query's GUID.
  SearchRoutes& routes = doc.Router().SearchRoutesTable();
  EXPECT_EQ(routes.Find(guid).get(), &first->Search());
  EXPECT_EQ(routes.Find(second->Guid()).get(), &second->Search());

  // Search More sends the query again under a fresh GUID (peers drop one seen before); hits
  // for the earlier query still belong to the search, until it has sent 16 more.
  doc.RepeatSearch(*second);
  EXPECT_NE(second->Guid(), guid);
  const Guid repeated = second->Guid();
  doc.RepeatSearch(*second);
  EXPECT_NE(second->Guid(), repeated);
  EXPECT_TRUE(second->Search().OwnsGuid(repeated));
  EXPECT_EQ(routes.Find(repeated).get(), &second->Search());
  const Guid oldest = second->Guid();
  for (size_t i = 0; i < GnuSearch::kRememberedGuids; ++i) doc.RepeatSearch(*second);
  EXPECT_TRUE(second->Search().OwnsGuid(oldest));
  doc.RepeatSearch(*second);
  EXPECT_FALSE(second->Search().OwnsGuid(oldest));
  EXPECT_EQ(routes.Find(oldest), nullptr);

  // A stopped search runs again on a repeat; a closed one stays closed.
  std::unique_ptr<SearchHandle> third = doc.StartSearch("Kind of Blue", video);
  third->Stop();
  EXPECT_TRUE(third->Stopped());
  doc.RepeatSearch(*third);
  EXPECT_FALSE(third->Stopped());
  const Guid beforeClose = third->Guid();
  third->Close();
  doc.RepeatSearch(*third);
  EXPECT_TRUE(third->Stopped());
  EXPECT_EQ(third->Guid(), beforeClose);
  EXPECT_EQ(doc.Searches().size(), 3u);  // kept for the downloads made from their results
}

TEST_F(ControllerTest, ConnectNextTakesHostsInItsOrder) {
  // Without a loop every connect fails at once, but the host is taken all the same.
  CGnuDoc doc(Base());
  HostCache& cache = doc.Hosts();
  const std::time_t now = std::time(nullptr);
  cache.FileHosts() = {{"file.example", 1, now}};
  cache.FreshHosts() = {{"young.example", 2, now}, {"old.example", 3, now - 15}};
  cache.UltrapeerHosts() = {{"ultra.example", 4, now}};
  auto left = [&] {
    std::string s;
    for (auto* list : {&cache.UltrapeerHosts(), &cache.FreshHosts(), &cache.FileHosts()})
      for (const HostEntry& e : *list) s += e.host.substr(0, e.host.find('.')) + " ";
    return s;
  };
  NodeManager& nodes = doc.Nodes();
  nodes.ConnectNext(true);  // an ultrapeer wanted: the ultrapeer list first
  EXPECT_EQ(left(), "young old file ");
  nodes.ConnectNext(false);  // a fresh host younger than 10 seconds
  EXPECT_EQ(left(), "old file ");
  nodes.ConnectNext(false);  // an older fresh host waits behind the file hosts
  EXPECT_EQ(left(), "old ");
  nodes.ConnectNext(false);
  EXPECT_EQ(left(), "");
  // All lists empty: both host files are loaded again.
  ASSERT_TRUE(WriteFileAtomic(work_ / "GnuCache.net", "5.5.5.5:5\n"));
  nodes.ConnectNext(false);
  EXPECT_EQ(left(), "5 ");
}

TEST_F(ControllerTest, SelfAndHostChecks) {
  EventLoop loop;
  CGnuDoc doc(Base());
  const uint16_t port = test::FreePort();
  doc.SetAnnouncedAddress("10.0.0.5", std::to_string(port));
  doc.AttachLoop(loop);
  ASSERT_EQ(doc.Nodes().ListeningPort(), port);
  EXPECT_FALSE(doc.IsNotSelf("127.0.0.1", port));
  EXPECT_FALSE(doc.IsNotSelf("10.0.0.5", port));
  EXPECT_TRUE(doc.IsNotSelf("10.0.0.6", port));
  EXPECT_TRUE(doc.IsNotSelf("127.0.0.1", port + 1));
  EXPECT_TRUE(doc.IsNotSelf("host.example", port));
  // The host cache refuses this servent itself.
  EXPECT_FALSE(doc.Hosts().AddHost("127.0.0.1", port, 0, false));

  const uint32_t a = ParseDottedAddress("192.168.1.7").value();
  EXPECT_TRUE(doc.IsHostAllowed(a));
  EXPECT_FALSE(doc.IsHostBlocked(a));
  // The last matching rule decides.
  doc.Config().hostFilter = {{{192, 168, -1, -1}, 0}, {{-1, -1, 1, 7}, 1}};
  EXPECT_TRUE(doc.IsHostAllowed(a));
  EXPECT_FALSE(doc.IsHostAllowed(ParseDottedAddress("192.168.1.8").value()));
  EXPECT_TRUE(doc.IsHostAllowed(ParseDottedAddress("10.1.1.8").value()));
  doc.Config().blockedRanges = {
      {ParseDottedAddress("192.168.1.0").value(), ParseDottedAddress("192.168.2.0").value()}};
  EXPECT_TRUE(doc.IsHostBlocked(a));
  EXPECT_FALSE(doc.IsHostBlocked(ParseDottedAddress("192.168.2.1").value()));
}

TEST_F(ControllerTest, PrivateNetworkNameAndListenRetries) {
  ASSERT_TRUE(WriteFileAtomic(work_ / "P2pConfig.ini", "[LocalNetwork]\r\nNetworkModel=3\r\n"));
  EventLoop loop;
  // The configured port is taken: the listener moves up.
  test::ServerThread occupant([](int) {});
  CGnuDoc doc(Base());
  doc.SetAnnouncedAddress("127.0.0.1", std::to_string(occupant.Port()));
  doc.AttachLoop(loop);
  EXPECT_EQ(doc.NetworkName(), "MARROWNET");
  const unsigned port = doc.Nodes().ListeningPort();
  if (port != 0) {
    EXPECT_GT(port, occupant.Port());
    EXPECT_LT(port, occupant.Port() + 3u * 99u);
  }
}

}  // namespace
}  // namespace mirelune
