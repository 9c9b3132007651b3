// The upgrade check: the version file's rules, and the probe and version file against a home
// server of the test, directly, through tinyproxy with Basic credentials, and through a proxy
// that keeps refusing them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app/AppCore.h"
#include "core/common/Base64.h"
#include "core/tools/HomeServer.h"
#include "core/tools/UpgradeCheck.h"
#include "support/FreePort.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::HomeServer;
using test::QuickCheckInput;

// Checks the upgrade check from the parsing of the version file up to whole runs over the network.
// The parsing rules are tested on plain strings. The other tests run CheckUpgrade against small
// servers started for each test and compare two things: the fields of the result, and the paths
// the home server saw, in order, the probe before the version file. Those path lists show which
// requests really got through when a proxy stands between.
const std::string kProbe(kUpgradeProbePath);
const std::string kVersionFile(kUpgradeVersionPath);

TEST(UpgradeCheckTest, VersionFileRules) {
  struct Case {
    const char* name;
    const char* file;
    const char* version;
    const char* features;
    bool newer;
  };
  // The expected flags hold for a program whose own version is 1.25, and they change when that
  // version moves: at 1.30 the first row is no longer newer. Features are expected in capitals,
  // and so is the version text, which is why "1.3 </p>" comes back as "1.3 </P>" with its tail
  // kept. Comparing part by part would put 1.100 after 1.25, since 100 is more than 25; the table
  // demands the opposite.
  const Case cases[] = {
      {"newer, features in capitals", "<html>\r\nversion=1.30\r\nupdate=faster search\r\n</html>",
       "1.30", "FASTER SEARCH", true},
      {"our own version", "Version=1.25\nupdate=nothing\n", "1.25", "NOTHING", false},
      {"our own version, key in capitals", "VERSION=1.25", "1.25", "", false},
      {"1.100 sorts before 1.25", "vErSiOn=1.100\n", "1.100", "", false},
      {"later line wins", "version=1.20\nversion=1.40\n", "1.40", "", true},
      {"an empty value keeps the earlier one", "version=1.40\nversion=\nupdate=a\nupdate=\n",
       "1.40", "A", true},
      {"the key may stand inside a line", "<p>new version=1.3 </p>", "1.3 </P>", "", true},
      {"no keys", "<html>nothing here</html>\n", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionAnnouncement a = ParseVersionFile(c.file);
    EXPECT_EQ(c.version, a.version);
    EXPECT_EQ(c.features, a.features);
    // Takes the parsed text, not the table's, so the row without keys also shows that an empty
    // version never counts as newer.
    EXPECT_EQ(c.newer, IsNewerVersion(a.version));
  }
}

TEST(UpgradeCheckTest, ProbeAnswerOfAnyStatusCountsAsReachedAndTheVersionFileIsRead) {
  // No probe page: 404.
  HomeServer server({{kVersionFile, {200, "version=1.30\nupdate=faster search\n"}}});
  // The address ends in a slash here and has none in the other tests; the exact paths checked
  // below show that no double slash comes of it.
  UpgradeResult r = CheckUpgrade(QuickCheckInput(server.Base() + "/"), true);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_TRUE(r.newerVersion);
  EXPECT_EQ("1.30", r.announced.version);
  EXPECT_EQ("FASTER SEARCH", r.announced.features);
  EXPECT_EQ((std::vector<std::string>{kProbe, kVersionFile}), server.Paths());

  // Filled with old values so that a field left untouched would show. The address is expected to
  // be emptied, not kept.
  UpgradeInfo info{"old", "http://old/address", "old notes"};
  ApplyUpgradeResult(r, info);
  EXPECT_EQ("1.30", info.version);
  EXPECT_EQ("FASTER SEARCH", info.notes);
  EXPECT_EQ("", info.address);
  EXPECT_EQ(server.Base() + "/home/mirelune/mirepage.htm", UpgradeDownloadAddress(server.Base()));
}

TEST(UpgradeCheckTest, MissingVersionFileOrNoVersionCheckAnnouncesNothing) {
  HomeServer server({{kProbe, {200, "<html>home</html>"}}});
  UpgradeResult r = CheckUpgrade(QuickCheckInput(server.Base()), true);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_FALSE(r.newerVersion);
  EXPECT_EQ("", r.announced.version);

  HomeServer second({{kVersionFile, {200, "version=1.30\n"}}});
  // With false the version file is not asked for, although this server offers 1.30: only the probe
  // arrives.
  r = CheckUpgrade(QuickCheckInput(second.Base()), false);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_FALSE(r.newerVersion);
  EXPECT_EQ((std::vector<std::string>{kProbe}), second.Paths());
}

TEST(UpgradeCheckTest, UnreachableOrUnsetServerIsNotReached) {
  UpgradeResult r =
      CheckUpgrade(QuickCheckInput("http://127.0.0.1:" + std::to_string(test::FreePort())), true);
  EXPECT_FALSE(r.homeServerReachable);
  EXPECT_FALSE(r.newerVersion);
  EXPECT_FALSE(CheckUpgrade(QuickCheckInput(""), true).homeServerReachable);
}

// tinyproxy on 127.0.0.1 asking for Basic credentials user/secret; killed by its PID.
class Tinyproxy {
 public:
  // An ASSERT cannot be used in a constructor, so a failed start is kept as text and the test
  // checks Error() before using the port.
  Tinyproxy() : dir_("tinyproxy"), port_(test::FreePort()) {
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) {
      error_ = "/usr/bin/tinyproxy is missing: run scripts/install-deps";
      return;
    }
    // The stream is a temporary, closed at the end of this statement, so the whole configuration
    // is on disk before the proxy starts and reads it.
    std::ofstream(dir_ / "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
        << "Allow 127.0.0.1\nLogLevel Error\nBasicAuth user secret\n";
    // With -d tinyproxy stays in the foreground, so the process held here is the proxy itself and
    // not a parent that has already left.
    process_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf")},
        std::map<std::string, std::string>{}, dir_.path());
    if (!test::WaitForListener(port_)) error_ = "tinyproxy did not start: " + process_->Stderr();
  }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }

 private:
  test::TempDir dir_;
  uint16_t port_;
  std::string error_;
  // Declared last and so destroyed first: the process object goes before the directory with its
  // configuration does.
  std::unique_ptr<test::Subprocess> process_;
};

