// mirelune-node killed with SIGKILL at the moments its state files matter: while it hashes many
// small shared files (the hash store on disk grows from kill to kill and a start after it does
// not read the files again), right after `share` and `unshare` (the shared folders are as the
// user left them), and around the completion of a web link and of a Gnutella download (the job
// comes back completed or is gone, never running again or failed, and the library holds the
// file once).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Base32.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gnutella/share/HashStore.h"
#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/DirectoryFiles.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

// Path -> SHA1 of the hashed entries of a hash store file (empty when it is missing).
std::map<std::string, std::string> HashedInStore(const fs::path& file) {
  HashStore store;
  store.Parse(ReadFile(file).value_or(""), std::time(nullptr));
  std::map<std::string, std::string> hashed;
  for (const HashEntry& e : store.Entries()) {
    if (e.sha1 != kUnhashed) hashed[e.path] = e.sha1;
  }
  return hashed;
}

mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Bytes the process has read through read() and recv() so far (files and sockets).
uint64_t BytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Polls `condition` about every millisecond: a kill has to land close to an event.
bool PollFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return condition();
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  std::mt19937 random(seed);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = random();
    std::memcpy(&bytes[i], &v, 4);
  }
  return bytes;
}

class CrashStateNodeTest : public ::testing::Test {
 protected:
  // `ini` goes into its P2pConfig.ini before the start.
  std::unique_ptr<NodeProcess> Node(const std::string& name, const std::string& bind = "",
                                    const std::string& ini = "") {
    auto node = std::make_unique<NodeProcess>(root_.path(), name, FreePort(), 50);
    if (!bind.empty()) node->AddArguments({"--bind", bind});
    if (!ini.empty()) std::ofstream(node->Work() / "P2pConfig.ini") << ini;
    EXPECT_TRUE(node->Start()) << node->Stderr();
    return node;
  }
  // The Transfers list file holds the job as running (written within a second of the start).
  static bool ListSaysRunning(NodeProcess& node) {
    const DownloadListContents saved =
        ReadDownloadList(node.Work() / "TempDirctory" / kDownloadListName);
    return saved.rows.size() == 1 && saved.rows[0].running;
  }
  static void Kill(std::unique_ptr<NodeProcess>& node) {
    ::kill(node->Pid(), SIGKILL);
    node.reset();
  }
  // The names `files` lists.
  static std::vector<std::string> SharedNames(NodeProcess& node) {
    std::vector<std::string> names;
    for (const std::string& line : node.Lines("files"))
      names.push_back(line.substr(line.rfind('\t') + 1));
    return names;
  }
  static bool Shares(NodeProcess& node, const std::string& name) {
    const std::vector<std::string> names = SharedNames(node);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  TempDir root_{"crashstate"};
};

TEST_F(CrashStateNodeTest, HashingWorkSurvivesKillsAndIsNotDoneAgain) {
  constexpr int kFiles = 2000;
  constexpr size_t kSize = 64 * 1024;
  const fs::path share = root_.path() / "many";
  fs::create_directories(share);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(WriteFileAtomic(share / ("clip " + std::to_string(i) + ".mp3"),
                                RandomBytes(kSize, static_cast<unsigned>(i))));

  // A store readable by everyone, left by an older run.
  const fs::path storeFile = root_.path() / "hasher-work" / HashStore::kFileName;
  fs::create_directories(storeFile.parent_path());
  ASSERT_TRUE(WriteFileAtomic(storeFile, "", 0644));
  auto node = Node("hasher");
  node->Lines("share " + share.string());
  // Kill as soon as a save during hashing shows on disk, start again, and again, until all is
  // hashed: each start goes on from the store the kill left.
  std::map<std::string, std::string> before;
  int kills = 0, killsMidway = 0;
  for (; kills < 60; ++kills) {
    ASSERT_TRUE(PollFor([&] { return HashedInStore(storeFile).size() > before.size(); }, 60s))
        << "kill " << kills << ": no hashing progress on disk\n"
        << node->Stderr();
    Kill(node);
    const std::map<std::string, std::string> after = HashedInStore(storeFile);
    // Nothing that was on disk is lost or changed.
    for (const auto& [path, sha1] : before) {
      auto it = after.find(path);
      ASSERT_TRUE(it != after.end()) << "kill " << kills << " lost " << path;
      EXPECT_EQ(it->second, sha1);
    }
    before = after;
    if (before.size() == static_cast<size_t>(kFiles)) break;
    ++killsMidway;
    node = Node("hasher");
  }
  ++kills;
  std::printf(
      "[ figures ] %d kills, %d of them during hashing; %zu of %d hashes on disk after the last\n",
      kills, killsMidway, before.size(), kFiles);
  ASSERT_EQ(before.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(ModeOf(storeFile), 0600u);

  // A start after all was hashed reads the store, not the files.
  node = Node("hasher");
  ASSERT_TRUE(WaitFor(
      [&] {
        return node->Has("hashed",
                         "hashed\t" + std::to_string(kFiles) + "\t" + std::to_string(kFiles));
      },
      60s))
      << node->Stderr();
  EXPECT_LT(BytesRead(node->Pid()), kFiles * kSize / 4);
  // And what it reads is right: a few files checked against their bytes.
  for (int i : {0, 777, kFiles - 1}) {
    const Sha1Digest digest = Sha1Of(RandomBytes(kSize, static_cast<unsigned>(i)));
    const std::string sha1 = Base32Encode(digest.data(), digest.size());
    bool found = false;
    for (const std::string& line : node->Lines("files"))
      found = found || (line.find("\t" + sha1 + "\tclip " + std::to_string(i) + ".mp3") !=
                        std::string::npos);
    EXPECT_TRUE(found) << i;
  }
}

TEST_F(CrashStateNodeTest, SharedFoldersAreAsLeftAfterAKill) {
  const fs::path one = root_.path() / "one", two = root_.path() / "two";
  fs::create_directories(one);
  fs::create_directories(two / "deeper");
  ASSERT_TRUE(WriteFileAtomic(one / "first song.mp3", "one"));
  ASSERT_TRUE(WriteFileAtomic(two / "deeper" / "second song.mp3", "two"));

  auto node = std::make_unique<NodeProcess>(root_.path(), "sharer", FreePort(), 50);
  // A file readable by everyone from an older run, with a setting of the user's.
  const fs::path config = node->Work() / "P2pConfig.ini";
  std::ofstream(config) << "[Bandwidth]\r\nBandwidthUp=12.50\r\n";
  ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
  ASSERT_TRUE(node->Start()) << node->Stderr();
  EXPECT_EQ(node->Lines("share " + one.string()), std::vector<std::string>{});
  EXPECT_EQ(node->Lines("share " + two.string() + " recursive"), std::vector<std::string>{});
  Kill(node);
  EXPECT_EQ(ModeOf(config), 0600u);

  node = Node("sharer");
  ASSERT_TRUE(WaitFor(
      [&] { return Shares(*node, "first song.mp3") && Shares(*node, "second song.mp3"); }, 30s))
      << ::testing::PrintToString(SharedNames(*node));
  EXPECT_EQ(node->Field("unshare " + (root_.path() / "three").string(), "error").size(), 2u);
  EXPECT_EQ(node->Lines("unshare " + one.string()), std::vector<std::string>{});
  Kill(node);

  node = Node("sharer");
  ASSERT_TRUE(WaitFor([&] { return Shares(*node, "second song.mp3"); }, 30s));
  EXPECT_FALSE(Shares(*node, "first song.mp3"));
  EXPECT_NE(ReadFile(config).value_or("").find("BandwidthUp=12.50"), std::string::npos);
}

// Kills a web link's node when its partial file is whole (or already moved), `delay` later.
TEST_F(CrashStateNodeTest, AWebLinkKilledAroundItsCompletionIsNotFetchedAgain) {
  const std::string content = RandomBytes(4 << 20, 3);
  ASSERT_TRUE(WriteFileAtomic(root_.path() / "served.bin", content));
  const uint16_t port = FreePort();
  Subprocess server(
      {"/usr/bin/python3", ProgramPath("range_server.py"), "127.0.0.1", std::to_string(port),
       (root_.path() / "served.bin").string(), "--rate", "4000000"},
      {}, root_.path());
  ASSERT_TRUE(WaitFor([&] { return server.Stdout().find("ready") != std::string::npos; }, 10s));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/get/1/song.bin";

  const int delaysMs[] = {0, 0, 0, 1, 1, 2, 3, 5, 8, 12, 20, 35, 60, 100, 180, 300, 500};
  int completedAfter = 0, goneAfter = 0;
  for (size_t i = 0; i < std::size(delaysMs); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + ", " + std::to_string(delaysMs[i]) + " ms after");
    const std::string name = "web" + std::to_string(i);
    auto node = Node(name);
    const fs::path temp = node->Work() / "TempDirctory", library = node->Work() / "SSLibrary";
    // The library is not shared: hashing the file would read it again.
    node->Lines("unshare " + library.string());
    ASSERT_EQ(node->Field("get " + url, "job"), (std::vector<std::string>{"job", "0"}));
    ASSERT_TRUE(WaitFor([&] { return ListSaysRunning(*node); }, 10s));
    ASSERT_TRUE(PollFor(
        [&] {
          for (const fs::path& f : FilesIn(temp)) {
            std::error_code ec;
            if (f.extension() == ".part" && fs::file_size(f, ec) == content.size()) return true;
          }
          return !FilesIn(library).empty();
        },
        60s))
        << node->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
    Kill(node);

    node = Node(name);
    std::vector<std::string> job;
    ASSERT_TRUE(WaitFor(
        [&] {
          job = node->Field("jobs", "0");
          return job.empty() || (job.size() >= 7 && job[6] == "completed");
        },
        30s))
        << ::testing::PrintToString(node->Lines("jobs"));
    (job.empty() ? goneAfter : completedAfter)++;
    // Not fetched again: the library holds the one file, and the start read far less than it.
    const std::vector<fs::path> files = FilesIn(library);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0].filename(), "song.bin");
    EXPECT_TRUE(ReadFile(files[0]) == content);
    EXPECT_LT(BytesRead(node->Pid()), content.size() / 2);
    EXPECT_EQ(node->Quit(), 0);
  }
  std::printf("[ figures ] %zu kills around completion: %d came back completed, %d were done\n",
              std::size(delaysMs), completedAfter, goneAfter);
}

