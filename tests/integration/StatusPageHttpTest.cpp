// A web browser (curl with a Mozilla agent) at a mirelune-node's Gnutella port gets the node
// status page, for the plain page request and for a browser's file request, with the node's
// real numbers: its shared files and its connections.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/Version.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::FreePort;
using test::NodeProcess;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class StatusPageHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // What curl printed (headers and page), or "" when it failed.
  std::string Browse(uint16_t port, const std::string& path) {
    test::Subprocess curl({"/usr/bin/curl", "-sS", "-i", "--max-time", "20", "-A", "Mozilla/5.0",
                           "http://127.0.0.1:" + std::to_string(port) + path},
                          {}, root_.path());
    const int status = curl.Wait(30s);
    EXPECT_EQ(status, 0) << curl.Stderr();
    return status == 0 ? curl.Stdout() : "";
  }

  test::TempDir root_{"statuspage"};
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(StatusPageHttpTest, BrowsersGetThePageWithTheNodesNumbers) {
  const fs::path shared = root_.path() / "shared";
  fs::create_directories(shared);
  for (const char* name : {"one.mp3", "two.mp3", "three.ogg"})
    std::ofstream(shared / name) << "some bytes of " << name;

  NodeProcess a(root_.path(), "a", FreePort(), 100);
  NodeProcess b(root_.path(), "b", FreePort(), 100);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  EXPECT_EQ(a.Lines("share " + shared.string()), std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] { return a.Lines("files").size() == 3; })) << a.Stderr();

  const std::string page = Browse(a.Port(), "/");
  EXPECT_EQ(page.substr(0, 17), "HTTP/1.1 200 OK\r\n") << page;
  for (const char* part :
       {"Server: " MIRELUNE_PRODUCT_TOKEN "\r\n", "Content-type:text/html\r\n", "Connection: close\r\n",
        "<i>Running in Normal mode</i>", "\r\n3 Local Files Indexed<br>\r\n",
        "\r\n0 Remote Files Indexed<br><br>\r\n", "Running at 0% Capacity",
        "<b><u>0 Connections</u></b><br>\r\n<table>\r\n</table>\r\n", "</body></html>\r\n\r\n"}) {
    EXPECT_TRUE(Has(page, part)) << part << "\n" << page;
  }

  // A browser asking for a shared file gets the page, not the file.
  const std::string forFile = Browse(a.Port(), "/get/1/one.mp3");
  EXPECT_EQ(forFile.substr(0, 17), "HTTP/1.1 200 OK\r\n") << forFile;
  EXPECT_TRUE(Has(forFile, "3 Local Files Indexed")) << forFile;
  EXPECT_FALSE(Has(forFile, "some bytes of")) << forFile;

  // With B connected, A lists one connection, under B's address.
  EXPECT_EQ(b.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] {
    return a.Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
  })) << a.Stderr();
  const std::string connected = Browse(a.Port(), "/");
  EXPECT_TRUE(Has(connected, "<b><u>1 Connections</u></b>")) << connected;
  EXPECT_TRUE(Has(connected, "\t\t\t <a href=\"http://127.0.0.1:")) << connected;

  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
