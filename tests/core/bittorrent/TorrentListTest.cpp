// The torrent list and its controllers without peers: opening and refusing torrent files,
// announced ports, a store that is complete at open, progress texts, stop, resume after a
// restart, removal, host records and the node's torrent commands; full disks on the working and
// the download side (tmpfs, root only).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <utility>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/wire/PexMessage.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "support/PrivateTmpfs.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
namespace fs = std::filesystem;

class TorrentListTest : public ::testing::Test {
 protected:
  // A torrent file in the test's directory whose tracker refuses connections at once.
  fs::path WriteTorrent(const std::string& fileName, const std::string& name,
                        const std::string& content, int32_t pieceLength) {
    fs::path p = dir_ / fileName;
    EXPECT_TRUE(WriteFileAtomic(
        p, TorrentBytes("http://127.0.0.1:1/announce", InfoDict(name, content, pieceLength))));
    return p;
  }
  std::unique_ptr<TorrentList> MakeList() {
    auto list = std::make_unique<TorrentList>(
        loop_, dir_.path(), [] { return ProxyCode{}; },
        [this] { return (dir_ / "downloads").string(); });
    list->SetListenPort(0);
    return list;
  }
  // Stores the given pieces of content the way a download would have.
  void Store(const std::string& name, const std::string& content, int32_t pieceLength,
             const std::vector<int32_t>& pieces) {
    TorrentMetainfo m;
    ASSERT_TRUE(m.Parse(TorrentBytes("http://x/a", InfoDict(name, content, pieceLength))));
    fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
    fs::create_directories(temp);
    PieceStore s;
    s.Configure(temp / (name + ".BT"), temp / (name + ".nfo"), m.PieceCount(), pieceLength,
                m.LastPieceLength());
    for (int32_t i : pieces)
      ASSERT_TRUE(s.Store(i, std::string_view(content).substr(
                                 static_cast<size_t>(i) * static_cast<size_t>(pieceLength),
                                 static_cast<size_t>(m.PieceLengthOf(i)))));
  }

  static std::string HashHex(const std::string& torrentBytes) {
    TorrentMetainfo m;
    EXPECT_TRUE(m.Parse(torrentBytes));
    return ToHex(m.InfoHash().data(), m.InfoHash().size());
  }

  EventLoop loop_;
  TempDir dir_{"torrents"};
  RecordingTarget target_{loop_};
};

TEST_F(TorrentListTest, StartRefusesWhatCannotBeDownloaded) {
  auto list = MakeList();
  ASSERT_TRUE(WriteFileAtomic(dir_ / "empty.torrent", ""));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "garbage.torrent", "d8:announce3:abc4:infoi1ee"));
  std::string good = TorrentBytes("http://t/a", InfoDict("x", Content(1000), 256));
  ASSERT_TRUE(WriteFileAtomic(dir_ / "cut.torrent", good.substr(0, good.size() - 30)));
  for (const char* f : {"missing.torrent", "empty.torrent", "garbage.torrent", "cut.torrent"}) {
    EXPECT_EQ(1, list->StartTorrent(dir_ / f).result) << f;
  }
  EXPECT_EQ(nullptr, list->Find(""));
}

TEST_F(TorrentListTest, StartedTorrentsGetNamesSizesStoreFilesAndPortsByIndex) {
  auto list = MakeList();
  TorrentList::Started a =
      list->StartTorrent(WriteTorrent("First.Torrent", "a.bin", Content(2500000, 1), 262144));
  TorrentList::Started b =
      list->StartTorrent(WriteTorrent("second.torrent", "b.bin", Content(1000, 2), 256));
  ASSERT_EQ(0, a.result);
  ASSERT_EQ(0, b.result);
  EXPECT_EQ("First", a.name);
  EXPECT_EQ(2500u, a.sizeKb);
  EXPECT_EQ("second", b.name);
  EXPECT_EQ(1u, b.sizeKb);
  EXPECT_EQ(6881, list->Find("First")->PeerInfo().Port());
  EXPECT_EQ(6882, list->Find("second")->PeerInfo().Port());
  fs::path temp = list->TemporaryDirectory();
  const std::string hash = HashHex(ReadFile(dir_ / "First.Torrent").value_or(""));
  EXPECT_EQ(hash, a.infoHash);
  EXPECT_TRUE(fs::exists(temp / (hash + ".torrent")));
  EXPECT_TRUE(fs::exists(temp / (hash + ".BT")));
  EXPECT_TRUE(fs::exists(temp / (hash + ".nfo")));
  // The same torrent again is refused: two controllers never share a store.
  EXPECT_EQ(1, list->StartTorrent(dir_ / "First.Torrent").result);
  EXPECT_EQ(2u, list->Torrents().size());
}