// Kills a downloader when its finished Gnutella file shows in the library, `delay` later.
TEST_F(CrashStateNodeTest, AGnutellaDownloadKilledAroundItsCompletionComesBackCompleted) {
  const std::string content = RandomBytes(512 << 10, 9);
  const fs::path share = root_.path() / "source-share";
  fs::create_directories(share);
  ASSERT_TRUE(WriteFileAtomic(share / "night train.mp3", content));
  // About 320 KB a second (16 KB per "second" of 50 ms): the list file says "running" before
  // the file is complete.
  auto source = Node("source", "127.0.0.2", "[Bandwidth]\r\nBandwidthUp=16\r\n");
  source->Lines("share " + share.string());
  ASSERT_TRUE(WaitFor([&] { return source->Has("hashed", "hashed\t1\t1"); }, 60s));

  const int delaysMs[] = {0, 0, 0, 1, 2, 3, 5, 10, 30, 100, 300};
  int completedAfter = 0, goneAfter = 0;
  for (size_t i = 0; i < std::size(delaysMs); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + ", " + std::to_string(delaysMs[i]) + " ms after");
    const std::string name = "leech" + std::to_string(i);
    auto node = Node(name, "127.0.0.5");
    const fs::path library = node->Work() / "SSLibrary";
    node->Lines("connect " + source->ListenAddress());
    ASSERT_TRUE(WaitFor([&] {
      return node->Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
    })) << node->Stderr();
    const std::vector<std::string> search = node->Field("search night train", "search");
    ASSERT_EQ(search.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return node->Lines("results " + search[1]).size() == 1; }));
    ASSERT_EQ(node->Field("download " + search[1] + " 1", "download"),
              (std::vector<std::string>{"download", "0"}));
    ASSERT_TRUE(WaitFor([&] { return ListSaysRunning(*node); }, 10s));
    ASSERT_TRUE(PollFor([&] { return HoldsFile(library, "night train.mp3"); }, 60s))
        << node->Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[i]));
    Kill(node);

    node = Node(name, "127.0.0.5");
    std::vector<std::string> job;
    ASSERT_TRUE(WaitFor(
        [&] {
          job = node->Field("jobs", "0");
          return job.empty() || (job.size() >= 7 && (job[6] == "completed" || job[6] == "failed"));
        },
        30s))
        << ::testing::PrintToString(node->Lines("jobs"));
    (job.empty() ? goneAfter : completedAfter)++;
    if (!job.empty()) {
      EXPECT_EQ(job[6], "completed") << ::testing::PrintToString(job);
    }
    const std::vector<fs::path> files = FilesIn(library);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files) << node->Stderr();
    EXPECT_TRUE(ReadFile(files[0]) == content);
    EXPECT_EQ(node->Quit(), 0);
  }
  std::printf("[ figures ] %zu kills around completion: %d came back completed, %d were done\n",
              std::size(delaysMs), completedAfter, goneAfter);
}

}  // namespace
}  // namespace mirelune::test
