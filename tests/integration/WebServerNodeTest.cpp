// mirelune-node's web server: --web-root / --web-port at the start, and the webserver command
// that reports, moves and stops it; driven by the real curl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/FileUtil.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

// curl's output for `url` ("" when the request failed) and its exit status.
std::pair<std::string, int> Curl(const fs::path& dir, const std::string& url) {
  Subprocess curl({"/usr/bin/curl", "-s", "--max-time", "20", url}, {}, dir);
  const int status = curl.Wait(std::chrono::seconds(30));
  return {curl.Stdout(), status};
}

TEST(WebServerNodeTest, ServesItsRootAndFollowsTheWebserverCommand) {
  TempDir root("webnode");
  const fs::path site = root.path() / "site";
  const fs::path other = root.path() / "other";
  fs::create_directories(site / "cgi-bin");
  fs::create_directories(other);
  ASSERT_TRUE(WriteFileAtomic(site / "index.htm", "<p>front page</p>"));
  ASSERT_TRUE(WriteFileAtomic(other / "note.txt", "the other folder"));
  ASSERT_TRUE(WriteFileAtomic(site / "cgi-bin" / "hello.py",
                              "import os\n"
                              "print('Content-Type: text/plain')\n"
                              "print()\n"
                              "print('query=' + os.environ.get('QUERY_STRING', ''), end='')\n"));

  NodeProcess node(root.path(), "node", FreePort(), 100);
  node.AddArguments({"--web-root", site.string(), "--web-port", "0"});
  ASSERT_TRUE(node.Start()) << node.Stderr();
  const std::vector<std::string> state = node.Field("webserver", "webserver");
  ASSERT_EQ(state.size(), 5u) << node.Stderr();
  EXPECT_EQ(state[1], "running");
  EXPECT_EQ(state[2], "127.0.0.1");
  EXPECT_EQ(state[4], site.string());
  const std::string base = "http://127.0.0.1:" + state[3];

  EXPECT_EQ(Curl(root.path(), base + "/"), std::make_pair(std::string("<p>front page</p>"), 0));
  EXPECT_EQ(Curl(root.path(), base + "/cgi-bin/hello.py?a=1&b=2").first, "query=a=1&b=2");

  // Moved to another folder on another free port; the old port no longer answers.
  const std::vector<std::string> moved = node.Field("webserver " + other.string() + " 0", "webserver");
  ASSERT_EQ(moved.size(), 5u);
  EXPECT_EQ(moved[4], other.string());
  EXPECT_EQ(Curl(root.path(), "http://127.0.0.1:" + moved[3] + "/note.txt").first,
            "the other folder");

  EXPECT_EQ(node.Field("webserver off", "webserver"), (std::vector<std::string>{"webserver", "off"}));
  EXPECT_NE(Curl(root.path(), "http://127.0.0.1:" + moved[3] + "/note.txt").second, 0);
  EXPECT_EQ(node.Field("webserver /no/such/folder", "error").size(), 2u);
  EXPECT_EQ(node.Quit(), 0);
}

}  // namespace
}  // namespace mirelune::test
