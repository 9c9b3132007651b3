// Torrent downloads against real programs on 127.0.0.1: opentracker as the tracker, aria2c as the
// seeder, torrents made by mktorrent. Single- and multi-file torrents complete byte for byte; a
// download killed half way resumes from its stored pieces; a tracker's refusal leaves no peers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/app/MessageTarget.h"
#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentSwarm;

std::string Random(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

void WriteData(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(WriteFileAtomic(p, bytes));
}

std::string Slurp(const fs::path& p) { return ReadFile(p, 1u << 30).value_or("<missing>"); }

// Our side: a torrent list on its own loop, ticked ten times a second to keep the tests short.
class Client {
 public:
  explicit Client(const fs::path& base)
      : base_(base),
        list_(
            loop_, base, [] { return ProxyCode{}; },
            [base] { return (base / "downloads").string(); }) {
    tick_ = loop_.AddTimer(100ms, [this] { list_.Tick(); });
  }
  ~Client() { loop_.RemoveTimer(tick_); }

  TorrentList& List() { return list_; }
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      loop_.RunOnce(50ms);
    }
    return true;
  }
  fs::path Downloads() const { return base_ / "downloads"; }

 private:
  fs::path base_;
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
};

class TorrentInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  }
  // A torrent of target (under seed/) made and seeded by aria2 behind a running tracker.
  fs::path SeedWithAria2(const fs::path& target, const std::string& torrentName) {
    fs::path torrent = swarm_.MakeTorrent(target, torrentName, 16);
    swarm_.StartTracker();
    EXPECT_EQ("", swarm_.Error());
    uint16_t seeder = swarm_.StartAria2(torrent, swarm_.Dir() / "seed", true);
    EXPECT_TRUE(swarm_.WaitUntilAnnounced(torrent, seeder));
    return torrent;
  }
  // Starts the torrent on the client as job `job` and runs it until its files are assembled;
  // nullptr when it did not get that far.
  static CBTControl* Download(Client& client, const fs::path& torrent, const std::string& name,
                              int job) {
    if (client.List().StartTorrent(torrent).result != 0) return nullptr;
    if (!client.List().ResumeTorrent(job, name, nullptr)) return nullptr;
    CBTControl* t = client.List().Find(name);
    if (!client.RunUntil([&] { return t->Assembled(); })) {
      ADD_FAILURE() << name << ": " << t->ProgressText();
      return nullptr;
    }
    return t;
  }
  TorrentSwarm swarm_;
};

TEST_F(TorrentInteropTest, SingleFileTorrentDownloadsFromAria2) {
  std::string content = Random(3000000 + 123, 1);  // 12 pieces of 256 KiB, the last one short
  WriteData(swarm_.Dir() / "seed" / "clip.bin", content);
  fs::path torrent = swarm_.MakeTorrent(swarm_.Dir() / "seed" / "clip.bin", "clip", 18);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  uint16_t seeder = swarm_.StartAria2(torrent, swarm_.Dir() / "seed", true);
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent, seeder));

  // The info hash we compute over the stored bytes is the one aria2 computes.
  TorrentMetainfo meta;
  ASSERT_TRUE(meta.Parse(Slurp(torrent)));
  EXPECT_EQ(swarm_.InfoHashHex(torrent), ToHex(meta.InfoHash().data(), 20));

  Client client(swarm_.Dir() / "node");
  TorrentList::Started started = client.List().StartTorrent(torrent);
  ASSERT_EQ(0, started.result);
  EXPECT_EQ("clip", started.name);
  ASSERT_TRUE(client.List().ResumeTorrent(1, "clip", nullptr));
  CBTControl* t = client.List().Find("clip");
  ASSERT_TRUE(client.RunUntil([&] { return t->Assembled(); })) << t->ProgressText();
  EXPECT_EQ("over", t->ProgressText());
  EXPECT_EQ(content, Slurp(client.Downloads() / "clip.bin"));
  EXPECT_EQ(meta.PieceCount(), t->PiecesVerifiedHere());
  fs::path temp = client.List().TemporaryDirectory();
  EXPECT_FALSE(fs::exists(temp / (swarm_.InfoHashHex(torrent) + ".BT")));
  EXPECT_FALSE(fs::exists(temp / (swarm_.InfoHashHex(torrent) + ".nfo")));
  // Kept while it seeds, named by its info hash.
  EXPECT_TRUE(fs::exists(temp / (ToLower(swarm_.InfoHashHex(torrent)) + ".torrent")));
}

