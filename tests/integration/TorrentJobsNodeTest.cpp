// The node's jobs of every kind through its console: one job number space for torrents started
// with "torrent" and "opentorrent" and for web links, a finished torrent's path in "jobs", a
// failed web link's progress, a "torrent" job brought back after a kill -9, two torrents of the
// same name told apart, and a torrent job an older version left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/StoreNames.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

constexpr int32_t kPieceLength = 16384;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, '\t');) out.push_back(f);
  return out;
}

class TorrentJobsNodeTest : public ::testing::Test {
 protected:
  // A torrent file whose tracker refuses at once; with `stored`, its whole store is placed in
  // the node's temporary directory, so the job finishes as soon as it starts.
  fs::path MakeTorrent(const std::string& fileName, const std::string& name,
                       const std::vector<FileSpec>& files, const fs::path& work, bool stored) {
    const std::string all = Concat(files);
    const std::string bytes = TorrentBytes(
        "http://127.0.0.1:1/announce",
        InfoDict(name, all, kPieceLength, files.size() > 1 ? files : std::vector<FileSpec>{}));
    const fs::path path = root_ / fileName;
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    if (stored) {
      TorrentMetainfo meta;
      EXPECT_TRUE(meta.Parse(bytes));
      const fs::path temp = work / "TempDirctory";
      fs::create_directories(temp);
      PieceStore store;
      store.Configure(temp / (name + ".BT"), temp / (name + ".nfo"), meta.PieceCount(),
                      kPieceLength, meta.LastPieceLength());
      for (int32_t i = 0; i < meta.PieceCount(); ++i)
        EXPECT_TRUE(store.Store(
            i, std::string_view(all).substr(static_cast<size_t>(i) * kPieceLength,
                                            static_cast<size_t>(meta.PieceLengthOf(i)))));
    }
    return path;
  }

  // The "jobs" lines by name.
  static std::map<std::string, std::vector<std::string>> Jobs(NodeProcess& node) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& l : node.Lines("jobs")) {
      std::vector<std::string> f = Fields(l);
      if (f.size() >= 8) out[f[2]] = f;
    }
    return out;
  }

  TempDir root_{"torrentjobs"};
  const std::vector<FileSpec> single_ = {{{"second.bin"}, Content(40000, 3)}};
  const std::vector<FileSpec> pair_ = {{{"a.txt"}, Content(30000, 1)},
                                       {{"b.txt"}, Content(20000, 2)}};
};

