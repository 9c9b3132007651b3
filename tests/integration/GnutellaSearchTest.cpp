// A search through the network as the Search tab runs it, driven from mirelune-node: results are
// grouped by size and SHA1 (one row per distinct file) and filtered by the media type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/net/EventLoop.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchHandle.h"
#include "core/search/SearchHitList.h"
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

// A node that shares three songs and no video, seen from a second node's console.
class SameWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    shared_ = root_.path() / "shared";
    fs::create_directories(shared_);
    std::ofstream(shared_ / "nightjar dawn.mp3", std::ios::binary) << std::string(41000, 'd');
    std::ofstream(shared_ / "nightjar dusk.mp3", std::ios::binary) << std::string(42000, 'u');
    std::ofstream(shared_ / "nightjar notes.txt", std::ios::binary) << "notes";
    ASSERT_TRUE(sharer_.Start()) << sharer_.Stderr();
    sharer_.Lines("share " + shared_.string());
    ASSERT_TRUE(test::WaitFor([&] { return sharer_.Has("hashed", "hashed\t3\t3"); }, 60s))
        << sharer_.Stderr();
  }

  test::TempDir root_{"samewords"};
  fs::path shared_;
  NodeProcess sharer_{root_.path(), "sharer", FreePort(), 50};
};

// "nightjar" as Video finds nothing; "nightjar" as Audio then is a search of its own and gets
// both songs, although the first search saw (and refused) them already.
TEST_F(SameWordsTest, TheSameWordsAsAnotherKindFindTheirFilesInTheConsole) {
  NodeProcess b(root_.path(), "b", FreePort(), 50);
  ASSERT_TRUE(b.Start()) << b.Stderr();
  b.Lines("connect 127.0.0.1:" + std::to_string(sharer_.Port()));
  ASSERT_TRUE(test::WaitFor([&] {
    return b.Field("status", "nodes") == std::vector<std::string>{"nodes", "1"};
  })) << b.Stderr();

  const std::vector<std::string> video = b.Field("search nightjar 2", "search");
  ASSERT_EQ(video.size(), 2u);
  // Give the refused songs time to come back to the video search before the audio one starts
  // (the controller test below waits for them exactly).
  std::this_thread::sleep_for(2s);
  const std::vector<std::string> audio = b.Field("search nightjar 1", "search");
  ASSERT_EQ(audio.size(), 2u);
  ASSERT_NE(audio[1], video[1]);
  ASSERT_TRUE(test::WaitFor([&] { return ResultNames(b, audio[1]).size() == 2; }, 30s))
      << sharer_.Stderr() << b.Stderr();
  EXPECT_EQ(ResultNames(b, audio[1]),
            (std::multiset<std::string>{"nightjar dawn.mp3", "nightjar dusk.mp3"}));
  EXPECT_TRUE(ResultNames(b, video[1]).empty());
  // A third start of the same words and kind is again its own search with its own rows.
  const std::vector<std::string> again = b.Field("search nightjar 1", "search");
  ASSERT_EQ(again.size(), 2u);
  ASSERT_TRUE(test::WaitFor([&] { return ResultNames(b, again[1]).size() == 2; }, 30s));
  EXPECT_EQ(ResultNames(b, audio[1]).size(), 2u);

  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(sharer_.Quit(), 0);
}

// The same through the controller the Search tab drives: two searches of one text and two
// kinds, each with its own list, each gets the hits its kind accepts.
TEST_F(SameWordsTest, TwoSearchesOfOneTextGetTheirOwnHits) {
  test::TempDir work("samewordsdoc");
  ASSERT_TRUE(WriteFileAtomic(work / "WebCache.net", "http://127.0.0.1:1/none\n"));
  EventLoop loop;
  CGnuDoc doc(work.path().string() + "/");
  doc.SetAnnouncedAddress("127.0.0.1", std::to_string(FreePort()));
  doc.AttachLoop(loop);
  auto runUntil = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 10; ++i) loop.RunOnce(10ms);
      doc.Tick();
      if (done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(doc.Nodes().ConnectToHost("127.0.0.1", sharer_.Port()));
  ASSERT_TRUE(runUntil([&] { return doc.ConnectedNodeCount() == 1; })) << sharer_.Stderr();

  SearchHitList videoList(loop);
  SearchHitList audioList(loop);
  SearchCriteria video;
  video.Set(2, "nightjar");
  SearchCriteria audio;
  audio.Set(1, "nightjar");
  auto sinkTo = [](SearchHitList& list) {
    return [&list](const SearchHit& hit) { list.Send(MakeSearchHit(&hit)); };
  };
  std::unique_ptr<SearchHandle> videoHandle = doc.StartSearch("nightjar", video, sinkTo(videoList));
  GnuSearch* videoSearch = &videoHandle->Search();
  // The video search has seen the songs (and refused them) before the audio search starts.
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> lock(doc.SearchLock());
    return videoSearch->Hosts().size() == 3;
  }));
  EXPECT_TRUE(videoList.Hits().empty());
  std::unique_ptr<SearchHandle> audioHandle = doc.StartSearch("nightjar", audio, sinkTo(audioList));
  GnuSearch* audioSearch = &audioHandle->Search();
  ASSERT_NE(audioSearch, videoSearch);
  ASSERT_TRUE(runUntil([&] { return audioList.Hits().size() == 2; }));
  std::multiset<std::string> names;
  for (const SearchHit& hit : audioList.Hits()) names.insert(hit.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"nightjar dawn.mp3", "nightjar dusk.mp3"}));
  EXPECT_TRUE(videoList.Hits().empty());
  {
    std::lock_guard<std::mutex> lock(doc.SearchLock());
    EXPECT_TRUE(videoSearch->HasSink());
    EXPECT_EQ(videoSearch->Hosts().size(), 3u);  // its own hits only
  }
  videoHandle->Close();
  audioHandle->Close();
  EXPECT_EQ(sharer_.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