// A torrent without a tracker (a magnet's fetched torrent, a DHT-only one) is one the parser
// flags, yet it can be downloaded: it opens, and its copy is named by its info hash.
TEST_F(TorrentListTest, ATorrentWithoutTrackersOpens) {
  auto list = MakeList();
  const std::string info = InfoDict("lone.bin", Content(20000, 4), 16384);
  ASSERT_TRUE(WriteFileAtomic(dir_ / "lone.torrent", "d" + BStr("info") + info + "e"));
  const TorrentList::Started started = list->StartTorrent(dir_ / "lone.torrent");
  ASSERT_EQ(0, started.result) << started.error;
  EXPECT_EQ(ToHex(Sha1Of(info).data(), 20), started.infoHash);
  EXPECT_TRUE(fs::exists(list->TemporaryDirectory() / (started.infoHash + ".torrent")));
}

TEST_F(TorrentListTest, OurOwnListeningAddressInThePeerListIsPassedOver) {
  auto list = MakeList();
  ASSERT_EQ(
      0, list->StartTorrent(WriteTorrent("own.torrent", "own.bin", Content(50000), 16384)).result);
  ASSERT_TRUE(list->ResumeTorrent(1, "own", nullptr));
  CBTControl* t = list->Find("own");
  const uint16_t ours = list->ListeningPort();
  ASSERT_NE(0, ours);
  std::atomic<int> reached{0};
  ServerThread other([&](int) { ++reached; });
  // As a tracker lists us among the others: the one connection goes to the other peer.
  t->AddPeers({{"127.0.0.1", ours}, {"127.0.0.1", other.Port()}});
  t->Tick();
  EXPECT_TRUE(RunUntil(loop_, [&] { return reached.load() == 1; }));
  EXPECT_EQ(1u, t->OutgoingCount());
}

// Peers are connected when they become known, with no tick: those of a tracker's reply (our
// own address passed over), then those peer exchange brings, up to the connections that may
// wait for their handshake at once.
TEST_F(TorrentListTest, NewPeersAreConnectedAsTheyArriveWithinTheLimits) {
  auto list = MakeList();
  ASSERT_TRUE(list->Listen());
  const uint16_t ours = list->ListeningPort();
  std::atomic<int> reached{0};
  std::vector<std::unique_ptr<ServerThread>> peers;  // accept and never answer
  for (size_t i = 0; i < CBTControl::kMaxHalfOpen + 1; ++i)
    peers.push_back(std::make_unique<ServerThread>([&](int fd) {
      ++reached;
      char byte;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
    }));
  auto compact = [](uint16_t port) {
    return std::string("\x7F\x00\x00\x01", 4) + static_cast<char>(port >> 8) +
           static_cast<char>(port & 0xFF);
  };
  const int fromTracker = static_cast<int>(CBTControl::kMaxHalfOpen) - 1;
  std::string listed = compact(ours);
  for (int i = 0; i < fromTracker; ++i) listed += compact(peers[static_cast<size_t>(i)]->Port());
  const std::string reply =
      "d" + BStr("interval") + BInt(1800) + BStr("peers") + BStr(listed) + "e";
  ServerThread tracker([&](int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    WriteAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
                     reply);
    ::shutdown(fd, SHUT_WR);
  });
  const fs::path file = dir_ / "arrive.torrent";
  ASSERT_TRUE(WriteFileAtomic(
      file, TorrentBytes("http://127.0.0.1:" + std::to_string(tracker.Port()) + "/announce",
                         InfoDict("arrive.bin", Content(50000), 16384))));
  ASSERT_EQ(0, list->StartTorrent(file).result);
  ASSERT_TRUE(list->ResumeTorrent(1, "arrive", nullptr));
  CBTControl* t = list->Find("arrive");
  ASSERT_TRUE(RunUntil(loop_, [&] { return reached.load() == fromTracker; }));
  EXPECT_EQ(static_cast<size_t>(fromTracker), t->OutgoingCount());

  // Two more by peer exchange: one fills the last slot, the other waits for a free one.
  PexMessage pex;
  for (size_t i = static_cast<size_t>(fromTracker); i < peers.size(); ++i)
    pex.added.push_back({htonl(INADDR_LOOPBACK), peers[i]->Port(), 0});
  t->PeersExchanged(pex);
  ASSERT_TRUE(RunUntil(loop_, [&] { return reached.load() == fromTracker + 1; }));
  Spin(loop_);
  EXPECT_EQ(CBTControl::kMaxHalfOpen, t->OutgoingCount());
  EXPECT_EQ(fromTracker + 1, reached.load());
  t->Tick();  // the tick keeps to the limit as well
  Spin(loop_);
  EXPECT_EQ(CBTControl::kMaxHalfOpen, t->OutgoingCount());
}