UpgradeCheckInput ThroughProxy(const std::string& homeServer, int proxyPort, std::string user,
                               std::string password) {
  UpgradeCheckInput in = QuickCheckInput(homeServer);
  // 1 chooses the HTTP proxy; the SOCKS test changes it to 2.
  in.proxyUsed = 1;
  in.proxyAddr = "127.0.0.1";
  in.proxyPort = proxyPort;
  in.proxyUsername = std::move(user);
  in.proxyPassword = std::move(password);
  // The SOCKS fields are not used with an HTTP proxy.
  in.proxySocksAddr = "127.0.0.1";
  // No listener is expected on this port, so a check that went by SOCKS by mistake would fail
  // instead of passing unnoticed.
  in.proxySocksPort = test::FreePort();
  return in;
}

TEST(UpgradeCheckTest, TinyproxyWithBasicCredentials) {
  Tinyproxy proxy;
  ASSERT_EQ("", proxy.Error());
  HomeServer server({{kVersionFile, {200, "version=1.30\nupdate=faster search\n"}}});

  // The first probe meets 407; the retry with the credentials passes, and so does the version
  // file's request.
  UpgradeResult r = CheckUpgrade(ThroughProxy(server.Base(), proxy.Port(), "user", "secret"), true);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_TRUE(r.newerVersion);
  EXPECT_EQ("FASTER SEARCH", r.announced.features);
  // The probe is sent twice but listed once, because the attempt answered with 407 ends at the
  // proxy.
  EXPECT_EQ((std::vector<std::string>{kProbe, kVersionFile}), server.Paths());

  // Without a user name the 407 itself counts as an answer: reached, but nothing gets through.
  r = CheckUpgrade(ThroughProxy(server.Base(), proxy.Port(), "", ""), true);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_FALSE(r.newerVersion);
  // The list goes on from the first check, so a count still at two means that nothing of the
  // second one passed the proxy.
  EXPECT_EQ(2u, server.Paths().size());
}

TEST(UpgradeCheckTest, SocksProxyIsTheSecondChoice) {
  if (::access("/usr/bin/microsocks", X_OK) != 0) GTEST_SKIP() << "microsocks is missing";
  test::TempDir dir("microsocks");
  const uint16_t port = test::FreePort();
  test::Subprocess socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, {},
                         dir.path());
  ASSERT_TRUE(test::WaitForListener(port));
  HomeServer server({{kVersionFile, {200, "version=1.30\n"}}});

  // The HTTP proxy's address leads nowhere: only the SOCKS proxy can carry the check.
  UpgradeCheckInput in = ThroughProxy(server.Base(), test::FreePort(), "", "");
  in.proxyUsed = 2;
  in.proxySocksPort = port;
  UpgradeResult r = CheckUpgrade(in, true);
  EXPECT_TRUE(r.homeServerReachable);
  EXPECT_TRUE(r.newerVersion);
  EXPECT_EQ((std::vector<std::string>{kProbe, kVersionFile}), server.Paths());
}

TEST(UpgradeCheckTest, ProxyRefusingTheCredentialsTwiceIsNotReached) {
  // A proxy answering 407 to everything.
  HomeServer proxy({}, 407);
  UpgradeResult r =
      CheckUpgrade(ThroughProxy("http://127.0.0.1:1", proxy.Port(), "user", "wrong"), true);
  // With a user name set, a second 407 means not reached, unlike the check without a name, where
  // the first 407 counts as an answer.
  EXPECT_FALSE(r.homeServerReachable);
  std::vector<std::string> requests = proxy.Requests();
  // Exactly two: one try without credentials and one with them, then no third try and no request
  // for the version file.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(std::string::npos, requests[0].find("Proxy-Authorization"));
  EXPECT_NE(std::string::npos,
            requests[1].find("Proxy-Authorization: Basic " + Base64Encode("user:wrong") + "\r\n"));
  // Cuts the target out of the request line: position 4 is just after "GET ", and the next space
  // ends it. A proxy gets the full URL there, not the path alone.
  EXPECT_EQ("http://127.0.0.1:1" + kProbe, requests[1].substr(4, requests[1].find(' ', 4) - 4));
}

}  // namespace
}  // namespace mirelune
