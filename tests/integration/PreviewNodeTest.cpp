// mirelune-node's preview of a web link under way: the reply names the copy in the library once
// it is made (the copy is of the partial file at that moment), and the commands typed after it
// are answered in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

TEST(PreviewNodeTest, APreviewAnswersWithTheCopysPathOnceItIsThere) {
  TempDir root("preview");
  const std::string content(2 << 20, 'v');
  fs::create_directories(root / "www");
  ASSERT_TRUE(WriteFileAtomic(root / "www" / "clip.mp3", content));
  const uint16_t port = FreePort();
  // Slow enough that the job is still running when the preview is asked for.
  Subprocess server({"/usr/bin/python3", ProgramPath("range_server.py"), "127.0.0.1",
                     std::to_string(port), (root / "www" / "clip.mp3").string(), "--rate", "20000"},
                    {}, root.path());
  ASSERT_TRUE(WaitFor([&] { return server.Stdout().find("ready") != std::string::npos; }, 10s));

  auto node = std::make_unique<NodeProcess>(root.path(), "node", FreePort(), 100);
  ASSERT_TRUE(node->Start()) << node->Stderr();
  const fs::path temp = node->Work() / "TempDirctory", library = node->Work() / "SSLibrary";
  ASSERT_EQ(node->Field("get http://127.0.0.1:" + std::to_string(port) + "/get/1/clip.mp3", "job"),
            (std::vector<std::string>{"job", "0"}));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp, ec)) {
          if (e.path().extension() == ".part" && fs::file_size(e.path(), ec) > 0) return true;
        }
        return false;
      },
      30s))
      << node->Stderr();

  const fs::path copy = library / "~PreView~clip.mp3";
  EXPECT_EQ(node->Lines("preview 0"), std::vector<std::string>{"preview\t" + copy.string()});
  const std::string copied = ReadFile(copy, 8u << 20).value_or("");
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(copied, content.substr(0, copied.size()));
  EXPECT_EQ(node->Lines("preview 7"),
            std::vector<std::string>{"error\tusage: preview JOB (a job that jobs lists)"});
  EXPECT_EQ(node->Field("jobs", "0").at(0), "0");
}

}  // namespace
}  // namespace mirelune::test