TEST_F(TorrentJobsNodeTest, JobNumbersNeverClashAcrossKindsAndEachJobShowsItsEnd) {
  NodeProcess node(root_.path(), "node", FreePort(), 100);
  const fs::path work = root_.path() / "node-work";
  const fs::path second = MakeTorrent("Second.torrent", "second.bin", single_, work, false);
  const fs::path show = MakeTorrent("My Show.torrent", "My Show", pair_, work, true);
  ASSERT_TRUE(node.Start()) << node.Stderr();

  const std::vector<std::string> a = Fields(node.Lines("torrent " + second.string()).at(0));
  const std::vector<std::string> b = Fields(node.Lines("opentorrent " + show.string()).at(0));
  const std::vector<std::string> c = Fields(node.Lines("get http://127.0.0.1:1/gone.bin").at(0));
  ASSERT_EQ(4u, a.size());
  ASSERT_EQ(2u, b.size());
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("Second", a[2]);
  EXPECT_EQ((std::set<std::string>{a[1], b[1], c[1]}).size(), 3u) << a[1] << b[1] << c[1];

  // Every job is a row of the list under the number it was given.
  std::map<std::string, std::vector<std::string>> jobs;
  ASSERT_TRUE(WaitFor(
      [&] {
        jobs = Jobs(node);
        return jobs.size() == 3 && jobs["My Show"][6] == "completed" &&
               jobs["gone.bin"][6] == "failed";
      },
      30s))
      << ::testing::PrintToString(node.Lines("jobs")) << node.Stderr();
  EXPECT_EQ(a[1], jobs["Second"][0]);
  EXPECT_EQ(b[1], jobs["My Show"][0]);
  EXPECT_EQ(c[1], jobs["gone.bin"][0]);

  // The torrents carry the same numbers, and each number finds its own torrent's files.
  std::map<std::string, std::string> torrentJobs;
  for (const std::string& l : node.Lines("torrents")) {
    const std::vector<std::string> f = Fields(l);
    if (f.size() >= 2) torrentJobs[f[1]] = f[0];
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"Second", a[1]}, {"My Show", b[1]}}), torrentJobs);
  EXPECT_EQ((std::vector<std::string>{"file\t0\t1\t30000\t30000\tMy Show/a.txt",
                                      "file\t1\t1\t20000\t20000\tMy Show/b.txt", "end"}),
            node.Lines("torrentfiles " + b[1]));
  EXPECT_EQ((std::vector<std::string>{"file\t0\t1\t40000\t0\tsecond.bin", "end"}),
            node.Lines("torrentfiles " + a[1]));

  // The finished torrent's path is the folder its files went into; the web link that found no
  // server says it failed, and why.
  EXPECT_EQ((work / "SSLibrary" / "My Show").string(), jobs["My Show"][7]);
  EXPECT_TRUE(fs::is_regular_file(work / "SSLibrary" / "My Show" / "b.txt"));
  EXPECT_EQ("failed: " + jobs["gone.bin"][5], jobs["gone.bin"][4]);
  EXPECT_NE("", jobs["gone.bin"][5]);
  EXPECT_EQ(0, node.Quit());
}

TEST_F(TorrentJobsNodeTest, ATorrentOfTheTorrentCommandComesBackAfterAKill) {
  const fs::path work = root_.path() / "node-work";
  const fs::path pair = MakeTorrent("Pair.torrent", "Pair", pair_, work, false);
  const fs::path listFile = work / "TempDirctory" / kDownloadListName;
  {
    NodeProcess node(root_.path(), "node", FreePort(), 100);
    ASSERT_TRUE(node.Start()) << node.Stderr();
    const std::vector<std::string> made =
        Fields(node.Lines("torrent " + pair.string() + " --skip 1").at(0));
    ASSERT_EQ(4u, made.size()) << ::testing::PrintToString(made);
    // Killed once the list file holds the job (it is written within a second of a change).
    ASSERT_TRUE(WaitFor(
        [&] {
          const DownloadListContents saved = ReadDownloadList(listFile);
          return saved.rows.size() == 1 && saved.rows[0].hit.name == "Pair" &&
                 saved.rows[0].running;
        },
        10s));
    ::kill(node.Pid(), SIGKILL);
  }
  NodeProcess node(root_.path(), "node", FreePort(), 100);
  ASSERT_TRUE(node.Start()) << node.Stderr();
  std::map<std::string, std::vector<std::string>> jobs;
  ASSERT_TRUE(WaitFor(
      [&] {
        jobs = Jobs(node);
        return jobs.count("Pair") != 0 && jobs["Pair"][6] == "running";
      },
      20s))
      << ::testing::PrintToString(node.Lines("jobs")) << node.Stderr();
  EXPECT_EQ("6", jobs["Pair"][1]);
  // It runs as the torrent of its row, with the file skipped at the start still skipped.
  const std::string again = jobs["Pair"][0];
  EXPECT_EQ((std::vector<std::string>{"file\t0\t1\t30000\t0\tPair/a.txt",
                                      "file\t1\t0\t20000\t0\tPair/b.txt", "end"}),
            node.Lines("torrentfiles " + again));
  // Stopping and resuming it by name pauses and resumes its row, which reports on.
  EXPECT_EQ(std::vector<std::string>{}, node.Lines("stoptorrent Pair"));
  EXPECT_EQ("paused", Jobs(node)["Pair"][6]);
  EXPECT_EQ((std::vector<std::string>{"job\t" + again + "\tPair"}),
            node.Lines("resumetorrent Pair"));
  EXPECT_EQ("running", Jobs(node)["Pair"][6]);
  EXPECT_EQ(0, node.Quit());
}

