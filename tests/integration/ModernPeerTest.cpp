// mirelune-node against a scripted servent of today's network (modern_servent.py beside the
// test programs): an ultrapeer that connects in, and one the node connects out to, both with
// stream compression each way. And three nodes: the link to a node started with --no-deflate
// stays plain both ways while the link between two compressing nodes is compressed, and a
// query crosses each to its hit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/Sha1.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FreePort;
using test::NodeProcess;

// The first executable `name` in a directory of PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// `base` and a counter after it, the first whose SHA-1 holds `byte`: the hash of such a file
// must be COBS-encoded (a NUL) or read by its GGEP lengths (a 0x1C) in the hits' "H".
std::string ContentWithSha1Byte(const std::string& base, uint8_t byte) {
  for (int i = 0;; ++i) {
    std::string content = base + std::to_string(i);
    const Sha1Digest digest = Sha1Of(content);
    for (const uint8_t b : digest) {
      if (b == byte) return content;
    }
  }
}

class ModernPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(shared_);
    std::ofstream(keywordFile_, std::ios::binary)
        << ContentWithSha1Byte(std::string(3000, 'm'), 0x1C);
    std::ofstream(hashFile_, std::ios::binary) << ContentWithSha1Byte(std::string(2000, 'h'), 0x00);
    ASSERT_FALSE(python_.empty()) << "python3 is not on PATH";
    ASSERT_TRUE(fs::exists(script_)) << script_ << " is missing beside the test program";
  }

  // A node sharing the two files, hashed.
  void StartSharingNode(NodeProcess& node) {
    ASSERT_TRUE(node.Start()) << node.Stderr();
    node.Lines("share " + shared_.string());
    ASSERT_TRUE(test::WaitFor([&] { return node.Has("hashed", "hashed\t2\t2"); }, 60s))
        << node.Stderr();
  }

  test::Subprocess RunScript(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {python_, script_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::Subprocess(argv, {{"PYTHONDONTWRITEBYTECODE", "1"}}, root_.path());
  }

  // The script ended with 0 and its closing line; otherwise its output and the node's trace show
  // why. Then the node stops in order.
  static void ExpectPassed(test::Subprocess& script, NodeProcess& node) {
    EXPECT_EQ(script.Wait(120s), 0) << script.Stdout() << script.Stderr() << Tail(node.Stderr());
    EXPECT_NE(script.Stdout().find("\nPASS\n"), std::string::npos) << script.Stdout();
    EXPECT_EQ(node.Quit(), 0);
  }

  static std::string Tail(const std::string& text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  test::TempDir root_{"modernpeer"};
  const fs::path shared_ = root_.path() / "shared";
  const fs::path keywordFile_ = shared_ / "moonlight sonata.mp3";
  const fs::path hashFile_ = shared_ / "harbor lights.txt";
  const std::string python_ = OnPath("python3");
  const std::string script_ = test::ProgramPath("modern_servent.py");
};

TEST_F(ModernPeerTest, AnUltrapeerConnectingInGetsCompressedAnswersToWhatTodaysServentsSend) {
  NodeProcess node(root_.path(), "node", FreePort(), 50);
  StartSharingNode(node);
  if (HasFatalFailure()) return;

  test::Subprocess script = RunScript({"inbound", "--port", std::to_string(node.Port()),
                                       "--keyword-file", keywordFile_.string(), "--keyword",
                                       "moonlight", "--hash-file", hashFile_.string()});
  ExpectPassed(script, node);
}

TEST_F(ModernPeerTest, ANodeConnectingOutToAnUltrapeerBecomesItsLeafOnACompressedLink) {
  NodeProcess node(root_.path(), "node", FreePort(), 50);
  StartSharingNode(node);
  if (HasFatalFailure()) return;

  const uint16_t port = FreePort();
  const fs::path release = root_.path() / "release";
  test::Subprocess script = RunScript({"ultrapeer", "--port", std::to_string(port),
                                       "--keyword-file", keywordFile_.string(), "--keyword",
                                       "moonlight", "--release-file", release.string()});
  ASSERT_TRUE(test::WaitFor([&] { return script.Stdout().find("listening") != std::string::npos; }))
      << script.Stdout() << script.Stderr();
  EXPECT_EQ(node.Lines("connect 127.0.0.1:" + std::to_string(port)), std::vector<std::string>{});

  // The script holds the link until it is released: the leaf state is read while it stands.
  const std::string ultrapeer = "127.0.0.1\t" + std::to_string(port) + "\tconnected\tultrapeer";
  EXPECT_TRUE(test::WaitFor([&] { return node.Has("nodes", ultrapeer); }))
      << node.Lines("nodes")[0];
  EXPECT_TRUE(node.Has("status", "leaf\t1"));
  const std::vector<std::string> traffic = node.Field("traffic", "127.0.0.1");
  ASSERT_EQ(traffic.size(), 10u);
  EXPECT_EQ(traffic[4], "deflate");
  EXPECT_EQ(traffic[7], "deflate");
  std::ofstream(release) << "done\n";

  ExpectPassed(script, node);
}

TEST_F(ModernPeerTest, TheLinkToANoDeflateNodeStaysPlainWhileTheOtherIsCompressed) {
  NodeProcess hub(root_.path(), "hub", FreePort(), 50);
  NodeProcess deflating(root_.path(), "deflating", FreePort(), 50);
  NodeProcess plain(root_.path(), "plain", FreePort(), 50);
  // One connection per peer address: each node connects from its own loopback address.
  deflating.AddArguments({"--bind", "127.0.0.2"});
  plain.AddArguments({"--bind", "127.0.0.3", "--no-deflate"});
  const fs::path deflatingShare = root_.path() / "deflating-share";
  const fs::path plainShare = root_.path() / "plain-share";
  fs::create_directories(deflatingShare);
  fs::create_directories(plainShare);
  std::ofstream(deflatingShare / "moon river.mp3", std::ios::binary) << std::string(6000, 'r');
  std::ofstream(plainShare / "moon walk.mp3", std::ios::binary) << std::string(7000, 'w');
  ASSERT_TRUE(hub.Start()) << hub.Stderr();
  for (auto [node, dir] : {std::pair{&deflating, deflatingShare}, std::pair{&plain, plainShare}}) {
    ASSERT_TRUE(node->Start()) << node->Stderr();
    node->Lines("share " + dir.string());
    ASSERT_TRUE(test::WaitFor([&] { return node->Has("hashed", "hashed\t1\t1"); }, 60s))
        << node->Stderr();
    EXPECT_EQ(node->Lines("connect 127.0.0.1:" + std::to_string(hub.Port())),
              std::vector<std::string>{});
  }
  ASSERT_TRUE(test::WaitFor([&] {
    return hub.Field("status", "nodes") == std::vector<std::string>{"nodes", "2"};
  })) << hub.Stderr();

  // One query from the hub crosses both links; each file lives on one node only, so its hit came
  // back over that node's link.
  const std::vector<std::string> guid = hub.Field("query moon", "guid");
  ASSERT_EQ(guid.size(), 2u);
  auto hitFor = [&](const std::string& name) {
    for (const std::string& line : hub.Lines("hits")) {
      if (line.find("\t" + name + "\t") != std::string::npos) return true;
    }
    return false;
  };
  for (const char* name : {"moon river.mp3", "moon walk.mp3"}) {
    EXPECT_TRUE(test::WaitFor([&] { return hitFor(name); }))
        << name << " " << ::testing::PrintToString(hub.Lines("hits")) << Tail(hub.Stderr());
  }

  // traffic: host, port, received, pings, then in (mode, wire, plain) and out (mode, wire, plain).
  struct Link {
    NodeProcess* node;
    std::string peer;
    std::string mode;
  };
  for (const Link& link :
       {Link{&hub, "127.0.0.2", "deflate"}, Link{&deflating, "127.0.0.1", "deflate"},
        Link{&hub, "127.0.0.3", "plain"}, Link{&plain, "127.0.0.1", "plain"}}) {
    SCOPED_TRACE(link.peer + " " + link.mode);
    const std::vector<std::string> f = link.node->Field("traffic", link.peer);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[4], link.mode);
    EXPECT_EQ(f[7], link.mode);
    // Plain bytes came through each direction; on a plain link they are the wire bytes.
    EXPECT_GT(std::stoll(f[6]), 0);
    EXPECT_GT(std::stoll(f[9]), 0);
    if (link.mode == "plain") {
      EXPECT_EQ(f[5], f[6]);
      EXPECT_EQ(f[8], f[9]);
    }
  }
  EXPECT_EQ(plain.Quit(), 0);
  EXPECT_EQ(deflating.Quit(), 0);
  EXPECT_EQ(hub.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