TEST_F(TorrentListTest, ProgressTextAndAnInactiveTorrentDoesNothing) {
  // 40 pieces of 250,000 bytes, 10 of them stored: 2,500,000 bytes.
  std::string content = Content(10000000);
  Store("p.bin", content, 250000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto list = MakeList();
  ASSERT_EQ(0, list->StartTorrent(WriteTorrent("p.torrent", "p.bin", content, 250000)).result);
  CBTControl* t = list->Find("p");
  EXPECT_EQ(2500000u, t->Downloaded());
  EXPECT_EQ("2500 kBytes (25%)", t->ProgressText());
  list->Tick();  // not resumed yet: inactive
  loop_.RunOnce(std::chrono::milliseconds(0));
  EXPECT_TRUE(target_.messages.empty());
  ASSERT_TRUE(list->ResumeTorrent(7, "p", &target_));
  list->Tick();
  ASSERT_EQ(2u, target_.messages.size());
  EXPECT_EQ(MessageId::WM_DOWNLOAD_STATUS, target_.messages[0].id);
  EXPECT_EQ(7, target_.messages[0].JobNumber());
  EXPECT_EQ("2500 kBytes (25%)", target_.messages[0].Text());
  EXPECT_EQ(MessageId::WM_DOWNLOAD_HOSTS, target_.messages[1].id);
  EXPECT_EQ(0, target_.messages[1].Number());
  EXPECT_TRUE(list->StopTorrent("p"));
  list->Tick();
  EXPECT_EQ(2u, target_.messages.size());
  EXPECT_EQ(std::optional<std::vector<HostRecord>>(std::vector<HostRecord>{}),
            list->GetTransferHosts(7));
  EXPECT_FALSE(list->GetTransferHosts(8));
}

TEST_F(TorrentListTest, CompleteStoreIsAssembledAtOpenAndReportsOver) {
  std::string content = Content(70000, 5);
  Store("whole.bin", content, 16384, {4, 2, 0, 1, 3});
  auto list = MakeList();
  ASSERT_EQ(0,
            list->StartTorrent(WriteTorrent("whole.torrent", "whole.bin", content, 16384)).result);
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "whole.bin").value_or(""));
  fs::path temp = list->TemporaryDirectory();
  EXPECT_FALSE(fs::exists(temp / "whole.bin.BT"));
  // Kept while it seeds, with where its finished file is, for the next start.
  const std::string hash = HashHex(ReadFile(dir_ / "whole.torrent").value_or(""));
  EXPECT_TRUE(fs::exists(temp / (hash + ".torrent")));
  EXPECT_TRUE(fs::exists(temp / (hash + ".seed")));
  ASSERT_TRUE(list->ResumeTorrent(1, "whole", &target_));
  list->Tick();
  EXPECT_EQ(std::vector<std::string>{"over"}, target_.Statuses());
}

TEST_F(TorrentListTest, FinishedFilesThatCannotBeWrittenFailTheJobAndKeepThePieces) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  TmpfsMount downloads(dir_ / "downloads", 4 * 4096);
  ASSERT_EQ("", downloads.Error());
  const std::string content = Content(70000, 5);
  Store("whole.bin", content, 16384, {4, 2, 0, 1, 3});
  auto list = MakeList();
  ASSERT_EQ(0,
            list->StartTorrent(WriteTorrent("whole.torrent", "whole.bin", content, 16384)).result);
  CBTControl* t = list->Find("whole");
  ASSERT_NE(nullptr, t);
  // Never "over" (the list would finish the job and let the store go): the reason instead.
  EXPECT_TRUE(t->AssemblyFailed());
  EXPECT_FALSE(t->Assembled());
  EXPECT_NE(std::string::npos, t->Error().find("No space left on device")) << t->Error();
  ASSERT_TRUE(list->ResumeTorrent(1, "whole", &target_));
  list->Tick();
  ASSERT_FALSE(target_.Statuses().empty());
  EXPECT_EQ(0u, target_.Statuses().back().find("Cannot write the finished files: "))
      << target_.Statuses().back();
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  EXPECT_EQ(content.size(), fs::file_size(t->DataPath()));

  // Room again: the next start writes the file.
  ASSERT_EQ("", downloads.Resize(1 << 20));
  ASSERT_TRUE(list->ResumeTorrent(1, "whole", &target_));
  list->Tick();
  EXPECT_FALSE(t->AssemblyFailed());
  EXPECT_EQ("", t->Error());
  EXPECT_EQ("over", target_.Statuses().back());
  EXPECT_TRUE(content == ReadFile(dir_ / "downloads" / "whole.bin").value_or(""));
  EXPECT_FALSE(fs::exists(t->DataPath()));
}