// Two torrent files of the same name whose content (a folder "Show") differs: two jobs, told
// apart by number in "jobs", "torrents" and "torrentfiles", each finished into its own folder.
TEST_F(TorrentJobsNodeTest, TwoTorrentsOfTheSameNameAreTwoJobs) {
  const fs::path work = root_.path() / "node-work";
  const fs::path temp = work / "TempDirctory";
  fs::create_directories(temp);
  const std::vector<std::vector<FileSpec>> contents = {
      {{{"a.txt"}, Content(30000, 1)}, {{"b.txt"}, Content(20000, 2)}},
      {{{"a.txt"}, Content(30000, 5)}, {{"c.txt"}, Content(10000, 6)}}};
  std::vector<fs::path> files;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string all = Concat(contents[i]);
    const std::string bytes = TorrentBytes("http://127.0.0.1:1/announce",
                                           InfoDict("Show", all, kPieceLength, contents[i]));
    const fs::path dir = root_.path() / ("from" + std::to_string(i));
    fs::create_directories(dir);
    files.push_back(dir / "show.torrent");
    ASSERT_TRUE(WriteFileAtomic(files.back(), bytes));
    // Its whole store, under the names the torrent looks for: the job finishes at its start.
    TorrentMetainfo meta;
    ASSERT_TRUE(meta.Parse(bytes));
    const StorePaths paths = StorePathsOf(meta, temp);
    PieceStore store;
    store.Configure(paths.data, paths.index, meta.PieceCount(), kPieceLength,
                    meta.LastPieceLength());
    for (int32_t p = 0; p < meta.PieceCount(); ++p)
      ASSERT_TRUE(
          store.Store(p, std::string_view(all).substr(static_cast<size_t>(p) * kPieceLength,
                                                      static_cast<size_t>(meta.PieceLengthOf(p)))));
  }
  NodeProcess node(root_.path(), "node", FreePort(), 100);
  ASSERT_TRUE(node.Start()) << node.Stderr();
  const std::vector<std::string> a = Fields(node.Lines("torrent " + files[0].string()).at(0));
  const std::vector<std::string> b = Fields(node.Lines("torrent " + files[1].string()).at(0));
  ASSERT_EQ(4u, a.size()) << ::testing::PrintToString(a);
  ASSERT_EQ(4u, b.size()) << ::testing::PrintToString(b);
  EXPECT_EQ("show", a[2]);
  EXPECT_EQ("show", b[2]);
  EXPECT_NE(a[1], b[1]);
  // The same torrent once more is refused, and says so.
  const std::vector<std::string> again = node.Lines("torrent " + files[0].string());
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(0u, again[0].find("error	")) << again[0];
  EXPECT_NE(std::string::npos, again[0].find("open already")) << again[0];

  // "jobs" by job number: both finished, each into its own folder.
  std::map<std::string, std::vector<std::string>> jobs;
  ASSERT_TRUE(WaitFor(
      [&] {
        jobs.clear();
        for (const std::string& l : node.Lines("jobs")) {
          std::vector<std::string> f = Fields(l);
          if (f.size() >= 8) jobs[f[0]] = f;
        }
        return jobs.size() == 2 && jobs[a[1]][6] == "completed" && jobs[b[1]][6] == "completed";
      },
      30s))
      << ::testing::PrintToString(node.Lines("jobs")) << node.Stderr();
  EXPECT_EQ((work / "SSLibrary" / "Show").string(), jobs[a[1]][7]);
  EXPECT_EQ((work / "SSLibrary" / "Show 1").string(), jobs[b[1]][7]);
  EXPECT_TRUE(ReadFile(work / "SSLibrary" / "Show" / "b.txt").value_or("") ==
              contents[0][1].content);
  EXPECT_TRUE(ReadFile(work / "SSLibrary" / "Show 1" / "a.txt").value_or("") ==
              contents[1][0].content);

  // "torrents" lists each under its own job while it seeds, and each number finds its own
  // files.
  std::multimap<std::string, std::string> torrentJobs;
  for (const std::string& l : node.Lines("torrents")) {
    const std::vector<std::string> f = Fields(l);
    if (f.size() >= 2) torrentJobs.emplace(f[1], f[0]);
  }
  EXPECT_EQ(2u, torrentJobs.count("show")) << ::testing::PrintToString(node.Lines("torrents"));
  EXPECT_EQ((std::vector<std::string>{"file\t0\t1\t30000\t30000\tShow/a.txt",
                                      "file\t1\t1\t20000\t20000\tShow/b.txt", "end"}),
            node.Lines("torrentfiles " + a[1]));
  EXPECT_EQ((std::vector<std::string>{"file\t0\t1\t30000\t30000\tShow 1/a.txt",
                                      "file\t1\t1\t10000\t10000\tShow 1/c.txt", "end"}),
            node.Lines("torrentfiles " + b[1]));
  // A name two torrents share is no way to say which: the job number is.
  const std::vector<std::string> stop = node.Lines("stoptorrent show");
  ASSERT_EQ(1u, stop.size());
  EXPECT_EQ(0u, stop[0].find("error\t")) << stop[0];
  EXPECT_EQ(std::vector<std::string>{}, node.Lines("stoptorrent " + b[1]));
  EXPECT_EQ(0, node.Quit());
}

