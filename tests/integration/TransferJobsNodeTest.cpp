// Web-link jobs of mirelune-node's Transfers list against real local HTTP servers: one that
// serves ranges, with the node killed half way and started again (the job comes back as
// "continue" and goes on from its partial file), and one that ignores ranges.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

class TransferJobsNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(3 << 20);
    std::mt19937 random(5);
    for (char& c : content_) c = static_cast<char>(random());
    fs::create_directories(root_.path() / "www");
    ASSERT_TRUE(WriteFileAtomic(root_.path() / "www" / "big file.bin", content_));
  }

  // Starts a server and waits until it listens.
  uint16_t Serve(std::vector<std::string> argv, const std::string& readyText) {
    servers_.push_back(std::make_unique<Subprocess>(argv, std::map<std::string, std::string>{},
                                                    root_.path()));
    Subprocess& server = *servers_.back();
    const uint16_t port = port_;
    EXPECT_TRUE(WaitFor([&] {
      return (server.Stdout() + server.Stderr()).find(readyText) != std::string::npos;
    }, 10s)) << server.Stderr();
    return port;
  }

  std::unique_ptr<NodeProcess> Node() {
    auto node = std::make_unique<NodeProcess>(root_.path(), "node", nodePort_, 100);
    EXPECT_TRUE(node->Start()) << node->Stderr();
    return node;
  }

  // The "jobs" line of job 0.
  static std::vector<std::string> Job(NodeProcess& node) { return node.Field("jobs", "0"); }
  static bool Completed(NodeProcess& node) {
    const std::vector<std::string> f = Job(node);
    return f.size() >= 8 && f[6] == "completed";
  }
  static std::string Contents(const std::string& path) {
    return ReadFile(path, 64u << 20).value_or("<missing>");
  }

  TempDir root_{"webjobs"};
  std::string content_;
  uint16_t port_ = FreePort();
  uint16_t nodePort_ = FreePort();
  std::vector<std::unique_ptr<Subprocess>> servers_;
};

TEST_F(TransferJobsNodeTest, AWebLinkGoesOnAfterAKillAndArrivesByteExact) {
  // About 300 KB a second, so the node is surely half way when it is killed.
  Serve({"/usr/bin/python3", ProgramPath("range_server.py"), "127.0.0.1", std::to_string(port_),
         (root_.path() / "www" / "big file.bin").string(), "--rate", "300000"},
        "ready");
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/get/1/big.bin";
  auto node = Node();
  EXPECT_EQ(node->Field("get " + url, "job"), (std::vector<std::string>{"job", "0"}));
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = Job(*node);
    // Without a known size the progress counts kilobytes: "<n>Bytes".
    return f.size() >= 5 && f[4].find("Bytes") != std::string::npos && std::stoll(f[4]) >= 600;
  }, 30s)) << ::testing::PrintToString(node->Lines("jobs")) << node->Stderr();
  ::kill(node->Pid(), SIGKILL);
  node.reset();

  const fs::path temp = root_.path() / "node-work" / "TempDirctory";
  const DownloadListContents saved = ReadDownloadList(temp / kDownloadListName);
  ASSERT_EQ(saved.rows.size(), 1u);
  EXPECT_TRUE(saved.rows[0].running);
  EXPECT_EQ(saved.rows[0].hit.location, url);
  uintmax_t partial = 0;
  for (const auto& e : fs::directory_iterator(temp)) {
    if (e.path().extension() == ".part") partial = e.file_size();
  }
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, content_.size());

  node = Node();
  const std::vector<std::string> again = Job(*node);
  ASSERT_GE(again.size(), 7u);
  // Back as "continue", which starts at once.
  EXPECT_TRUE(again[4] == "continue" || again[6] == "running") << again[4] << " " << again[6];
  ASSERT_TRUE(WaitFor([&] { return Completed(*node); }, 60s))
      << ::testing::PrintToString(node->Lines("jobs")) << node->Stderr();
  const std::vector<std::string> done = Job(*node);
  EXPECT_EQ(done[4], "completed");
  EXPECT_EQ(fs::path(done[7]).filename(), "big.bin");
  EXPECT_TRUE(Contents(done[7]) == content_);
  // Completed jobs are not saved.
  EXPECT_EQ(node->Quit(), 0);
  EXPECT_TRUE(ReadDownloadList(temp / kDownloadListName).rows.empty());
}

TEST_F(TransferJobsNodeTest, AServerWithoutRangesStillGivesTheWholeFile) {
  Serve({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
         (root_.path() / "www").string(), std::to_string(port_)},
        "Serving HTTP");
  auto node = Node();
  ASSERT_EQ(node->Field("get http://127.0.0.1:" + std::to_string(port_) + "/big%20file.bin", "job"),
            (std::vector<std::string>{"job", "0"}));
  ASSERT_TRUE(WaitFor([&] { return Completed(*node); }, 60s))
      << ::testing::PrintToString(node->Lines("jobs")) << node->Stderr();
  EXPECT_TRUE(Contents(Job(*node)[7]) == content_);
}

}  // namespace
}  // namespace mirelune::test
