// mirelune-node's search with the web source: the search site of the settings (a local one)
// answers, its file links become results of the same list, and the list says when it is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/search/EngineSiteServer.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

TEST(WebSearchNodeTest, SearchSitesOfTheSettings) {
  EngineSiteServer site;
  site.Page("/find?q=night%20rain", "<a href=\"" + site.Url("/f/Night%20Rain.mp3") +
                                        "\">a</a>\n<a href=\"" + site.Url("/f/rain.zip") +
                                        "\">b</a>\n<a href=\"" + site.Url("/f/tiny.mp3") +
                                        "\">c</a>\n");
  site.File("/f/Night%20Rain.mp3", 4 * 1024 * 1024);
  site.File("/f/rain.zip", 30000);
  site.File("/f/tiny.mp3", 50);

  TempDir root("websearch");
  NodeProcess node(root.path(), "node", FreePort(), 100);
  fs::create_directories(root.path() / "node-home");
  // The other four rows keep their empty hosts: they are skipped.
  std::ofstream(root.path() / "node-home" / "settings.reg")
      << "[Software\\Mirelune\\Option]\n"
      << "\"search_site2\"=\"" << site.Host() << ":/find?q=%s:0\"\n";
  ASSERT_TRUE(node.Start()) << node.Stderr();

  EXPECT_EQ(node.Lines("search night rain 5 web"), std::vector<std::string>{"search\t1"});
  std::vector<std::string> results;
  ASSERT_TRUE(WaitFor([&] {
    results = node.Lines("results 1");
    return !results.empty() && results.back() == "searchdone\t1\tweb";
  }));
  // A web link's address stands where a peer's host would.
  const std::string base = "http://" + site.Host();
  EXPECT_EQ(results, (std::vector<std::string>{
                         "Night Rain.mp3\t4096\t\t\t" + base + "/f/Night Rain.mp3\t",
                         "rain.zip\t29\t\t\t" + base + "/f/rain.zip\t", "searchdone\t1\tweb"}))
      << node.Stderr();
  EXPECT_EQ(site.Paths(), (std::vector<std::string>{"/find?q=night%20rain", "/f/Night%20Rain.mp3",
                                                    "/f/rain.zip", "/f/tiny.mp3"}));

  // "web" alone is the keyword of a plain search.
  EXPECT_EQ(node.Lines("search web"), std::vector<std::string>{"search\t2"});
  EXPECT_TRUE(node.Lines("results 2").empty());
  EXPECT_EQ(node.Quit(), 0);
}

}  // namespace
}  // namespace mirelune::test
