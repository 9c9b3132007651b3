// The host lists: what AddHost keeps, the host files line by line, and the interleaved save.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/common/FileUtil.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/hosts/HostChecks.h"
#include "core/gnutella/hosts/WebCacheAnswer.h"
#include "core/net/NetBoundary.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// The controller's checks: this servent is 127.0.0.1:6346; 10.0.0.0/8 is blocked.
class FakeChecks : public HostChecks {
 public:
  bool IsNotSelf(const std::string& host, int port) const override {
    return !(host == "127.0.0.1" && port == 6346);
  }
  bool IsHostAllowed(uint32_t address) const override { return address != denied; }
  bool IsHostBlocked(uint32_t address) const override { return (ntohl(address) >> 24) == 10; }
  uint32_t denied = 0;
};

std::string Host(int i) {
  return "192.168." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

class HostCacheTest : public ::testing::Test {
 protected:
  // The closing slash is needed because file names are appended directly, as the LanWebCache.net
  // path check shows.
  std::string Base() const { return dir_.path().string() + "/"; }
  // Flattens a list to host:port texts in list order, so one comparison checks both content and
  // order.
  std::vector<std::string> Hosts(const std::deque<HostEntry>& list) {
    std::vector<std::string> out;
    for (const HostEntry& e : list) out.push_back(e.host + ":" + std::to_string(e.port));
    return out;
  }
  test::TempDir dir_{"hostcache"};
  FakeChecks checks_;
};

TEST_F(HostCacheTest, AddHostKeepsRecentAddressesOnce) {
  HostCache cache(Base(), 1, checks_);
  EXPECT_TRUE(cache.AddHost("1.1.1.1", 6346, 0, false));
  // The same address again (even on another port) only refreshes the recent list.
  EXPECT_FALSE(cache.AddHost("1.1.1.1", 7000, 0, false));
  EXPECT_TRUE(cache.AddHost("2.2.2.2", 6346, 0, false));
  EXPECT_TRUE(cache.AddHost("1.1.1.1", 6346, 0, true));  // the ultrapeer list is separate
  // The newest entry comes first, and the refused port 7000 left the stored 6346 as it was.
  EXPECT_EQ(Hosts(cache.FreshHosts()), (std::vector<std::string>{"2.2.2.2:6346", "1.1.1.1:6346"}));
  EXPECT_EQ(Hosts(cache.UltrapeerHosts()), (std::vector<std::string>{"1.1.1.1:6346"}));
  // AddHost was given 0 as its third argument, yet the stored time is positive.
  EXPECT_GT(cache.FreshHosts().front().time, 0);

  // Refused: port 0, this servent, a denied and a blocked address.
  checks_.denied = ParseDottedAddress("3.3.3.3").value();
  EXPECT_FALSE(cache.AddHost("5.5.5.5", 0, 0, false));
  EXPECT_FALSE(cache.AddHost("127.0.0.1", 6346, 0, false));
  EXPECT_FALSE(cache.AddHost("3.3.3.3", 1, 0, false));
  // The true sends this one towards the ultrapeer list, so the block check is shown to cover that
  // list as well.
  EXPECT_FALSE(cache.AddHost("10.9.8.7", 1, 0, true));
  EXPECT_EQ(cache.FreshHosts().size(), 2u);

  // Ten newer addresses push 1.1.1.1 out of the recent list: it may come in again.
  for (int i = 0; i < 10; ++i) cache.AddHost(Host(i), 1, 0, false);
  EXPECT_TRUE(cache.AddHost("1.1.1.1", 6346, 0, false));
}

TEST_F(HostCacheTest, TheListsHoldAtMost201) {
  HostCache cache(Base(), 1, checks_);
  // The 202 addresses are all different, so none is refused as recent and only the size limit can
  // remove one. Host(1) to Host(201) remain.
  for (int i = 0; i < 202; ++i) ASSERT_TRUE(cache.AddHost(Host(i), 1000 + i, 0, false));
  ASSERT_EQ(cache.FreshHosts().size(), 201u);
  EXPECT_EQ(cache.FreshHosts().front().host, Host(201));
  EXPECT_EQ(cache.FreshHosts().back().host, Host(1));  // the oldest, Host(0), went
}

TEST_F(HostCacheTest, HostFileLines) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "GnuCache.net",
                              ":6346\n1.2.3.4:\n1.2.3.4:0\n1.2.3.4:x\nname.example:6346\r\n"
                              "5.6.7.8:1234\n\nno-colon\n9.9.9.9:1:2\n"));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "GnuUltraCache.net", "4.4.4.4:44\n"));
  HostCache cache(Base(), 1, checks_);
  cache.LoadHostFiles({{"server.example", 6346}});
  // The hosts passed to LoadHostFiles come ahead of those from the file. A name such as
  // name.example is kept as it is, without being an address.
  EXPECT_EQ(Hosts(cache.FileHosts()),
            (std::vector<std::string>{"server.example:6346", "name.example:6346", "5.6.7.8:1234",
                                      "9.9.9.9:1"}));
  EXPECT_EQ(Hosts(cache.UltrapeerHosts()), (std::vector<std::string>{"4.4.4.4:44"}));

  // Loading again appends; RemoveHost takes every entry with that host text.
  cache.ReloadHostFiles();
  // Four entries become eight, so the reload adds server.example again along with the three from
  // the file.
  EXPECT_EQ(cache.FileHosts().size(), 8u);
  cache.RemoveHost("5.6.7.8");
  EXPECT_EQ(cache.FileHosts().size(), 6u);
}

