// The bootstrap list (its text, what is usable on the loopback network, how the configuration
// keeps it, cleared included) and the servers list the hosts page and the console edit.
#include <gtest/gtest.h>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/hosts/Bootstrap.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostsControl.h"
#include "core/net/NetBoundary.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

TEST(BootstrapTest, TextOfWebCachesAndUdpHostCaches) {
  BootstrapList list;
  EXPECT_EQ(ParseBootstrapText(" http://a.example/gwc.php,  b.example:6346\n"
                               "http://a.example/gwc.php\r\n127.0.0.1:9\n",
                               &list),
            "");
  EXPECT_EQ(list, (BootstrapList{{"http://a.example/gwc.php"}, {"b.example:6346", "127.0.0.1:9"}}));
  EXPECT_EQ(ParseBootstrapText(BootstrapText(list), nullptr), "");
  BootstrapList again;
  ParseBootstrapText(BootstrapText(list), &again);
  EXPECT_EQ(again, list);

  EXPECT_EQ(ParseBootstrapText("  \n ", &list), "");
  EXPECT_TRUE(list.Empty());
  for (const char* bad : {"http://a.example/", "https://a.example/gwc", "b.example", "b.example:0",
                          "bad_host!:6346", "b.example:65536", "http//a.example/x"}) {
    list = DefaultBootstrap();
    const std::string message = ParseBootstrapText(std::string("a.example:1 ") + bad, &list);
    EXPECT_NE(message.find(std::string("\"") + bad + "\""), std::string::npos) << message;
    EXPECT_TRUE(list.Empty()) << bad;
  }
  // The shipped list reads by the same rule.
  EXPECT_EQ(ParseBootstrapText(BootstrapText(DefaultBootstrap()), &list), "");
  EXPECT_EQ(list, DefaultBootstrap());
  EXPECT_FALSE(DefaultBootstrap().webCaches.empty());
  EXPECT_FALSE(DefaultBootstrap().udpHostCaches.empty());
}

TEST(BootstrapTest, OnlyEntriesOnThisComputerAreUsableOnTheLoopbackNetwork) {
  const BootstrapList mixed = {{"http://cache.example/gwc.php", "http://127.0.0.1:8/gwc"},
                               {"uhc.example:1", "localhost:2", "127.0.0.9:3"}};
  SetLoopbackOnlyForTest(true);
  EXPECT_TRUE(UsableBootstrap(DefaultBootstrap()).Empty());
  EXPECT_EQ(UsableBootstrap(mixed),
            (BootstrapList{{"http://127.0.0.1:8/gwc"}, {"localhost:2", "127.0.0.9:3"}}));
  SetLoopbackOnlyForTest(false);
  EXPECT_EQ(UsableBootstrap(DefaultBootstrap()), DefaultBootstrap());
  EXPECT_EQ(UsableBootstrap(mixed), mixed);
  SetLoopbackOnlyForTest(std::nullopt);
}

// The built-in list is kept as "the built-in list" (a newer program's list replaces it); the
// user's list, an empty one included, comes back as it was.
TEST(BootstrapTest, ConfigurationKeepsTheListAndAClearedOne) {
  test::TempDir dir{"bootstrap"};
  const std::string base = dir.path().string() + "/";
  const BootstrapList own = {{"http://127.0.0.1:8/gwc"}, {"127.0.0.1:9"}};
  for (const BootstrapList& list : {DefaultBootstrap(), own, BootstrapList{}}) {
    P2pConfig config;
    config.bootstrap = list;
    ASSERT_TRUE(config.Save(base, {}));
    P2pConfig loaded;
    loaded.Load(base, nullptr);
    EXPECT_EQ(loaded.bootstrap, list) << BootstrapText(list);
  }
  P2pConfig config;
  config.bootstrap = DefaultBootstrap();
  ASSERT_TRUE(config.Save(base, {}));
  const std::string text = ReadFile(dir / P2pConfig::kConfigFile).value_or("");
  EXPECT_NE(text.find("Default=1"), std::string::npos) << text;
  EXPECT_EQ(text.find(DefaultBootstrap().webCaches.front()), std::string::npos) << text;
}

class HostsControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        WriteFileAtomic(dir_ / "GnuServers.ini",
                        "[Connect Servers]\r\nServer1=10.0.0.1:6346\r\n[Other]\r\nKeep=1\r\n"));
  }
  std::string Base() const { return dir_.path().string() + "/"; }
  test::TempDir dir_{"hostscontrol"};
};

// Adding and removing servers writes "GnuServers.ini" (what else it holds stays) and keeps the
// host cache's file hosts in step; refused texts say why.
TEST_F(HostsControlTest, ServersAddAndRemove) {
  CGnuDoc doc(Base());
  ASSERT_EQ(doc.Config().connectServers, (std::vector<ConnectServer>{{"10.0.0.1", 6346}}));
  EXPECT_EQ(AddConnectServer(doc, " 127.0.0.1:7000 "), "");
  EXPECT_EQ(AddConnectServer(doc, "127.0.0.1:7000"), "");  // listed already: once
  EXPECT_NE(AddConnectServer(doc, "127.0.0.1:99999x").find("port"), std::string::npos);
  EXPECT_NE(AddConnectServer(doc, "bad host!!:1").find("host"), std::string::npos);
  const std::vector<ConnectServer> two = {{"10.0.0.1", 6346}, {"127.0.0.1", 7000}};
  EXPECT_EQ(doc.Config().connectServers, two);
  EXPECT_EQ(ReadConnectServers(Base() + "GnuServers.ini"), two);
  EXPECT_NE(ReadFile(dir_ / "GnuServers.ini")->find("Keep=1"), std::string::npos);
  ASSERT_FALSE(doc.Hosts().FileHosts().empty());
  EXPECT_EQ(doc.Hosts().FileHosts().front().host, "127.0.0.1");

  EXPECT_EQ(RemoveHost(doc, "10.0.0.1"), "");
  EXPECT_NE(RemoveHost(doc, "10.0.0.1").find("not listed"), std::string::npos);
  EXPECT_EQ(ReadConnectServers(Base() + "GnuServers.ini"),
            (std::vector<ConnectServer>{{"127.0.0.1", 7000}}));
  for (const KnownHost& h : KnownHosts(doc)) EXPECT_NE(h.host, "10.0.0.1");
  // Without a loop nothing connects, and it says so.
  EXPECT_NE(ConnectKnownHosts(doc).find("not started"), std::string::npos);
}

}  // namespace
}  // namespace mirelune
