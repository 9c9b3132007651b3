// Two mirelune-node processes on loopback: A shares a directory of generated files and hashes
// them; B, connected to A, finds them by keywords (hits carry their urn:sha1) and by hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/Random.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FreePort;
using test::NodeProcess;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  // Two tabs in a row give an empty field, so later fields keep their positions; an empty field
  // after the last tab is dropped, which would make the count one short.
  for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
  return fields;
}

// The hit lines of B for one search text.
std::vector<std::vector<std::string>> Hits(NodeProcess& node, const std::string& text) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : node.Lines("hits")) {
    std::vector<std::string> f = Fields(line);
    // The count is checked before any field is read, so a line of another shape is skipped rather
    // than indexed out of range.
    if (f.size() == 7 && f[0] == "hit" && f[1] == text) out.push_back(f);
  }
  return out;
}

TEST(GnutellaShareTest, AQueryFromANeighbourFindsSharedFilesByWordAndByHash) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir root("gnushare");
  const fs::path shared = root.path() / "shared";
  fs::create_directories(shared / "live");
  std::vector<std::string> names;
  // Odd numbers become "night" files (1, 3, 5, 7, 9, 11), which is where the six expected hits
  // come from; 0 to 5 go in the top directory and 6 to 11 in "live".
  for (int i = 0; i < 12; ++i) {
    const std::string name = "track " + std::to_string(i) + (i % 2 ? " night.mp3" : " day.ogg");
    const fs::path path = (i < 6 ? shared : shared / "live") / name;
    // Sizes run from 1000 to 700999 bytes.
    std::string content(1000 + RandomU32() % 700000, '\0');
    RandomBytes(content.data(), content.size());
    // The temporary stream closes at the end of the statement, so each file is completely written
    // before A is told to share the directory.
    std::ofstream(path, std::ios::binary) << content;
    names.push_back(name);
  }

  NodeProcess a(root.path(), "a", FreePort(), 50);
  NodeProcess b(root.path(), "b", FreePort(), 50);
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();
  // Half of the files lie in the subdirectory, so without "recursive" the count below could not
  // reach 12.
  EXPECT_EQ(a.Lines("share " + shared.string() + " recursive"), std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("hashed", "hashed\t12\t12"); }, 60s))
      << a.Lines("hashed")[0] << a.Stderr();
  std::string nightSha1;
  uint32_t nightIndex = 0;
  for (const std::string& line : a.Lines("files")) {
    const std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 4u) << line;
    // A SHA1 has 160 bits; at 5 bits per base32 character that is 32 characters.
    EXPECT_EQ(f[2].size(), 32u);
    if (f[3] == "track 3 night.mp3") {
      nightSha1 = f[2];
      nightIndex = static_cast<uint32_t>(std::stoul(f[0]));
    }
  }
  ASSERT_FALSE(nightSha1.empty());

  EXPECT_EQ(b.Lines("connect 127.0.0.1:" + std::to_string(a.Port())), std::vector<std::string>{});
  ASSERT_TRUE(test::WaitFor([&] {
    // Both ends must count the link before B sends a query over it.
    return b.Field("status", "nodes") == std::vector<std::string>{"nodes", "1"} &&
           a.Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
  })) << b.Stderr();

  // Keywords, asking for URNs: the six "night" files, each with its hash.
  const std::vector<std::string> guid = b.Field("query night urn:", "guid");
  ASSERT_EQ(guid.size(), 2u);
  // The hits are read again on each poll and the count must be exactly six, so a missing hit fails
  // the wait.
  ASSERT_TRUE(test::WaitFor([&] { return Hits(b, "night").size() == 6; }, 30s)) << a.Stderr();
  for (const auto& hit : Hits(b, "night")) {
    EXPECT_NE(hit[5].find(" night.mp3"), std::string::npos) << hit[5];
    EXPECT_EQ(hit[4].size(), 32u);
    EXPECT_EQ(hit[6], "127.0.0.1:" + std::to_string(a.Port()));
  }

  // By hash alone, in lower case.
  std::string lower = nightSha1;
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(b.Field("query urn:sha1:" + lower, "guid").size(), 2u);
  ASSERT_TRUE(test::WaitFor([&] { return Hits(b, "").size() == 1; }, 30s)) << a.Stderr();
  const std::vector<std::string> byHash = Hits(b, "")[0];
  EXPECT_EQ(byHash[2], std::to_string(nightIndex));
  // The hit carries the hash as A listed it, although the query sent it in lower case.
  EXPECT_EQ(byHash[4], nightSha1);
  EXPECT_EQ(byHash[5], "track 3 night.mp3");

  // A file added later is found after the watch's rescan and its hashing.
  std::ofstream(shared / "live" / "late arrival.mp3") << "late";
  // Twelve files plus the new one; no second share command is sent, so A has to notice the file in
  // the subdirectory itself.
  ASSERT_TRUE(test::WaitFor([&] { return a.Has("hashed", "hashed\t13\t13"); }, 30s))
      << a.Lines("hashed")[0] << "\n"
      << a.Stderr();
  b.Lines("query arrival");
  ASSERT_TRUE(test::WaitFor([&] { return Hits(b, "arrival").size() == 1; }, 30s));

  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
  // Read only after A has quit, so the file is no longer being written.
  std::ifstream hashes(a.Work() / "GnuHashes.ini");
  std::stringstream text;
  text << hashes.rdbuf();
  EXPECT_NE(text.str().find(nightSha1 + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mirelune