TEST_F(HostCacheTest, MissingHostFilesAreCreatedEmpty) {
  HostCache cache(Base(), 1, checks_);
  cache.LoadHostFiles({});
  // ReadFile gives an optional, and an empty optional does not equal "", so this checks that the
  // file exists as well as that it is empty.
  EXPECT_EQ(ReadFile(dir_ / "GnuCache.net"), "");
  EXPECT_EQ(ReadFile(dir_ / "GnuUltraCache.net"), "");
}

TEST_F(HostCacheTest, SaveInterleavesFileAndFreshHostsUpTo200Lines) {
  std::string fileHosts;
  // The port marks where a host came from: 100 for the file, 200 for the fresh hosts added below.
  // The saved lines can then be told apart without comparing addresses.
  for (int i = 0; i < 150; ++i) fileHosts += "1.0." + std::to_string(i) + ".1:" + "100\n";
  ASSERT_TRUE(WriteFileAtomic(dir_ / "GnuCache.net", fileHosts));
  HostCache cache(Base(), 1, checks_);
  cache.LoadHostFiles({});
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(cache.AddHost(Host(i), 200, 0, false));
  cache.AddHost("7.7.7.7", 77, 0, true);
  ASSERT_TRUE(cache.SaveHostFiles());

  const std::string saved = ReadFile(dir_ / "GnuCache.net").value();
  std::vector<std::string> lines;
  // Each round takes the text up to the next LF and goes on one past it, so the last line has to
  // end in LF too.
  for (size_t start = 0; start < saved.size();) {
    size_t end = saved.find('\n', start);
    lines.push_back(saved.substr(start, end - start));
    start = end + 1;
  }
  // There are 300 candidates, 150 from each source, so the limit of 200 lines takes 100 of each.
  ASSERT_EQ(lines.size(), 200u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool fromFile = i % 2 == 0;
    EXPECT_EQ(lines[i].substr(lines[i].find(':')), fromFile ? ":100" : ":200") << i;
  }
  // File hosts keep the order they had in the file.
  EXPECT_EQ(lines[0], "1.0.0.1:100");
  EXPECT_EQ(lines[1], Host(149) + ":200");  // the newest fresh host first
  // The ultrapeer host is saved to its own file only; port 77 would have failed the port check in
  // the loop above.
  EXPECT_EQ(ReadFile(dir_ / "GnuUltraCache.net"), "7.7.7.7:77\n");
}

TEST_F(HostCacheTest, FetchedHostsMoveOnePerTickIntoTheUltrapeerList) {
  HostCache cache(Base(), 1, checks_);
  cache.QueueFetchedHost("1.1.1.1:10");
  cache.QueueFetchedHost("2.2.2.2:20");
  cache.Tick();
  // The host queued last is moved first.
  EXPECT_EQ(Hosts(cache.UltrapeerHosts()), (std::vector<std::string>{"2.2.2.2:20"}));
  cache.Tick();
  // By now the queue is empty, and a further tick changes nothing.
  cache.Tick();
  EXPECT_EQ(Hosts(cache.UltrapeerHosts()), (std::vector<std::string>{"1.1.1.1:10", "2.2.2.2:20"}));
  EXPECT_EQ(cache.FetchedHostCount(), 0u);
}