TEST_F(TorrentListTest, AFullWorkingDirectoryKeepsVerifiedPiecesAndGoesOnWhenThereIsRoom) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  // 13 pieces; the working directory has room for the torrent copy, the index and 3 of them.
  TmpfsMount work(dir_ / TorrentList::kTemporaryDirectoryName, 5 * 4096);
  ASSERT_EQ("", work.Error());
  const std::string content = Content(200000, 8);
  auto piece = [&](int32_t i) {
    return content.substr(static_cast<size_t>(i) * 16384,
                          std::min<size_t>(16384, content.size() - static_cast<size_t>(i) * 16384));
  };
  auto list = MakeList();
  ASSERT_EQ(0, list->StartTorrent(WriteTorrent("f.torrent", "f.bin", content, 16384)).result);
  ASSERT_TRUE(list->ResumeTorrent(3, "f", &target_));
  CBTControl* t = list->Find("f");
  int32_t next = 0;
  while (next < 13 && t->PiecesWaitingForRoom() == 0) {
    const std::string p = piece(next);
    t->PieceVerified(p.data(), static_cast<int32_t>(p.size()), next++);
  }
  ASSERT_LT(next, 13);
  const uint64_t kept = t->Downloaded();
  EXPECT_EQ(1u, t->PiecesWaitingForRoom());
  EXPECT_TRUE(t->Stopped());
  EXPECT_TRUE(t->Active());  // it tries again by itself
  EXPECT_EQ(0u, t->Error().find("Disk full: ")) << t->Error();
  EXPECT_NE(std::string::npos, t->Error().find("No space left on device"));
  list->Tick();
  EXPECT_EQ(0u, target_.Statuses().back().find("Disk full: "));
  EXPECT_EQ(std::string::npos, target_.Statuses().back().find("over"));
  // Still full: the tries change nothing and lose nothing.
  for (int i = 0; i < 2 * CBTControl::kRoomRetryTicks; ++i) list->Tick();
  EXPECT_EQ(kept, t->Downloaded());
  EXPECT_EQ(1u, t->PiecesWaitingForRoom());

  // Room again: within the retry period the waiting piece is stored and the torrent runs.
  ASSERT_EQ("", work.Resize(1 << 20));
  for (int i = 0; i < CBTControl::kRoomRetryTicks && t->PiecesWaitingForRoom() > 0; ++i)
    list->Tick();
  EXPECT_EQ(0u, t->PiecesWaitingForRoom());
  EXPECT_EQ("", t->Error());
  EXPECT_EQ(kept + 16384, t->Downloaded());
  for (; next < 13; ++next) {
    const std::string p = piece(next);
    t->PieceVerified(p.data(), static_cast<int32_t>(p.size()), next);
  }
  list->Tick();
  EXPECT_EQ("over", target_.Statuses().back());
  EXPECT_TRUE(content == ReadFile(dir_ / "downloads" / "f.bin").value_or(""));
}

TEST_F(TorrentListTest, ResumeAfterARestartLoadsTheCopyAndItsPieces) {
  std::string content = Content(100000, 6);
  {
    auto list = MakeList();
    ASSERT_EQ(0, list->StartTorrent(WriteTorrent("r.torrent", "r.bin", content, 16384)).result);
    list->SetDownloadDirectory((dir_ / "elsewhere").string());
    EXPECT_EQ(dir_ / "elsewhere", list->Find("r")->DownloadDirectory());
  }
  Store("r.bin", content, 16384, {3, 1});
  auto list = MakeList();
  const std::string hash = HashHex(ReadFile(dir_ / "r.torrent").value_or(""));
  EXPECT_FALSE(list->ResumeTorrent(1, "nothing", &target_));
  EXPECT_FALSE(list->ResumeTorrent(1, "../r", &target_));
  EXPECT_FALSE(list->ResumeTorrent(TorrentKey{1, std::string(40, 'a'), "r"}, &target_));
  // A job that holds the info hash finds the copy named by it.
  ASSERT_TRUE(list->ResumeTorrent(TorrentKey{1, hash, "r"}, &target_));
  CBTControl* t = list->Find("r");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2 * 16384u, t->Downloaded());
  EXPECT_EQ(2, t->PiecesHad());
  EXPECT_EQ(0, t->Index());
  EXPECT_TRUE(t->Active());
}

// A store named after the content, as older versions kept it, is taken over by the torrent it
// fits, with the file choice beside it; one that does not fit stays where it is, untouched.
TEST_F(TorrentListTest, AStoreNamedAfterTheContentIsTakenOverWhenItFits) {
  const std::string content = Content(100000, 8);
  const std::string other = Content(100000, 9);  // the same name, other bytes
  struct Case {
    const char* what;
    std::string stored;  // whose pieces the old store holds
    uintmax_t cut;       // bytes cut off the old data file's end
    bool takenOver;
  } cases[] = {
      {"its own pieces", content, 0, true},
      {"another torrent's pieces", other, 0, false},
      {"data shorter than its index", content, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / TorrentList::kTemporaryDirectoryName);
    Store("v.bin", c.stored, 16384, {2, 0});
    const fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
    const fs::path oldData = temp / "v.bin.BT";
    if (c.cut > 0) fs::resize_file(oldData, fs::file_size(oldData) - c.cut);
    ASSERT_TRUE(WriteFileAtomic(temp / "v.bin.files", "0\n"));
    const std::string oldBytes = ReadFile(oldData).value_or("");

    auto list = MakeList();
    ASSERT_EQ(0, list->StartTorrent(WriteTorrent("v.torrent", "v.bin", content, 16384)).result);
    CBTControl* t = list->Find("v");
    const std::string hash = HashHex(ReadFile(dir_ / "v.torrent").value_or(""));
    EXPECT_EQ(temp / (hash + ".BT"), t->DataPath());
    EXPECT_EQ(c.takenOver ? 2 : 0, t->PiecesHad());
    EXPECT_EQ(!c.takenOver, fs::exists(oldData));
    EXPECT_EQ(!c.takenOver, fs::exists(temp / "v.bin.nfo"));
    EXPECT_EQ(!c.takenOver, fs::exists(temp / "v.bin.files"));
    EXPECT_EQ(c.takenOver, fs::exists(temp / (hash + ".files")));
    if (!c.takenOver) {
      EXPECT_EQ(oldBytes, ReadFile(oldData).value_or(""));
    }
  }
}

