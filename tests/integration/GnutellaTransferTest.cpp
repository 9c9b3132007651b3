// Downloads between mirelune-node processes, each on its own loopback address: one file shared by
// three nodes fetched by a fourth from all of them at once; a downloader killed half way that
// resumes from its state file and its job in the Transfers list; a job paused, resumed and
// cancelled; a source that cannot be reached served through a push and GIV.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/transfers/DownloadListFile.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

class GnutellaTransferTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "moon walk.mp3";

  void SetUp() override {
    content_.resize(6 << 20);
    std::mt19937 random(11);
    for (char& c : content_) c = static_cast<char>(random());
  }

  // A node on `address` sharing the file, hashed; `ini` is put into its P2pConfig.ini first.
  std::unique_ptr<NodeProcess> Source(const std::string& name, const std::string& address,
                                      const std::string& ini = "") {
    auto node = std::make_unique<NodeProcess>(root_.path(), name, FreePort(), 50);
    if (!address.empty()) node->AddArguments({"--bind", address});
    if (!ini.empty()) std::ofstream(node->Work() / "P2pConfig.ini") << ini;
    const fs::path share = root_.path() / (name + "-share");
    fs::create_directories(share);
    std::ofstream(share / kName, std::ios::binary) << content_;
    EXPECT_TRUE(node->Start()) << node->Stderr();
    node->Lines("share " + share.string());
    EXPECT_TRUE(WaitFor([&] { return node->Has("hashed", "hashed\t1\t1"); }, 60s))
        << node->Stderr();
    return node;
  }

  std::unique_ptr<NodeProcess> Downloader(int tickMs = 50) {
    auto node = std::make_unique<NodeProcess>(root_.path(), "downloader", FreePort(), tickMs);
    node->AddArguments({"--bind", "127.0.0.5"});
    EXPECT_TRUE(node->Start()) << node->Stderr();
    return node;
  }

  // Connects `to` each source and waits until all are up.
  void ConnectAll(NodeProcess& to, const std::vector<NodeProcess*>& sources) {
    for (NodeProcess* s : sources) to.Lines("connect " + s->ListenAddress());
    ASSERT_TRUE(WaitFor([&] {
      return to.Field("status", "nodes") ==
             std::vector<std::string>{"nodes", std::to_string(sources.size())};
    })) << to.Stderr();
  }

  // Searches and starts the download of the one result; its job number.
  std::string StartDownload(NodeProcess& node) {
    const std::vector<std::string> search = node.Field("search moon walk", "search");
    EXPECT_EQ(search.size(), 2u);
    if (search.size() != 2) return "";
    EXPECT_TRUE(WaitFor([&] { return node.Lines("results " + search[1]).size() == 1; }))
        << node.Stderr();
    const std::vector<std::string> download = node.Field("download " + search[1] + " 1", "download");
    EXPECT_EQ(download.size(), 2u);
    return download.size() == 2 ? download[1] : "";
  }

  // The "downloads" line of job (the controller's download while it runs), split at tabs.
  std::vector<std::string> Job(NodeProcess& node, const std::string& job) {
    return node.Field("downloads", job);
  }
  // The job is completed in the Transfers list (its download has then left the controller).
  bool Finished(NodeProcess& node, const std::string& job) {
    const std::vector<std::string> f = node.Field("jobs", job);
    return f.size() >= 8 && f[6] == "completed";
  }
  // The finished file of the job, where the download put it (the library directory).
  std::string FinishedFile(NodeProcess& node, const std::string& job) {
    const std::vector<std::string> f = node.Field("jobs", job);
    std::ifstream in(f.size() >= 8 ? f[7] : std::string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir root_{"gtransfer"};
  std::string content_;
};

TEST_F(GnutellaTransferTest, AFileSharedByThreeNodesComesFromAllOfThem) {
  // Each source alone would take a while (an upload limit; the nodes' "seconds" are 50 ms), so
  // the downloader asks every one of them for a piece.
  const std::string limit = "[Bandwidth]\r\nBandwidthUp=100\r\n";
  auto a = Source("a", "127.0.0.2", limit), b = Source("b", "127.0.0.3", limit),
       c = Source("c", "127.0.0.4", limit);
  auto d = Downloader();
  ConnectAll(*d, {a.get(), b.get(), c.get()});
  const std::string job = StartDownload(*d);
  ASSERT_FALSE(job.empty());
  // Every source is asked for a piece (the hosts are watched while the download runs: once
  // it is complete it leaves the controller).
  std::vector<std::string> hosts;
  auto used = [&] {
    int n = 0;
    for (const std::string& h : hosts) {
      EXPECT_EQ(h.find("\tbad"), std::string::npos) << h;
      // address, port, attempts, good/bad, error
      const size_t second = h.find('\t', h.find('\t') + 1);
      if (second != std::string::npos) n += std::stoi(h.substr(second + 1)) > 0 ? 1 : 0;
    }
    return n;
  };
  // Each source's upload list shows the upload while it is there (closed ones go after a while).
  std::set<NodeProcess*> uploading;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> now = d->Lines("downloadhosts " + job);
    if (now.size() == 3) hosts = now;
    for (NodeProcess* s : {a.get(), b.get(), c.get()}) {
      if (!s->Lines("uploads").empty()) uploading.insert(s);
    }
    return (used() == 3 && uploading.size() == 3) || Finished(*d, job);
  }, 120s)) << d->Stderr();
  EXPECT_EQ(used(), 3) << ::testing::PrintToString(hosts);
  EXPECT_EQ(uploading.size(), 3u);
  ASSERT_TRUE(WaitFor([&] { return Finished(*d, job); }, 120s))
      << ::testing::PrintToString(d->Lines("jobs")) << d->Stderr();
  EXPECT_TRUE(FinishedFile(*d, job) == content_);
}

