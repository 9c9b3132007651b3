// mirelune-node with its library on a small full disk (a tmpfs of the test's own): a finished
// web link waits for room with the reason in its row, survives a kill meanwhile, and moves by
// itself once there is room, byte-exact.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/SmallDisk.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

TEST(FullDiskNodeTest, AWebLinkWaitsForRoomInTheLibraryThroughAKill) {
  TempDir root("fulldisk");
  SmallDisk library(root / "node-work" / "SSLibrary", 4 << 20);
  if (!library.Ready()) GTEST_SKIP() << library.Why();
  library.Fill();
  std::string content(3 << 20, '\0');
  std::mt19937 random(9);
  for (char& c : content) c = static_cast<char>(random());
  fs::create_directories(root / "www");
  ASSERT_TRUE(WriteFileAtomic(root / "www" / "song.bin", content));
  const uint16_t port = FreePort();
  Subprocess server({"/usr/bin/python3", ProgramPath("range_server.py"), "127.0.0.1",
                     std::to_string(port), (root / "www" / "song.bin").string()},
                    {}, root.path());
  ASSERT_TRUE(WaitFor([&] { return server.Stdout().find("ready") != std::string::npos; }, 10s));

  const uint16_t nodePort = FreePort();
  auto node = std::make_unique<NodeProcess>(root.path(), "node", nodePort, 100);
  ASSERT_TRUE(node->Start()) << node->Stderr();
  ASSERT_EQ(node->Field("get http://127.0.0.1:" + std::to_string(port) + "/get/1/song.bin", "job"),
            (std::vector<std::string>{"job", "0"}));
  auto waiting = [](NodeProcess& n) {
    const std::vector<std::string> f = n.Field("jobs", "0");
    return f.size() >= 7 && f[4].find("No space left on device") != std::string::npos &&
           f[6] == "running";
  };
  ASSERT_TRUE(WaitFor([&] { return waiting(*node); }, 30s))
      << ::testing::PrintToString(node->Lines("jobs"));

  // Killed while it waits (once its row is on disk): it comes back, finds its whole file and
  // waits again.
  const fs::path list = root / "node-work" / "TempDirctory" / kDownloadListName;
  ASSERT_TRUE(WaitFor([&] { return ReadDownloadList(list).rows.size() == 1; }, 10s));
  ::kill(node->Pid(), SIGKILL);
  node.reset();
  node = std::make_unique<NodeProcess>(root.path(), "node", nodePort, 100);
  ASSERT_TRUE(node->Start()) << node->Stderr();
  ASSERT_TRUE(WaitFor([&] { return waiting(*node); }, 30s))
      << ::testing::PrintToString(node->Lines("jobs")) << node->Stderr();

  fs::remove(library.Path() / "filler");
  std::vector<std::string> done;
  ASSERT_TRUE(WaitFor(
      [&] {
        done = node->Field("jobs", "0");
        return done.size() >= 8 && done[6] == "completed";
      },
      30s))
      << ::testing::PrintToString(node->Lines("jobs"));
  EXPECT_EQ(fs::path(done[7]), library.Path() / "song.bin");
  EXPECT_TRUE(ReadFile(done[7], 8u << 20).value_or("<missing>") == content);
}

}  // namespace
}  // namespace mirelune::test