// A move of the old store that a kill cut short (the data renamed, the index not yet) is
// finished by the next open, and nothing stored is lost.
TEST_F(TorrentListTest, AnInterruptedTakeOverIsFinishedAtTheNextOpen) {
  const std::string content = Content(100000, 10);
  Store("k.bin", content, 16384, {1, 3, 0});
  const fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
  const fs::path torrent = WriteTorrent("k.torrent", "k.bin", content, 16384);
  const std::string hash = HashHex(ReadFile(torrent).value_or(""));
  fs::rename(temp / "k.bin.BT", temp / (hash + ".BT"));
  auto list = MakeList();
  ASSERT_EQ(0, list->StartTorrent(torrent).result);
  EXPECT_EQ(3, list->Find("k")->PiecesHad());
  EXPECT_FALSE(fs::exists(temp / "k.bin.nfo"));
  EXPECT_TRUE(fs::exists(temp / (hash + ".nfo")));
}

TEST_F(TorrentListTest, RemoveDeletesTheTorrentsFiles) {
  auto list = MakeList();
  ASSERT_EQ(0,
            list->StartTorrent(WriteTorrent("gone.torrent", "g.bin", Content(1000), 256)).result);
  fs::path temp = list->TemporaryDirectory();
  const fs::path data = list->Find("gone")->DataPath();
  ASSERT_TRUE(fs::exists(data));
  EXPECT_FALSE(list->RemoveTorrent("nothing"));
  ASSERT_TRUE(list->RemoveTorrent("gone"));
  EXPECT_EQ(nullptr, list->Find("gone"));
  EXPECT_FALSE(fs::exists(temp / "gone.torrent"));
  EXPECT_TRUE(fs::is_empty(temp));
}

// A torrent name of 255 bytes (the most a file name holds) and a torrent file of 255 bytes: the
// copy gets a shortened name that stay put across a restart, and the download
// completes into a file of the full name.
TEST_F(TorrentListTest, LongestNamesStoreTheirPiecesAndComplete) {
  std::string name;  // two-byte characters, so a plain cut would split one
  while (name.size() < 252) name += "\xc3\xa9";
  name += ".bn";
  ASSERT_EQ(255u, name.size());
  const std::string fileName(255, 'f');  // without ".torrent": its copy needs more room
  const std::string content = Content(100000, 7);
  const int32_t pieceLength = 16384;
  const std::string torrent =
      TorrentBytes("http://127.0.0.1:1/announce", InfoDict(name, content, pieceLength));
  ASSERT_TRUE(WriteFileAtomic(dir_ / fileName, torrent));
  {
    auto list = MakeList();
    TorrentList::Started started = list->StartTorrent(dir_ / fileName);
    ASSERT_EQ(0, started.result);
    ASSERT_EQ(fileName, started.name);
    CBTControl* t = list->Find(fileName);
    for (int32_t i : {2, 0}) {
      t->PieceVerified(content.data() + static_cast<size_t>(i) * pieceLength, pieceLength, i);
    }
    EXPECT_EQ(2, t->PiecesHad());
    EXPECT_FALSE(t->Stopped());
  }
  // The temporary directory holds the three files, all named by the info hash.
  fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp))
    names.push_back(entry.path().filename().string());
  ASSERT_EQ(3u, names.size());
  const std::string hash = HashHex(torrent);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), hash + ".BT"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), hash + ".nfo"));
  auto found = std::find_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(".torrent"); });
  ASSERT_NE(names.end(), found);
  EXPECT_EQ(hash + ".torrent", *found);

  // After a restart the copy and the stored pieces are found again, and the rest completes it.
  auto list = MakeList();
  ASSERT_TRUE(list->ResumeTorrent(TorrentKey{1, hash, fileName}, &target_));
  CBTControl* t = list->Find(fileName);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->PiecesHad());
  for (int32_t i = 0; i < t->Meta().PieceCount(); ++i) {
    size_t at = static_cast<size_t>(i) * pieceLength;
    t->PieceVerified(content.data() + at, t->Meta().PieceLengthOf(i), i);
  }
  ASSERT_TRUE(t->Assembled());
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / name).value_or("<missing>"));
  // The store files are gone; the copy stays while it seeds, with its record, which names the
  // torrent in full so that the next start finds it.
  names.clear();
  for (const auto& entry : fs::directory_iterator(temp))
    names.push_back(entry.path().filename().string());
  ASSERT_EQ(2u, names.size());
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(names[0].ends_with(".seed")) << names[0];
  EXPECT_TRUE(names[1].ends_with(".torrent")) << names[1];
  list.reset();
  list = MakeList();
  std::vector<TorrentList::RestoredSeed> restored = list->RestoreSeeds();
  ASSERT_EQ(1u, restored.size());
  EXPECT_EQ(fileName, restored[0].name);
  EXPECT_EQ("seeding", restored[0].state);
  // A seed brought back is no job: it never answers for a job number of the Transfers list.
  EXPECT_FALSE(list->Find(fileName)->HasJob());
  EXPECT_EQ(nullptr, list->FindByJob(0));
}

