// mirelune-node killed with SIGKILL while it writes a finished torrent's files into a library on
// another file system (a tmpfs in a private mount namespace, root only): each time, a final name
// is either absent or holds the whole file, the store keeps every piece, and the job comes back
// at the next start and finishes with one copy of each file and no leftover.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/PrivateTmpfs.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

constexpr int kKills = 24;
constexpr int32_t kPieceLength = 262144;
constexpr size_t kFileLength = 40u << 20;  // two of them: long enough to be killed in the copy

class TorrentAssemblyKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
    files_ = {{{"a.bin"}, Content(kFileLength, 1)}, {{"b.bin"}, Content(kFileLength, 2)}};
    const std::string all = Concat(files_);
    torrent_ = root_ / "pair.torrent";
    const std::string bytes =
        TorrentBytes("http://127.0.0.1:1/announce", InfoDict("pair", all, kPieceLength, files_));
    ASSERT_TRUE(WriteFileAtomic(torrent_, bytes));
    TorrentMetainfo meta;
    ASSERT_TRUE(meta.Parse(bytes));
    pieces_ = meta.PieceCount();
    stem_ = ToHex(meta.InfoHash().data(), meta.InfoHash().size());
    // The whole store, its pieces stored last to first as a swarm might give them.
    PieceStore store;
    store.Configure(root_ / "pair.BT", root_ / "pair.nfo", pieces_, kPieceLength,
                    meta.LastPieceLength());
    for (int32_t i = pieces_ - 1; i >= 0; --i)
      ASSERT_TRUE(
          store.Store(i, std::string_view(all).substr(static_cast<size_t>(i) * kPieceLength,
                                                      static_cast<size_t>(meta.PieceLengthOf(i)))));
  }

  // The store in the node's working directory; without its last piece when `whole` is false.
  void PlaceStore(const fs::path& work, bool whole) {
    const fs::path temp = work / "TempDirctory";
    fs::create_directories(temp);
    fs::copy_file(root_ / "pair.BT", temp / (stem_ + ".BT"), fs::copy_options::overwrite_existing);
    std::string index = ReadFile(root_ / "pair.nfo").value_or("");
    if (!whole) index.resize(index.rfind("index=0\n"));
    ASSERT_TRUE(WriteFileAtomic(temp / (stem_ + ".nfo"), index));
  }

  // "absent", "whole", or what is wrong with the file at path.
  std::string State(const fs::path& path, const std::string& content) const {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return "absent";
    const std::optional<std::string> bytes = ReadFile(path, 2 * kFileLength);
    if (!bytes) return "unreadable";
    if (*bytes == content) return "whole";
    return "cut at " + std::to_string(bytes->size());
  }

  // Everything in the library, with sizes.
  static std::vector<std::string> Tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string line = e.path().lexically_relative(dir).string();
      if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The writing has begun: something shows in the library.
  static bool Begun(const fs::path& library) {
    std::error_code ec;
    return !fs::is_empty(library, ec) && !ec;
  }

  static std::vector<std::string> Job(NodeProcess& node) { return node.Field("jobs", "0"); }

  // One round: the job is made with a store short of one piece and saved by a clean exit; the
  // store is completed, and the next start writes the files, killed `killAfter` after the first
  // thing shows in the library (never, when negative). Returns how long the writing took when not
  // killed.
  std::chrono::microseconds Round(int round, std::chrono::microseconds killAfter,
                                  std::map<std::string, int>* outcomes) {
    const std::string name = "n" + std::to_string(round);
    const fs::path work = root_ / (name + "-work");
    const fs::path library = work / "SSLibrary";
    TmpfsMount libraryMount(library, 4 * kFileLength);
    EXPECT_EQ("", libraryMount.Error());
    std::chrono::microseconds took{0};
    {
      NodeProcess node(root_.path(), name, FreePort(), 100);
      PlaceStore(work, false);
      EXPECT_TRUE(node.Start()) << node.Stderr();
      EXPECT_EQ(std::vector<std::string>{"job\t0"}, node.Lines("opentorrent " + torrent_.string()));
      EXPECT_EQ(0, node.Quit());
    }
    PlaceStore(work, true);
    {
      NodeProcess node(root_.path(), name, FreePort(), 100);
      EXPECT_TRUE(node.Start()) << node.Stderr();
      bool seen = false;
      for (int i = 0; i < 200000 && !seen; ++i) {
        seen = Begun(library);
        if (!seen) ::usleep(50);
      }
      EXPECT_TRUE(seen) << "nothing written into the library";
      const auto from = std::chrono::steady_clock::now();
      if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        ::kill(node.Pid(), SIGKILL);
      } else {
        // Renamed once whole: there is nothing to read to know it is done.
        while (!fs::exists(library / "pair" / "b.bin") &&
               std::chrono::steady_clock::now() - from < 30s)
          ::usleep(200);
        took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - from);
      }
    }
    // Killed: each final name is absent or whole, and whatever is not written is still stored.
    const std::string a = State(library / "pair" / "a.bin", files_[0].content);
    const std::string b = State(library / "pair" / "b.bin", files_[1].content);
    EXPECT_TRUE(a == "absent" || a == "whole") << a;
    EXPECT_TRUE(b == "absent" || b == "whole") << b;
    if (b != "whole") {
      EXPECT_EQ(2 * kFileLength, fs::file_size(work / "TempDirctory" / (stem_ + ".BT")));
    }
    ++(*outcomes)["a " + a + ", b " + b];

    // The next start brings the job back and finishes it. (A job that finished, and was saved
    // so, before the kill is not listed any more: its files are whole then.)
    NodeProcess node(root_.path(), name, FreePort(), 100);
    EXPECT_TRUE(node.Start()) << node.Stderr();
    if (Job(node).empty()) {
      EXPECT_TRUE(a == "whole" && b == "whole") << "the job is gone";
    } else {
      EXPECT_TRUE(WaitFor(
          [&] {
            const std::vector<std::string> job = Job(node);
            return job.size() > 6 && job[6] == "completed";
          },
          60s))
          << ::testing::PrintToString(Job(node)) << node.Stderr();
    }
    EXPECT_EQ("whole", State(library / "pair" / "a.bin", files_[0].content));
    EXPECT_EQ("whole", State(library / "pair" / "b.bin", files_[1].content));
    const std::string size = std::to_string(kFileLength);
    EXPECT_EQ(Tree(library),
              (std::vector<std::string>{"pair", "pair/a.bin " + size, "pair/b.bin " + size}));
    EXPECT_FALSE(fs::exists(work / "TempDirctory" / (stem_ + ".BT")));
    EXPECT_EQ(0, node.Quit());
    return took;
  }

  TempDir root_{"btkill"};
  std::vector<FileSpec> files_;
  fs::path torrent_;
  std::string stem_;  // the store files' name in the node's working directory
  int32_t pieces_ = 0;
};

TEST_F(TorrentAssemblyKillTest, AKillWhileTheFilesAreWrittenLeavesNoShortFileAndTheJobFinishes) {
  std::map<std::string, int> outcomes;
  // A round without a kill says how long the writing takes; the kills are spread over it.
  const std::chrono::microseconds took = Round(0, std::chrono::microseconds(-1), &outcomes);
  ASSERT_GT(took.count(), 0);
  outcomes.clear();
  for (int k = 0; k < kKills && !HasFailure(); ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    Round(k + 1, took * (2 * k + 1) / (2 * kKills), &outcomes);
    fs::remove_all(root_ / ("n" + std::to_string(k + 1) + "-work"));
  }
  std::string figures = "writing took " + std::to_string(took.count()) + " us;";
  for (const auto& [outcome, count] : outcomes)
    figures += " " + outcome + ": " + std::to_string(count) + ";";
  std::printf("%s\n", figures.c_str());
  RecordProperty("kills", figures);
}

}  // namespace
}  // namespace mirelune::test