// A downloader whose tick never comes in the test's time: the search, the download and its
// "completed" in the Transfers list all follow their events.
TEST_F(GnutellaTransferTest, AJobCompletesWithoutATick) {
  auto a = Source("a", "127.0.0.2");
  auto d = Downloader(60000);
  ConnectAll(*d, {a.get()});
  const auto asked = std::chrono::steady_clock::now();
  const std::string job = StartDownload(*d);
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(WaitFor([&] { return Finished(*d, job); }, 30s))
      << ::testing::PrintToString(d->Lines("jobs")) << d->Stderr();
  std::printf("search, 6 MiB download and completed job with no tick: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count()));
  EXPECT_TRUE(FinishedFile(*d, job) == content_);
}

TEST_F(GnutellaTransferTest, AKilledDownloaderResumesFromItsStateFile) {
  // A slow source (about 128 KB a "second" of 50 ms), so the download is surely half way when
  // it is killed.
  auto a = Source("a", "127.0.0.2", "[Bandwidth]\r\nBandwidthUp=128\r\n");
  auto d = Downloader();
  ConnectAll(*d, {a.get()});
  const std::string job = StartDownload(*d);
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = Job(*d, job);
    return f.size() >= 4 && std::stoll(f[3]) > (1 << 20);
  }, 60s));
  // The Transfers list file follows its rows within a second.
  ASSERT_TRUE(WaitFor([&] {
    const DownloadListContents saved =
        ReadDownloadList(d->Work() / "TempDirctory" / kDownloadListName);
    return saved.rows.size() == 1 && saved.rows[0].running;
  }, 10s));
  ::kill(d->Pid(), SIGKILL);
  d.reset();
  d = Downloader();
  // The Transfers list brings the job back by itself, from what is on disk.
  const std::vector<std::string> row = d->Field("jobs", job);
  ASSERT_GE(row.size(), 7u) << ::testing::PrintToString(d->Lines("jobs"));
  EXPECT_EQ(row[2], kName);
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = Job(*d, job);
    return f.size() >= 4 && std::stoll(f[3]) > 0;  // what was on disk counts at once
  }, 30s)) << ::testing::PrintToString(d->Lines("jobs")) << d->Stderr();
  // The same file asked for by name is the same job.
  EXPECT_EQ(d->Field("resumedownload " + std::string(kName), "download"),
            (std::vector<std::string>{"download", job}));
  ConnectAll(*d, {a.get()});
  ASSERT_TRUE(WaitFor([&] { return Finished(*d, job); }, 120s))
      << ::testing::PrintToString(d->Lines("downloadhosts " + job)) << d->Stderr();
  EXPECT_TRUE(FinishedFile(*d, job) == content_);
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = d->Field("jobs", job);
    return f.size() >= 8 && f[6] == "completed" && f[4] == "completed";
  }, 30s)) << ::testing::PrintToString(d->Lines("jobs"));
}

TEST_F(GnutellaTransferTest, PausedJobsHoldAndCancelDeletesTheirFiles) {
  auto a = Source("a", "127.0.0.2", "[Bandwidth]\r\nBandwidthUp=64\r\n");
  auto d = Downloader();
  ConnectAll(*d, {a.get()});
  const std::string job = StartDownload(*d);
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = Job(*d, job);
    return f.size() >= 4 && std::stoll(f[3]) > (256 << 10);
  }, 60s)) << d->Stderr();
  // Paused, the download leaves the controller; its files stay.
  EXPECT_TRUE(d->Lines("pausejob " + job).empty());
  EXPECT_EQ(d->Field("jobs", job).at(6), "paused");
  EXPECT_TRUE(Job(*d, job).empty());
  const fs::path partials = d->Work() / "TempDirctory";
  auto own = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(partials)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("moon walk", 0) == 0) names.push_back(n);
    }
    return names;
  };
  EXPECT_EQ(own().size(), 2u) << ::testing::PrintToString(own());  // partial file and .nfo
  // Resumed, it goes on from there.
  EXPECT_TRUE(d->Lines("resumejob " + job).empty());
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> f = Job(*d, job);
    return f.size() >= 4 && std::stoll(f[3]) > (512 << 10);
  }, 60s)) << d->Stderr();
  // Cancelled while running: the download and exactly its own files go.
  const fs::path stranger = partials / "moon walk (1,other).mp3";
  std::ofstream(stranger) << "not ours";
  EXPECT_TRUE(d->Lines("canceljob " + job).empty());
  EXPECT_TRUE(d->Field("jobs", job).empty());
  EXPECT_TRUE(Job(*d, job).empty());
  EXPECT_EQ(own(), std::vector<std::string>{stranger.filename().string()});
}

TEST_F(GnutellaTransferTest, ASourceThatCannotBeReachedIsAskedToPush) {
  // It announces an address nobody can reach (behind a router, say): the downloader's connect
  // fails, it sends a push over the node link, and the source connects back with GIV.
  auto a = Source("a", "", "[Local]\r\nForcedHost=10.0.0.9\r\n");
  auto d = Downloader();
  ConnectAll(*d, {a.get()});
  const std::string job = StartDownload(*d);
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(WaitFor([&] { return Finished(*d, job); }, 120s))
      << ::testing::PrintToString(d->Lines("downloadhosts " + job)) << d->Stderr() << a->Stderr();
  EXPECT_TRUE(FinishedFile(*d, job) == content_);
}

}  // namespace
}  // namespace mirelune::test
