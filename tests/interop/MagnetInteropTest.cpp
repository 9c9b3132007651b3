// Magnet links against real peers on 127.0.0.1: the metadata comes from a libtorrent seeder
// named in the link (x.pe), or from an aria2c seeder found through opentracker (tr); either way
// the torrent then downloads byte for byte from the same peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "interop/TorrentSwarm.h"
#include "support/ProgramPath.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Subprocess;
using test::TorrentSwarm;

// Fills n bytes from a 64-bit xorshift state, taking the low byte after each step, so the same
// size and seed give the same content on every run. The + 1 matters for seed 0: the state starts
// at 1, whereas a zero state would stay zero and yield only zero bytes.
std::string Random(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

// A file that can't be read comes back as "<missing>", so a comparison with the expected content
// fails visibly instead of passing for an empty file.
std::string Slurp(const fs::path& p) { return ReadFile(p, 1u << 30).value_or("<missing>"); }

class MagnetInteropTest : public ::testing::Test {
 protected:
  // SIGPIPE is ignored for the whole process, since a write to a socket the peer has closed would
  // otherwise kill the test. The timer drives the list only while loop_ is being run; during a
  // blocking WaitFor our client stands still.
  MagnetInteropTest()
      : list_(
            loop_, swarm_.Dir() / "client", [] { return ProxyCode{}; },
            [this] { return (swarm_.Dir() / "client" / "downloads").string(); }) {
    ::signal(SIGPIPE, SIG_IGN);
    tick_ = loop_.AddTimer(100ms, [this] { list_.Tick(); });
  }
  // The timer's callback uses list_ through this, so it goes before any member is destroyed.
  ~MagnetInteropTest() override { loop_.RemoveTimer(tick_); }

  // Starts the magnet and runs until its torrent is assembled; the torrent, or null. Notes
  // whether a connection of the torrent spoke the fast extension.
  CBTControl* Download(const std::string& magnet, const std::string& name) {
    sawFast_ = false;
    TorrentList::MagnetStarted started = list_.StartMagnet(magnet, 1, nullptr);
    EXPECT_TRUE(started.ok) << started.error;
    EXPECT_EQ(name, started.name);
    auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      CBTControl* t = list_.Find(name);
      if (t != nullptr)
        for (const auto& c : t->Connections()) sawFast_ = sawFast_ || c->Fast();
      if (t != nullptr && t->Assembled()) return t;
      if (std::chrono::steady_clock::now() > until) break;
      loop_.RunOnce(50ms);
    }
    for (const MetadataFetcher* m : list_.Magnets()) ADD_FAILURE() << m->StatusText();
    if (CBTControl* t = list_.Find(name)) ADD_FAILURE() << t->ProgressText();
    return nullptr;
  }

  TorrentSwarm swarm_;
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
  bool sawFast_ = false;
};

TEST_F(MagnetInteropTest, MetadataAndDataFromALibtorrentPeerNamedInTheLink) {
  const std::string content = Random(1'500'000 + 77, 7);  // 23 pieces of 64 KiB, the last short
  fs::create_directories(swarm_.Dir() / "lt");
  const fs::path file = swarm_.Dir() / "lt" / "movie.bin";
  ASSERT_TRUE(WriteFileAtomic(file, content));
  Subprocess seeder({"/usr/bin/python3", test::ProgramPath("lt_seeder.py"), file.string(), "16"},
                    {}, swarm_.Dir());
  std::string line;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        line = seeder.Stdout();
        return line.find('\n') != std::string::npos;
      },
      60s))
      << seeder.Stderr();
  std::istringstream in(line);
  int port = 0;
  std::string hash;
  in >> port >> hash;
  ASSERT_GT(port, 0);
  ASSERT_EQ(40u, hash.size());

  CBTControl* t = Download(
      "magnet:?xt=urn:btih:" + hash + "&dn=Movie&x.pe=127.0.0.1:" + std::to_string(port), "Movie");
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1u, t->OutputFiles().size());
  EXPECT_EQ(content, Slurp(t->OutputFiles()[0]));
  EXPECT_EQ("movie.bin", t->Meta().Name());
  EXPECT_TRUE(sawFast_) << "libtorrent and we both offer the fast extension";
  EXPECT_EQ(hash, ToHex(t->Meta().InfoHash().data(), 20));
}