TEST_F(TorrentListTest, AFinishedTorrentNamesWhatAJobOpens) {
  const std::vector<FileSpec> files = {{{"sub", "a.txt"}, Content(3000, 1)},
                                       {{"b.txt"}, Content(2000, 2)}};
  const std::string all = Concat(files);
  struct Case {
    const char* name;
    bool multi;
    bool folder;
    fs::path opened;  // relative to the download directory
  };
  // One file is itself; several are their folder, or the first of them when they went straight
  // into the download directory.
  const Case cases[] = {{"one.bin", false, true, "one.bin"},
                        {"set", true, true, "set"},
                        {"loose", true, false, fs::path("sub") / "a.txt"}};
  auto list = MakeList();
  for (const Case& c : cases) {
    const fs::path torrent = dir_ / (std::string(c.name) + ".torrent");
    ASSERT_TRUE(WriteFileAtomic(
        torrent,
        TorrentBytes("http://127.0.0.1:1/announce",
                     InfoDict(c.name, all, 1024, c.multi ? files : std::vector<FileSpec>{}))));
    std::vector<int32_t> pieces;
    for (int32_t i = 0; i * 1024 < static_cast<int32_t>(all.size()); ++i) pieces.push_back(i);
    Store(c.name, all, 1024, pieces);
    list->SetTorrentFolder(c.folder);
    ASSERT_EQ(0, list->StartTorrent(torrent).result) << c.name;
    const CBTControl* t = list->Find(c.name);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(dir_ / "downloads" / c.opened, t->FinishedPath()) << c.name;
  }
}

// Holds the disk worker with a job of its own until Release (or the end of the scope), so the
// jobs behind it stay queued.
class HeldWorker {
 public:
  explicit HeldWorker(DiskWorker& disk) {
    disk.Submit([release = go_.get_future().share()] {
      release.wait();
      return DiskWorker::Done{};
    });
  }
  ~HeldWorker() { Release(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;
  void Release() {
    if (released_) return;
    released_ = true;
    go_.set_value();
  }

 private:
  std::promise<void> go_;
  bool released_ = false;
};

// With a disk worker the finished files are written off the loop: meanwhile the row says so,
// no piece is served from the store and nothing is "over"; once the result is back the files,
// the seed record and the gone store are as without one.
TEST_F(TorrentListTest, ADiskWorkerWritesTheFinishedFilesWhileTheRowSaysSo) {
  const std::vector<FileSpec> files = {{{"a.bin"}, Content(30000, 1)},
                                       {{"b.bin"}, Content(20000, 2)}};
  const std::string all = Concat(files);
  ASSERT_TRUE(WriteFileAtomic(
      dir_ / "set.torrent",
      TorrentBytes("http://127.0.0.1:1/announce", InfoDict("set", all, 16384, files))));
  Store("set", all, 16384, {3, 0, 2, 1});
  DiskWorker disk(loop_);
  auto list = MakeList();
  list->SetDiskWorker(&disk);
  HeldWorker checks(disk);
  ASSERT_EQ(0, list->StartTorrent(dir_ / "set.torrent").result);
  CBTControl* t = list->Find("set");
  ASSERT_NE(nullptr, t);
  // The stored pieces are checked first, on the worker as well.
  EXPECT_TRUE(t->Checking());
  EXPECT_FALSE(t->Writing());
  EXPECT_EQ(0, t->PiecesHad());
  char byte = 0;
  EXPECT_FALSE(t->ReadPiece(0, 0, &byte, 1));
  HeldWorker held(disk);
  checks.Release();
  for (int i = 0; i < 500 && t->Checking(); ++i) loop_.RunOnce(std::chrono::milliseconds(10));
  ASSERT_FALSE(t->Checking());
  EXPECT_EQ(t->Meta().PieceCount(), t->PiecesHad());
  EXPECT_TRUE(t->Writing());
  EXPECT_FALSE(t->Assembled());
  EXPECT_FALSE(t->ReadPiece(0, 0, &byte, 1));
  // A start while writing goes on once the files are there.
  ASSERT_TRUE(list->ResumeTorrent(1, "set", &target_));
  list->Tick();
  ASSERT_FALSE(target_.Statuses().empty());
  EXPECT_EQ(0u, target_.Statuses().back().find("Writing files - ")) << target_.Statuses().back();
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "set"));