// Two torrents whose content has the same name but other bytes run side by side in one list:
// each keeps its own store, and both finished files are whole.
TEST_F(TorrentInteropTest, SameNamedTorrentsDownloadSideBySide) {
  const std::string first = Random(900000 + 11, 21);
  const std::string second = Random(700000 + 5, 22);
  WriteData(swarm_.Dir() / "seed-one" / "clip.bin", first);
  WriteData(swarm_.Dir() / "seed-two" / "clip.bin", second);
  fs::path one = swarm_.MakeTorrent(swarm_.Dir() / "seed-one" / "clip.bin", "one", 16);
  fs::path two = swarm_.MakeTorrent(swarm_.Dir() / "seed-two" / "clip.bin", "two", 16);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  ASSERT_TRUE(
      swarm_.WaitUntilAnnounced(one, swarm_.StartAria2(one, swarm_.Dir() / "seed-one", true)));
  ASSERT_TRUE(
      swarm_.WaitUntilAnnounced(two, swarm_.StartAria2(two, swarm_.Dir() / "seed-two", true)));

  Client client(swarm_.Dir() / "node");
  ASSERT_EQ(0, client.List().StartTorrent(one).result);
  ASSERT_EQ(0, client.List().StartTorrent(two).result);
  CBTControl* a = client.List().Find("one");
  CBTControl* b = client.List().Find("two");
  ASSERT_NE(a->DataPath(), b->DataPath());
  ASSERT_TRUE(client.List().ResumeTorrent(1, "one", nullptr));
  ASSERT_TRUE(client.List().ResumeTorrent(2, "two", nullptr));
  ASSERT_TRUE(client.RunUntil([&] { return a->Assembled() && b->Assembled(); }))
      << a->ProgressText() << " / " << b->ProgressText();
  EXPECT_EQ(a->Meta().PieceCount(), a->PiecesVerifiedHere());
  EXPECT_EQ(b->Meta().PieceCount(), b->PiecesVerifiedHere());
  // The second finished file takes a free name beside the first.
  std::vector<std::string> contents;
  for (const auto& entry : fs::directory_iterator(client.Downloads()))
    contents.push_back(Slurp(entry.path()));
  std::sort(contents.begin(), contents.end());
  std::vector<std::string> expected = {first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(contents == expected) << contents.size() << " files";
}

// A torrent named with the most a file name holds (255 bytes): its store files need shorter
// names, and the download still completes into a file of the full name.
TEST_F(TorrentInteropTest, LongestNameDownloadsFromAria2) {
  std::string name;
  while (name.size() < 250) name += "\xc3\xa9";  // two-byte characters
  name += "x.bin";
  ASSERT_EQ(255u, name.size());
  std::string content = Random(1000000 + 7, 5);
  WriteData(swarm_.Dir() / "seed" / name, content);
  fs::path torrent = SeedWithAria2(swarm_.Dir() / "seed" / name, "longest");
  Client client(swarm_.Dir() / "node");
  ASSERT_TRUE(Download(client, torrent, "longest", 1));
  EXPECT_EQ(content, Slurp(client.Downloads() / name));
  // The store files are gone; what stays while it seeds is the copy and its seed record, named
  // by the info hash.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(client.List().TemporaryDirectory()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  const std::string hash = ToLower(swarm_.InfoHashHex(torrent));
  EXPECT_EQ((std::vector<std::string>{hash + ".seed", hash + ".torrent"}), left);
}

TEST_F(TorrentInteropTest, MultiFileTorrentKeepsItsDirectories) {
  struct File {
    const char* path;
    size_t size;
  };
  const File files[] = {
      {"a.bin", 700001}, {"sub/b.bin", 65536}, {"sub/deeper/c.bin", 1234567}, {"z.txt", 10}};
  uint32_t seed = 10;
  for (const File& f : files)
    WriteData(swarm_.Dir() / "seed" / "album" / f.path, Random(f.size, seed++));
  fs::path torrent = SeedWithAria2(swarm_.Dir() / "seed" / "album", "album");
  Client client(swarm_.Dir() / "node");
  ASSERT_TRUE(Download(client, torrent, "album", 4));
  for (const File& f : files) {
    EXPECT_EQ(Slurp(swarm_.Dir() / "seed" / "album" / f.path),
              Slurp(client.Downloads() / "album" / f.path))
        << f.path;
  }
}

TEST_F(TorrentInteropTest, KilledHalfWayResumesFromItsStoredPieces) {
  std::string content = Random(3 * 1024 * 1024 + 77, 3);  // 49 pieces of 64 KiB
  WriteData(swarm_.Dir() / "seed" / "long.bin", content);
  fs::path torrent = swarm_.MakeTorrent(swarm_.Dir() / "seed" / "long.bin", "long", 16);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  // A slow seeder first, so the node is surely killed in the middle.
  uint16_t slow =
      swarm_.StartAria2(torrent, swarm_.Dir() / "seed", true, {"--max-upload-limit=300K"});
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent, slow));

  fs::path base = swarm_.Dir() / "node";
  fs::path index =
      base / TorrentList::kTemporaryDirectoryName / (swarm_.InfoHashHex(torrent) + ".nfo");
  pid_t child = ::fork();
  if (child == 0) {
    // The node: downloads until it is killed.
    Client node(base);
    if (node.List().StartTorrent(torrent).result != 0) ::_exit(2);
    node.List().ResumeTorrent(1, "long", nullptr);
    node.RunUntil([] { return false; }, 600s);
    ::_exit(3);
  }
  ASSERT_GT(child, 0);
  auto lines = [&] {
    std::string text = ReadFile(index).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  bool reached = test::WaitFor([&] { return lines() >= 12; }, 60s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The same node again, now with a fast seeder.
  swarm_.StopPeer(0);
  uint16_t fast = swarm_.StartAria2(torrent, swarm_.Dir() / "seed", true);
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent, fast));
  Client client(base);
  // As the job of the list knows it: its number and its info hash.
  ASSERT_TRUE(client.List().ResumeTorrent(
      TorrentKey{1, ToLower(swarm_.InfoHashHex(torrent)), "long"}, nullptr));
  CBTControl* t = client.List().Find("long");
  ASSERT_NE(nullptr, t);
  int32_t stored = t->PiecesHad();
  EXPECT_GE(stored, 12);
  EXPECT_LT(stored, 49);
  ASSERT_TRUE(client.RunUntil([&] { return t->Assembled(); })) << t->ProgressText();
  EXPECT_EQ(content, Slurp(client.Downloads() / "long.bin"));
  // Nothing stored before the kill was fetched again.
  EXPECT_EQ(49 - stored, t->PiecesVerifiedHere());
}

TEST_F(TorrentInteropTest, TrackerRefusalLeavesTheTorrentWithoutPeers) {
  WriteData(swarm_.Dir() / "seed" / "secret.bin", Random(100000, 4));
  fs::path torrent =
      swarm_.MakeTorrent(swarm_.Dir() / "seed" / "secret.bin", "secret", 16, /*whitelist=*/false);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  Client client(swarm_.Dir() / "node");
  ASSERT_EQ(0, client.List().StartTorrent(torrent).result);
  ASSERT_TRUE(client.List().ResumeTorrent(1, "secret", nullptr));
  CBTControl* t = client.List().Find("secret");
  int ticks = 0;
  client.RunUntil([&] { return ++ticks > 40; }, 30s);
  EXPECT_EQ(0u, t->ConnectionCount());
  EXPECT_EQ("0 kBytes (0%)", t->ProgressText());
}

}  // namespace
}  // namespace mirelune
