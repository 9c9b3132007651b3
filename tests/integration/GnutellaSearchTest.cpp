// A search through the network as the Search tab runs it, driven from mirelune-node: results are
// grouped by size and SHA1 (one row per distinct file) and filtered by the media type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FreePort;
using test::NodeProcess;

// The names of the result rows of search `id`.
std::multiset<std::string> ResultNames(NodeProcess& node, const std::string& id) {
  std::multiset<std::string> names;
  for (const std::string& line : node.Lines("results " + id)) {
    std::stringstream ss(line);
    std::string name;
    std::getline(ss, name, '\t');
    names.insert(name);
  }
  return names;
}

TEST(GnutellaSearchTest, ResultsAreOneRowPerFileOfTheRequestedKind) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir root("gnusearch");
  const fs::path shared = root.path() / "shared";
  fs::create_directories(shared);
  const std::string song(40000, 's');
  std::ofstream(shared / "moon song.mp3", std::ios::binary) << song;
  std::ofstream(shared / "moon song copy.mp3", std::ios::binary) << song;  // same size + SHA1
  std::ofstream(shared / "moon other.mp3", std::ios::binary) << std::string(30000, 'o');
  std::ofstream(shared / "moon clip.avi", std::ios::binary) << std::string(50000, 'v');
  std::ofstream(shared / "moon notes.txt", std::ios::binary) << "notes";

  NodeProcess a(root.path(), "a", FreePort(), 50);
  NodeProcess b(root.path(), "b", FreePort(), 50);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  a.Lines("share " + shared.string());
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("hashed", "hashed\t5\t5"); }, 60s)) << a.Stderr();
  b.Lines("connect 127.0.0.1:" + std::to_string(a.Port()));
  ASSERT_TRUE(test::WaitFor([&] {
    return b.Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
  })) << b.Stderr();

  // Audio only: the two copies of one song are one row; the video and the text are refused.
  const std::vector<std::string> audio = b.Field("search moon 1", "search");
  ASSERT_EQ(audio.size(), 2u);
  ASSERT_TRUE(test::WaitFor([&] { return ResultNames(b, audio[1]).size() == 2; }, 30s))
      << a.Stderr() << b.Stderr();
  const std::multiset<std::string> names = ResultNames(b, audio[1]);
  EXPECT_EQ(names.count("moon other.mp3"), 1u);
  EXPECT_EQ(names.count("moon song.mp3") + names.count("moon song copy.mp3"), 1u);

  // Video of another keyword: its own search, one row.
  const std::vector<std::string> video = b.Field("search moon clip 2", "search");
  ASSERT_EQ(video.size(), 2u);
  ASSERT_TRUE(test::WaitFor([&] { return ResultNames(b, video[1]).size() == 1; }, 30s));
  EXPECT_EQ(ResultNames(b, video[1]), std::multiset<std::string>{"moon clip.avi"});
  // The audio search got nothing of it.
  EXPECT_EQ(ResultNames(b, audio[1]).size(), 2u);

  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