  held.Release();
  for (int i = 0; i < 500 && (t->Writing() || disk.Busy() != 0); ++i)
    loop_.RunOnce(std::chrono::milliseconds(10));
  ASSERT_FALSE(t->Writing());
  EXPECT_TRUE(t->Assembled());
  EXPECT_TRUE(t->Seeding());
  EXPECT_EQ(files[0].content, ReadFile(dir_ / "downloads" / "set" / "a.bin").value_or(""));
  EXPECT_EQ(files[1].content, ReadFile(dir_ / "downloads" / "set" / "b.bin").value_or(""));
  EXPECT_FALSE(fs::exists(t->DataPath()));
  EXPECT_TRUE(fs::exists(list->TemporaryDirectory() /
                         (HashHex(ReadFile(dir_ / "set.torrent").value_or("")) + ".seed")));
  list->Tick();
  EXPECT_EQ("over", target_.Statuses().back());
}

// Removing a torrent, or dropping the whole list, while its files are queued for the disk
// worker or being written waits for them: the job never runs on a torrent that is gone, and a
// removal leaves no store, copy or seed record behind.
TEST_F(TorrentListTest, RemoveOrShutdownWhileWritingWaitsForTheDiskWorker) {
  const std::string content = Content(70000, 5);
  DiskWorker disk(loop_);
  auto list = MakeList();
  list->SetDiskWorker(&disk);
  HeldWorker checks(disk);
  for (const std::string name : {"gone", "kept"}) {
    Store(name + ".bin", content, 16384, {0, 1, 2, 3, 4});
    ASSERT_EQ(
        0,
        list->StartTorrent(WriteTorrent(name + ".torrent", name + ".bin", content, 16384)).result);
    ASSERT_TRUE(list->Find(name)->Checking());
  }
  // The checks come back and queue the writing behind this.
  HeldWorker held(disk);
  checks.Release();
  for (int i = 0; i < 500 && (list->Find("gone")->Checking() || list->Find("kept")->Checking());
       ++i)
    loop_.RunOnce(std::chrono::milliseconds(10));
  for (const char* name : {"gone", "kept"}) ASSERT_TRUE(list->Find(name)->Writing()) << name;
  const fs::path temp = list->TemporaryDirectory();
  // Queued or under way when the removal comes: either way it waits.
  held.Release();
  ASSERT_TRUE(list->RemoveTorrent("gone"));
  EXPECT_EQ(nullptr, list->Find("gone"));
  const std::string gone = HashHex(ReadFile(dir_ / "gone.torrent").value_or(""));
  for (const char* left : {".torrent", ".seed", ".BT", ".nfo"})
    EXPECT_FALSE(fs::exists(temp / (gone + left))) << left;
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "gone.bin").value_or(""));

  list.reset();
  for (int i = 0; i < 5; ++i) loop_.RunOnce(std::chrono::milliseconds(5));
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "kept.bin").value_or(""));
  const std::string kept = HashHex(ReadFile(dir_ / "kept.torrent").value_or(""));
  EXPECT_TRUE(fs::exists(temp / (kept + ".seed")));
  EXPECT_FALSE(fs::exists(temp / (kept + ".BT")));
  EXPECT_EQ(0u, disk.Busy());
}