// A torrent job as an older version left it: the row without the info hash, the copy
// "Pair.torrent" and the store "Pair.BT" named after the torrent. The job comes back, finishes,
// and its files take their info-hash names.
TEST_F(TorrentJobsNodeTest, AJobLeftByAnOlderVersionComesBack) {
  const fs::path work = root_.path() / "node-work";
  const fs::path temp = work / "TempDirctory";
  const fs::path pair = MakeTorrent("Pair.torrent", "Pair", pair_, work, true);
  fs::copy_file(pair, temp / "Pair.torrent");
  SavedTransfer row;
  row.hit.kind = SearchHit::kTorrent;
  row.hit.name = "Pair";
  row.hit.sizeKb = 50;
  row.running = true;
  ASSERT_TRUE(WriteDownloadList(temp / kDownloadListName, {row}));
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(ReadFile(pair).value_or("")));
  const std::string hash = ToHex(meta.InfoHash().data(), meta.InfoHash().size());

  NodeProcess node(root_.path(), "node", FreePort(), 100);
  ASSERT_TRUE(node.Start()) << node.Stderr();
  std::map<std::string, std::vector<std::string>> jobs;
  ASSERT_TRUE(WaitFor(
      [&] {
        jobs = Jobs(node);
        return jobs.count("Pair") != 0 && jobs["Pair"][6] == "completed";
      },
      20s))
      << ::testing::PrintToString(node.Lines("jobs")) << node.Stderr();
  EXPECT_EQ((work / "SSLibrary" / "Pair").string(), jobs["Pair"][7]);
  EXPECT_TRUE(ReadFile(work / "SSLibrary" / "Pair" / "a.txt").value_or("") == pair_[0].content);
  EXPECT_TRUE(ReadFile(work / "SSLibrary" / "Pair" / "b.txt").value_or("") == pair_[1].content);
  EXPECT_EQ(hash, jobs["Pair"].back());
  // It seeds from its copy under the new name.
  EXPECT_TRUE(fs::exists(temp / (hash + ".torrent")));
  EXPECT_EQ(0, node.Quit());
}

}  // namespace
}  // namespace mirelune::test