// A hybrid (v1 + v2) torrent as libtorrent makes it: folders named "info" and "files" stand in
// its v2 file tree, and pad files between the files align them to pieces. We read the v1 info
// hash libtorrent announces, download by it, and write only the real files.
TEST_F(MagnetInteropTest, HybridTorrentWithTrickyFolderNamesAndPadFiles) {
  const fs::path album = swarm_.Dir() / "lt" / "album";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"info/a.bin", Random(20'000 + 3, 21)},
      {"files/b.bin", Random(50'000 + 9, 22)},
      {"c.bin", Random(777, 23)},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories((album / name).parent_path());
    ASSERT_TRUE(WriteFileAtomic(album / name, content));
  }
  Subprocess seeder({"/usr/bin/python3", test::ProgramPath("lt_hybrid_seeder.py"), album.string()},
                    {}, swarm_.Dir());
  std::string line;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        line = seeder.Stdout();
        return line.find('\n') != std::string::npos;
      },
      60s))
      << seeder.Stderr();
  std::istringstream in(line);
  int port = 0;
  std::string hash;
  in >> port >> hash;
  ASSERT_GT(port, 0);
  ASSERT_EQ(40u, hash.size());

  // The torrent file libtorrent wrote: the same hash, the pad files marked.
  const std::optional<std::string> bytes = ReadFile(album.string() + ".torrent", 1u << 20);
  ASSERT_TRUE(bytes.has_value());
  TorrentMetainfo meta;
  meta.Parse(*bytes);  // no tracker in it: false, but read
  ASSERT_TRUE(meta.Usable()) << meta.Error();
  EXPECT_EQ(hash, ToHex(meta.InfoHash().data(), 20));
  int pads = 0;
  for (const TorrentFile& f : meta.Files()) pads += f.pad ? 1 : 0;
  EXPECT_GT(pads, 0);
  EXPECT_EQ(files.size() + static_cast<size_t>(pads), meta.Files().size());

  CBTControl* t = Download(
      "magnet:?xt=urn:btih:" + hash + "&dn=album&x.pe=127.0.0.1:" + std::to_string(port), "album");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(hash, ToHex(t->Meta().InfoHash().data(), 20));
  const fs::path downloads = swarm_.Dir() / "client" / "downloads";
  for (const auto& [name, content] : files)
    EXPECT_EQ(content, Slurp(downloads / "album" / name)) << name;
  size_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
    EXPECT_EQ(std::string::npos, entry.path().string().find(".pad")) << entry.path();
    if (entry.is_regular_file()) ++written;
  }
  EXPECT_EQ(files.size(), written);
  EXPECT_EQ(files.size(), t->Files().size());
}

TEST_F(MagnetInteropTest, MetadataFromAnAria2SeederFoundThroughTheTracker) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  const std::string content = Random(900'000 + 5, 9);
  fs::create_directories(swarm_.Dir() / "seed");
  ASSERT_TRUE(WriteFileAtomic(swarm_.Dir() / "seed" / "song.bin", content));
  fs::path torrent = swarm_.MakeTorrent(swarm_.Dir() / "seed" / "song.bin", "song", 16);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  uint16_t port = swarm_.StartAria2(torrent, swarm_.Dir() / "seed", true);
  // The seeder must be known to the tracker first, so that our client's announce can return it.
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent, port));

  // No display name: the torrent goes by its info hash.
  const std::string hash = swarm_.InfoHashHex(torrent);
  CBTControl* t = Download("magnet:?xt=urn:btih:" + hash + "&tr=" + swarm_.AnnounceUrl(), hash);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1u, t->OutputFiles().size());
  EXPECT_EQ(content, Slurp(t->OutputFiles()[0]));
  // Peers send only the info dictionary, which holds no tracker, so this address has to come from
  // the link's tr.
  EXPECT_EQ(swarm_.AnnounceUrl(), t->Meta().AnnounceUrl());
}

// The other way round: a libtorrent peer that has only the magnet learns the metadata from us
// (we find it through the tracker; nobody else has the torrent).
TEST_F(MagnetInteropTest, ALibtorrentPeerWithOnlyTheMagnetGetsTheMetadataFromUs) {
  std::string missing;
  if (!TorrentSwarm::ProgramsPresent(&missing)) GTEST_FAIL() << missing;
  const std::string content = Random(300'000, 11);
  fs::create_directories(swarm_.Dir() / "seed");
  fs::create_directories(swarm_.Dir() / "lt");
  ASSERT_TRUE(WriteFileAtomic(swarm_.Dir() / "seed" / "talk.bin", content));
  fs::path torrent = swarm_.MakeTorrent(swarm_.Dir() / "seed" / "talk.bin", "talk", 16);
  swarm_.StartTracker();
  ASSERT_EQ("", swarm_.Error());
  const std::string hash = swarm_.InfoHashHex(torrent);
  Subprocess leecher({"/usr/bin/python3", test::ProgramPath("lt_magnet.py"),
                      "magnet:?xt=urn:btih:" + hash + "&tr=" + swarm_.AnnounceUrl(),
                      (swarm_.Dir() / "lt").string()},
                     {}, swarm_.Dir());
  std::string out;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        out = leecher.Stdout();
        return out.find('\n') != std::string::npos;
      },
      60s))
      << leecher.Stderr();
  // stoi stops at the first non-digit, so later output after the port does no harm.
  const auto ltPort = static_cast<uint16_t>(std::stoi(out));
  ASSERT_TRUE(swarm_.WaitUntilAnnounced(torrent, ltPort));

  // Our client gets the .torrent but not the content, which lies outside its download folder: the
  // metadata is all it needs to serve here.
  ASSERT_EQ(0, list_.StartTorrent(torrent).result);
  ASSERT_TRUE(list_.ResumeTorrent(1, "talk", nullptr));
  auto until = std::chrono::steady_clock::now() + 120s;
  // The loop has to keep turning, as our side of the exchange runs in this process.
  while (leecher.Stdout().find("metadata talk.bin") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    loop_.RunOnce(50ms);
  EXPECT_NE(std::string::npos, leecher.Stdout().find("metadata talk.bin"))
      << leecher.Stdout() << leecher.Stderr();
}

}  // namespace
}  // namespace mirelune