// The stored pieces are checked on the disk worker after the open: meanwhile the torrent has no
// pieces, says it checks, serves nothing and a start waits; the result, back on the loop, keeps
// the pieces before the first bad one and lets the start go on. A removal during a check does
// not wait for it.
TEST_F(TorrentListTest, TheStoredPiecesAreCheckedOnTheDiskWorkerAndAStartWaitsForTheResult) {
  const std::string content = Content(80000, 7);
  Store("checked.bin", content, 16384, {0, 1, 3, 2});
  {
    // The third piece stored (piece 3) has a wrong byte.
    std::fstream data(dir_ / TorrentList::kTemporaryDirectoryName / "checked.bin.BT",
                      std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(2 * 16384 + 100);
    data.put('!');
  }
  DiskWorker disk(loop_);
  auto list = MakeList();
  list->SetDiskWorker(&disk);
  auto checks = std::make_unique<HeldWorker>(disk);
  ASSERT_EQ(
      0, list->StartTorrent(WriteTorrent("checked.torrent", "checked.bin", content, 16384)).result);
  CBTControl* t = list->Find("checked");
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(t->Checking());
  EXPECT_EQ(0, t->PiecesHad());
  EXPECT_EQ(0u, t->ProgressText().find("Checking pieces - ")) << t->ProgressText();
  char byte = 0;
  EXPECT_FALSE(t->ReadPiece(0, 0, &byte, 1));
  ASSERT_TRUE(list->ResumeTorrent(1, "checked", &target_));
  EXPECT_TRUE(t->Stopped()) << "no announce before the pieces are known";
  list->Tick();
  ASSERT_FALSE(target_.Statuses().empty());
  EXPECT_EQ(0u, target_.Statuses().back().find("Checking pieces - ")) << target_.Statuses().back();

  checks.reset();
  for (int i = 0; i < 500 && t->Checking(); ++i) loop_.RunOnce(std::chrono::milliseconds(10));
  ASSERT_FALSE(t->Checking());
  EXPECT_EQ(2, t->PiecesHad());
  EXPECT_EQ(2u * 16384u, t->Downloaded());
  EXPECT_EQ(2u * 16384u, fs::file_size(t->DataPath()));
  EXPECT_FALSE(t->Stopped()) << "the start went on with the result";
  EXPECT_TRUE(t->ReadPiece(1, 0, &byte, 1));
  EXPECT_EQ(content[16384], byte);

  // Removed while its check waits on the worker: gone at once, with its files.
  Store("dropped.bin", content, 16384, {0, 1, 2, 3, 4});
  HeldWorker held(disk);
  ASSERT_EQ(
      0, list->StartTorrent(WriteTorrent("dropped.torrent", "dropped.bin", content, 16384)).result);
  const fs::path dropped = list->Find("dropped")->DataPath();
  ASSERT_TRUE(list->Find("dropped")->Checking());
  held.Release();
  ASSERT_TRUE(list->RemoveTorrent("dropped"));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_FALSE(fs::exists(dir_ / "downloads" / "dropped.bin"));
  for (int i = 0; i < 5; ++i) loop_.RunOnce(std::chrono::milliseconds(5));
  EXPECT_EQ(0u, disk.Busy());
}

// A seed brought back at start checks its finished files on the disk worker and seeds once they
// check out.
TEST_F(TorrentListTest, ASeedBroughtBackChecksItsFilesOnTheDiskWorker) {
  const std::string content = Content(50000, 8);
  Store("tune.bin", content, 16384, {0, 1, 2, 3});
  {
    auto list = MakeList();
    ASSERT_EQ(0,
              list->StartTorrent(WriteTorrent("tune.torrent", "tune.bin", content, 16384)).result);
    ASSERT_TRUE(list->ResumeTorrent(1, "tune", &target_));
    ASSERT_TRUE(list->Find("tune")->Seeding());
  }
  DiskWorker disk(loop_);
  auto list = MakeList();
  list->SetDiskWorker(&disk);
  HeldWorker held(disk);
  const std::vector<TorrentList::RestoredSeed> restored = list->RestoreSeeds();
  ASSERT_EQ(1u, restored.size());
  EXPECT_EQ("checking its finished files", restored[0].state);
  CBTControl* t = list->Find("tune");
  ASSERT_NE(nullptr, t);
  EXPECT_FALSE(t->Seeding());
  held.Release();
  for (int i = 0; i < 500 && t->Checking(); ++i) loop_.RunOnce(std::chrono::milliseconds(10));
  EXPECT_TRUE(t->Seeding());
  EXPECT_FALSE(t->Stopped());
  EXPECT_EQ(t->Meta().PieceCount(), t->PiecesHad());
  EXPECT_EQ(content, ReadFile(dir_ / "downloads" / "tune.bin").value_or(""));
}

TEST_F(TorrentListTest, NodeCommands) {
  auto list = MakeList();
  WriteTorrent("show.torrent", "s.bin", Content(5000), 1024);
  auto run = [&](std::vector<std::string> words) {
    return TorrentCommands::Run(*list, words).value_or(std::vector<std::string>{"<none>"});
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Lines{}, run({"torrents"}));
  EXPECT_EQ(Lines{"error\tcannot open torrent " + (dir_ / "nope").string()},
            run({"torrent", (dir_ / "nope").string()}));
  EXPECT_EQ(Lines{"job\t1\tshow\t5"}, run({"torrent", (dir_ / "show.torrent").string()}));
  // Job, name, progress, connections, then uploaded bytes, ratio, peers in and out, and peers
  // learned by peer exchange.
  EXPECT_EQ(Lines{"1\tshow\t0 kBytes (0%)\t0\t0\t0.00\t0\t0\t0"}, run({"torrents"}));
  EXPECT_EQ(Lines{}, run({"stoptorrent", "show"}));
  EXPECT_FALSE(list->Find("show")->Active());
  EXPECT_EQ(Lines{"job\t1\tshow"}, run({"resumetorrent", "show"}));
  EXPECT_TRUE(list->Find("show")->Active());
  EXPECT_EQ(Lines{"error\tno torrent other"}, run({"stoptorrent", "other"}));
  EXPECT_FALSE(TorrentCommands::Run(*list, {"status"}));

  EXPECT_EQ(Lines{"seedlimit\t1.50\t2"}, run({"seedlimit", "1.5", "2"}));
  EXPECT_EQ((SeedLimits{1.5, 2}), list->GetSeedLimits());
  EXPECT_EQ(Lines{"seedlimit\t0.00\t24"}, run({"seedlimit", "0", "24"}));
  for (std::vector<std::string> bad : {std::vector<std::string>{"seedlimit", "-1", "2"},
                                       {"seedlimit", "1e3", "2"},
                                       {"seedlimit", "1"},
                                       {"seedlimit", "1", "2", "3"},
                                       {"seedlimit", "1..", "2"}}) {
    EXPECT_EQ(Lines{"error\tusage: seedlimit RATIO HOURS (0 for either: no seeding)"}, run(bad))
        << bad[1];
  }
  EXPECT_EQ((SeedLimits{0, 24}), list->GetSeedLimits());
}

}  // namespace
}  // namespace mirelune