TEST_F(HostCacheTest, WebCacheListFromItsFile) {
  // Two of the six lines give a cache: the repeated URL counts once, the CR after e.example/cache
  // is cut, and a bare closing slash, a double slash and ftp are refused.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "WebCache.net",
                              "http://a.example/gwc.php\nhttp://a.example/gwc.php\n"
                              "http://b.example/\nhttp://c.example//x\nftp://d.example/x\n"
                              "http://e.example/cache\r\n"));
  HostCache cache(Base(), 1, checks_);
  cache.LoadWebCaches();
  std::vector<std::string> urls;
  for (const WebCacheEntry& c : cache.WebCaches()) urls.push_back(c.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://a.example/gwc.php", "http://e.example/cache"}));

  // The private network reads its own file and has no built-in caches.
  HostCache lan(Base(), 3, checks_);
  lan.LoadWebCaches();
  EXPECT_TRUE(lan.WebCaches().empty());
  EXPECT_EQ(lan.WebCacheFilePath(), Base() + "LanWebCache.net");

  // The public network falls back to the built-in caches, except on the loopback network.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "WebCache.net", "http://x.example/\n"));
  for (bool loopbackOnly : {false, true}) {
    SetLoopbackOnlyForTest(loopbackOnly);
    HostCache fallback(Base(), 1, checks_);
    fallback.LoadWebCaches();
    // The override is not part of the cache object, so it is cleared here before it can reach the
    // next round or another test.
    SetLoopbackOnlyForTest(std::nullopt);
    EXPECT_EQ(fallback.WebCaches().size(),
              loopbackOnly ? 0u : HostCache::BuiltInWebCaches().size());
    // The built-in URLs have to pass the same rule as those read from a file.
    for (const WebCacheEntry& c : fallback.WebCaches()) EXPECT_TRUE(IsValidWebCacheUrl(c.url));
  }
}

// A path may be left out, but once the slash is there, something other than a second slash has to
// follow it.
TEST(WebCacheAnswerTest, UrlRule) {
  struct Case {
    const char* url;
    bool valid;
  } cases[] = {{"http://cache.example/gwc.php", true},
               {"http://cache.example", true},
               {"http://cache.example/", false},
               {"http://cache.example//gwc", false},
               {"https://cache.example/gwc", false},
               {"http://", false},
               {"cache.example/gwc", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidWebCacheUrl(c.url), c.valid) << c.url;
}

TEST(WebCacheAnswerTest, BodiesAndLines) {
  // A lone CR becomes LF, while CR LF becomes a single LF, so no blank lines appear between the
  // items.
  EXPECT_EQ(NormalizeWebCacheBody("a\rb\r"), "a\nb\n");
  EXPECT_EQ(NormalizeWebCacheBody("a\r\nb\r\n"), "a\nb\n");

  WebCacheAnswer good = ReadHostfileAnswer("1.2.3.4:6346\n5.6.7.8:1\n");
  EXPECT_TRUE(good.accepted && good.allValid);
  EXPECT_EQ(good.items, (std::vector<std::string>{"1.2.3.4:6346", "5.6.7.8:1"}));

  // One bad line clears allValid but does not cost the good ones. Host names are refused here,
  // although the host file accepts them.
  WebCacheAnswer mixed = ReadHostfileAnswer("1.2.3.4:6346\nhost.example:1\n5.6.7.8:0\n9.9.9.9:9\n");
  EXPECT_TRUE(mixed.accepted);
  EXPECT_FALSE(mixed.allValid);
  EXPECT_EQ(mixed.items, (std::vector<std::string>{"1.2.3.4:6346", "9.9.9.9:9"}));

  // The first line refuses the whole answer, even though a valid host follows it.
  EXPECT_FALSE(ReadHostfileAnswer("ERROR: no hosts\n1.2.3.4:1\n").accepted);
  EXPECT_FALSE(ReadHostfileAnswer("").accepted);
  // Blank lines hold no item, and an answer without items does not count as all valid.
  EXPECT_FALSE(ReadHostfileAnswer("\n\n").allValid);
  EXPECT_TRUE(ReadUrlfileAnswer("http://x.example/a\nhttp://y.example\n").allValid);
  EXPECT_FALSE(ReadUrlfileAnswer("http://x.example/a\nhttp://y.example/\n").allValid);
}

}  // namespace
}  // namespace mirelune
