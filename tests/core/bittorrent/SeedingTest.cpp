// Incoming peers and seeding: the listening socket picks the torrent by the handshake's info
// hash, a finished torrent serves its blocks from the finished files after the unchoke, and stops
// at its ratio limit with the files kept; seed limits of 0 stop at once; a torrent complete with
// a file skipped seeds what its store holds. A seed comes back after a restart from its record,
// its finished files checked again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/PieceStore.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/peer/PeerConnection.h"
#include "core/bittorrent/peer/SeedRecord.h"
#include "core/bittorrent/peer/TorrentListener.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string kPeerId = "-XX0001-abcdefghijkl";

// A remote peer played by the test over a plain socket connected to our listener.
class RemotePeer {
 public:
  explicit RemotePeer(uint16_t port) : fd_(ConnectTo(port)), reader_(1 << 20, 65536) {}
  ~RemotePeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes) { ASSERT_TRUE(WriteAll(fd_, bytes)); }
  // What our side sent since the last call; Closed() once our side closed.
  std::vector<WireMessage> Take() { return TakeMessages(fd_, reader_, &closed_); }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  PeerFrameReader reader_;
  bool closed_ = false;
};

class SeedingTest : public ::testing::Test {
 protected:
  static constexpr int32_t kPieceLength = 32768;

  void SetUp() override { content_ = Content(kPieceLength * 3 + 1000, 9); }

  // A torrent whose pieces are all stored already: it is assembled when it opens and, within
  // its limits, seeds once resumed.
  CBTControl* StartFinished(TorrentList& list, const std::string& name,
                            const std::vector<FileSpec>& files = {}) {
    if (!files.empty()) content_ = Concat(files);
    const std::string info = InfoDict(name + ".bin", content_, kPieceLength, files);
    TorrentMetainfo m;
    EXPECT_TRUE(m.Parse(TorrentBytes("http://127.0.0.1:1/announce", info)));
    hash_ = m.InfoHash();
    fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
    fs::create_directories(temp);
    PieceStore s;
    s.Configure(temp / (name + ".bin.BT"), temp / (name + ".bin.nfo"), m.PieceCount(), kPieceLength,
                m.LastPieceLength());
    for (int32_t i = 0; i < m.PieceCount(); ++i)
      EXPECT_TRUE(
          s.Store(i, std::string_view(content_).substr(static_cast<size_t>(i) * kPieceLength,
                                                       static_cast<size_t>(m.PieceLengthOf(i)))));
    s.CloseFiles();
    fs::path torrent = dir_ / (name + ".torrent");
    EXPECT_TRUE(WriteFileAtomic(torrent, TorrentBytes("http://127.0.0.1:1/announce", info)));
    if (list.StartTorrent(torrent).result != 0) return nullptr;
    if (!list.ResumeTorrent(1, name, nullptr)) return nullptr;
    return list.Find(name);
  }
  std::unique_ptr<TorrentList> MakeList(SeedLimits limits = {}) {
    auto list = std::make_unique<TorrentList>(
        loop_, dir_.path(), [] { return ProxyCode{}; },
        [this] { return (dir_ / "downloads").string(); });
    list->SetListenPort(0);
    list->SetSeedLimits(limits);
    return list;
  }
  // Runs the loop until the peer has `count` messages of id `id` (all messages kept in `seen`).
  bool WaitFor(RemotePeer& peer, int id, size_t count, std::vector<WireMessage>& seen) {
    return RunUntil(loop_, [&] {
      for (auto& m : peer.Take()) seen.push_back(std::move(m));
      return std::count_if(seen.begin(), seen.end(), [&](const WireMessage& m) {
               return m.id == id;
             }) >= static_cast<long>(count);
    });
  }
  std::string AllBits(int32_t pieces) const {
    std::string bits((static_cast<size_t>(pieces) + 7) / 8, '\0');
    for (int32_t i = 0; i < pieces; ++i)
      bits[static_cast<size_t>(i) / 8] |= static_cast<char>(0x80 >> (i % 8));
    return bits;
  }

  EventLoop loop_;
  TempDir dir_{"seeding"};
  std::string content_;
  Sha1Digest hash_{};
};

TEST_F(SeedingTest, UnknownInfoHashIsClosedAtTheHandshake) {
  auto list = MakeList();
  ASSERT_NE(nullptr, StartFinished(*list, "known"));
  ASSERT_NE(0, list->ListeningPort());
  Sha1Digest other = hash_;
  other[0] ^= 1;
  RemotePeer peer(list->ListeningPort());
  ASSERT_TRUE(peer.Connected());
  peer.Send(PeerWire::Handshake(other, kPeerId));
  std::vector<WireMessage> seen;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& m : peer.Take()) seen.push_back(std::move(m));
    return peer.Closed();
  }));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(0u, list->Find("known")->ConnectionCount());
}

TEST_F(SeedingTest, ConnectionWithoutAHandshakeInTimeIsClosed) {
  auto list = MakeList();
  ASSERT_NE(nullptr, StartFinished(*list, "slow"));
  RemotePeer peer(list->ListeningPort());
  peer.Send(PeerWire::Handshake(hash_, kPeerId).substr(0, 30));  // never the rest
  Spin(loop_, 10);
  for (int i = 0; i <= TorrentListener::kHandshakeTicks; ++i) list->Tick();
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Take();
    return peer.Closed();
  }));
}

// A known hash: our handshake and bitfield at once, the unchoke as soon as the peer is
// interested, blocks from the finished file, and at the ratio limit the torrent stops with its finished file in place.
TEST_F(SeedingTest, KnownHashIsServedFromTheFinishedFileUntilTheRatioLimit) {
  auto list = MakeList({0.5, 24});
  CBTControl* t = StartFinished(*list, "clip");
  ASSERT_NE(nullptr, t);
  ASSERT_TRUE(t->Assembled());
  ASSERT_TRUE(t->Seeding());
  const fs::path finished = dir_ / "downloads" / "clip.bin";
  ASSERT_EQ(content_, ReadFile(finished).value_or(""));

  RemotePeer peer(list->ListeningPort());
  peer.Send(PeerWire::Handshake(hash_, kPeerId));
  std::vector<WireMessage> seen;
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kBitfield), 1, seen));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(PeerWire::Handshake(hash_, t->PeerInfo().PeerId(), false, true), seen[0].payload);
  EXPECT_EQ(AllBits(t->Meta().PieceCount()), seen[1].payload);
  EXPECT_EQ(1u, t->IncomingCount());
  EXPECT_EQ(0u, t->OutgoingCount());

  // A seed with a free upload slot unchokes at once, without a tick of the choke cycle.
  peer.Send(PeerWire::Simple(PeerMessageId::kInterested));
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kUnchoke), 1, seen));
  // Piece 3 is the short last one; then pieces 1 and 2, which pass the ratio of 0.5.
  const std::vector<BlockRequest> asked = {
      {3, 0, 1000}, {1, 0, 16384}, {1, 16384, 16384}, {2, 0, 16384}, {2, 16384, 16384}};
  for (const BlockRequest& r : asked) peer.Send(PeerWire::Request(r));
  seen.clear();
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kPiece), asked.size(), seen));
  std::vector<std::string> blocks;
  for (const WireMessage& m : seen)
    if (m.id == static_cast<int>(PeerMessageId::kPiece)) blocks.push_back(m.payload.substr(8));
  ASSERT_EQ(asked.size(), blocks.size());
  for (size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(content_.substr(asked[i].index * kPieceLength + asked[i].begin, asked[i].length),
              blocks[i]);
  EXPECT_EQ(1000u + 2 * 32768u, t->Uploaded());

  list->Tick();
  EXPECT_FALSE(t->Seeding());
  EXPECT_TRUE(t->Stopped());
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Take();
    return peer.Closed();
  }));
  EXPECT_EQ(content_, ReadFile(finished).value_or("<missing>"));
  list->RemoveTorrent("clip");
  EXPECT_EQ(content_, ReadFile(finished).value_or("<missing>"));
}

// Seven interested peers: five are unchoked (four regular slots and the optimistic one), the
// others are choked; each round keeps it so, and a peer that loses interest hands its slot to
// one that waits.
TEST_F(SeedingTest, ChokerKeepsFiveOfTheInterestedPeersUnchoked) {
  auto list = MakeList();
  CBTControl* t = StartFinished(*list, "many");
  ASSERT_NE(nullptr, t);
  ASSERT_TRUE(t->Seeding());
  t->SetChokePeriods({std::chrono::seconds(0), std::chrono::seconds(0)});
  std::vector<std::unique_ptr<RemotePeer>> peers;
  for (int i = 0; i < 7; ++i) {
    peers.push_back(std::make_unique<RemotePeer>(list->ListeningPort()));
    std::string id = kPeerId;
    id[19] = static_cast<char>('a' + i);
    peers.back()->Send(PeerWire::Handshake(hash_, id));
  }
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& p : peers) p->Take();
    return t->IncomingCount() == peers.size();
  }));
  for (auto& p : peers) p->Send(PeerWire::Simple(PeerMessageId::kInterested));
  auto unchoked = [&] {
    size_t n = 0;
    for (const auto& c : t->Connections()) n += c->AmChoking() ? 0 : 1;
    return n;
  };
  auto interestedAll = [&] {
    for (const auto& c : t->Connections())
      if (!c->PeerInterested()) return false;
    return true;
  };
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& p : peers) p->Take();
    return interestedAll();
  }));
  EXPECT_EQ(5u, unchoked());
  for (int round = 0; round < 3; ++round) {
    t->Tick();
    EXPECT_EQ(5u, unchoked()) << round;
  }
  // One unchoked peer is no longer interested: at the next round it is choked and the slot
  // goes to one of the two that waited.
  PeerConnection* leaving = nullptr;
  for (const auto& c : t->Connections())
    if (!c->AmChoking()) leaving = c.get();
  ASSERT_NE(nullptr, leaving);
  const std::set<uint64_t> waiting = [&] {
    std::set<uint64_t> w;
    for (const auto& c : t->Connections())
      if (c->AmChoking()) w.insert(c->Token());
    return w;
  }();
  // Which remote peer it is: each in turn says not interested until that connection hears it.
  for (auto& p : peers) {
    p->Send(PeerWire::Simple(PeerMessageId::kNotInterested));
    Spin(loop_, 5);
    if (!leaving->PeerInterested()) break;
    p->Send(PeerWire::Simple(PeerMessageId::kInterested));
    Spin(loop_, 5);
  }
  ASSERT_FALSE(leaving->PeerInterested());
  t->Tick();
  EXPECT_TRUE(leaving->AmChoking());
  EXPECT_EQ(5u, unchoked());
  size_t promoted = 0;
  for (const auto& c : t->Connections())
    if (!c->AmChoking() && waiting.count(c->Token())) ++promoted;
  EXPECT_EQ(1u, promoted);
}

// The finished file changed on disk: its pieces no longer match and are not sent.
TEST_F(SeedingTest, ChangedFinishedFileIsNotServed) {
  auto list = MakeList();
  CBTControl* t = StartFinished(*list, "edit");
  ASSERT_NE(nullptr, t);
  std::string changed = content_;
  changed[kPieceLength + 5] ^= 1;
  ASSERT_TRUE(WriteFileAtomic(dir_ / "downloads" / "edit.bin", changed));
  char block[16];
  EXPECT_TRUE(t->ReadPiece(0, 0, block, sizeof block));
  EXPECT_FALSE(t->ReadPiece(1, 0, block, sizeof block));
  EXPECT_FALSE(t->ReadPiece(0, kPieceLength - 8, block, sizeof block));  // past the piece
}

// Pieces that span files, an empty file among them: every piece reads back whole from the
// finished files.
TEST_F(SeedingTest, MultiFilePiecesReadAcrossTheFinishedFiles) {
  const std::vector<FileSpec> files = {{{"a.bin"}, Content(40000, 1)},
                                       {{"sub", "empty.bin"}, ""},
                                       {{"sub", "b.bin"}, Content(20000, 2)},
                                       {{"c.bin"}, Content(50000, 3)}};
  auto list = MakeList();
  CBTControl* t = StartFinished(*list, "album", files);
  ASSERT_NE(nullptr, t);
  ASSERT_TRUE(t->Seeding());
  // In the folder named after the torrent, as a multi-file torrent lands by default.
  EXPECT_EQ(files[2].content,
            ReadFile(dir_ / "downloads" / "album.bin" / "sub" / "b.bin").value_or(""));
  for (int32_t i = 0; i < t->Meta().PieceCount(); ++i) {
    SCOPED_TRACE(i);
    const auto length = static_cast<uint32_t>(t->Meta().PieceLengthOf(i));
    std::string piece(length, '\0');
    ASSERT_TRUE(t->ReadPiece(i, 0, piece.data(), length));
    EXPECT_TRUE(content_.substr(static_cast<size_t>(i) * kPieceLength, length) == piece);
  }
}

// A torrent complete with a file skipped seeds what it has from its store: the bitfield names
// those pieces, a peer that has the one piece only the skipped file holds is not dropped for
// it, a piece shared with the skipped file is served whole, and the missing piece is refused.
TEST_F(SeedingTest, CompleteWithAFileSkippedSeedsOnlyThePiecesItHas) {
  // b holds all of piece 2 and parts of pieces 1 and 3.
  const std::vector<FileSpec> files = {
      {{"a"}, Content(40000, 1)}, {{"b"}, Content(70000, 2)}, {{"c"}, Content(20000, 3)}};
  content_ = Concat(files);
  const std::string info = InfoDict("part", content_, kPieceLength, files);
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://127.0.0.1:1/announce", info)));
  ASSERT_EQ(4, m.PieceCount());
  hash_ = m.InfoHash();
  const fs::path temp = dir_ / TorrentList::kTemporaryDirectoryName;
  fs::create_directories(temp);
  {
    PieceStore s;
    s.Configure(temp / "part.BT", temp / "part.nfo", 4, kPieceLength, m.LastPieceLength());
    for (int32_t i : {0, 1, 3})
      ASSERT_TRUE(
          s.Store(i, std::string_view(content_).substr(static_cast<size_t>(i) * kPieceLength,
                                                       static_cast<size_t>(m.PieceLengthOf(i)))));
  }
  ASSERT_TRUE(
      WriteFileAtomic(dir_ / "part.torrent", TorrentBytes("http://127.0.0.1:1/announce", info)));
  auto list = MakeList();
  ASSERT_EQ(0, list->StartTorrent(dir_ / "part.torrent").result);
  CBTControl* t = list->Find("part");
  ASSERT_TRUE(t->SetFileWanted(1, false));
  ASSERT_TRUE(list->ResumeTorrent(1, "part", nullptr));
  ASSERT_TRUE(t->Seeding());
  EXPECT_EQ(files[2].content, ReadFile(dir_ / "downloads" / "part" / "c").value_or(""));

  RemotePeer peer(list->ListeningPort());
  peer.Send(PeerWire::Handshake(hash_, kPeerId));
  std::vector<WireMessage> seen;
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kBitfield), 1, seen));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(std::string(1, '\xD0'), seen[1].payload);  // pieces 0, 1 and 3
  peer.Send(PeerWire::Bitfield(std::string(1, '\xF0')));
  peer.Send(PeerWire::Simple(PeerMessageId::kInterested));
  for (int i = 0; i < 32; ++i) list->Tick();
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kUnchoke), 1, seen));
  const BlockRequest shared = {1, 16384, 16384};  // a's end and b's start
  peer.Send(PeerWire::Request(shared));
  seen.clear();
  ASSERT_TRUE(WaitFor(peer, static_cast<int>(PeerMessageId::kPiece), 1, seen));
  for (const WireMessage& w : seen) {
    if (w.id == static_cast<int>(PeerMessageId::kPiece)) {
      EXPECT_TRUE(content_.substr(kPieceLength + 16384, 16384) == w.payload.substr(8));
    }
  }
  peer.Send(PeerWire::Request({2, 0, 16384}));
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Take();
    return peer.Closed();
  }));
  EXPECT_EQ(16384u, t->Uploaded());
}

TEST_F(SeedingTest, ZeroForEitherLimitStopsAtOnce) {
  struct Case {
    SeedLimits limits;
    bool seeds;
  };
  const Case cases[] = {{{0, 24}, false}, {{1.0, 0}, false}, {{1.0, 24}, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    auto list = MakeList(c.limits);
    CBTControl* t = StartFinished(*list, "limit" + std::to_string(n++));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.seeds, t->Seeding());
    EXPECT_EQ(!c.seeds, t->Stopped());
    EXPECT_EQ("over", t->ProgressText());
  }
}

// The program ends while a torrent seeds; at the next start what the record and the finished
// file say decides what it becomes.
TEST_F(SeedingTest, SeedComesBackAfterARestartFromItsCheckedFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& record)> meanwhile;
    const char* state;
    bool kept;  // the torrent copy and the record are still there
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, "seeding", true},
      {"a piece changed",
       [](const fs::path& file, const fs::path&) {
         std::string bytes = ReadFile(file).value_or("");
         bytes[kPieceLength + 5] ^= 0x40;
         ASSERT_TRUE(WriteFileAtomic(file, bytes));
       },
       "downloading", true},
      {"files gone", [](const fs::path& file, const fs::path&) { fs::remove(file); },
       "dropped: its finished files are gone", false},
      {"seed time over while away",
       [](const fs::path&, const fs::path& record) {
         std::optional<SeedRecord> r = SeedRecord::Load(record);
         ASSERT_TRUE(r);
         r->completedAt -= 25 * 3600;
         ASSERT_TRUE(r->Save(record));
       },
       "seed limit reached", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "again" + std::to_string(n++);
    fs::path copy;  // named by the info hash, the record beside it
    fs::path record;
    fs::path file;
    {
      auto list = MakeList();
      CBTControl* t = StartFinished(*list, name);
      ASSERT_NE(nullptr, t);
      copy = t->TorrentPath();
      record = SeedRecord::PathFor(copy);
      ASSERT_TRUE(t->Seeding());
      ASSERT_EQ(1u, t->OutputFiles().size());
      file = t->OutputFiles()[0];
      t->AddUploaded(5000);
    }
    c.meanwhile(file, record);

    // Each case starts again from an empty temporary directory.
    auto list = MakeList();
    std::vector<TorrentList::RestoredSeed> restored = list->RestoreSeeds();
    ASSERT_EQ(1u, restored.size());
    EXPECT_EQ(name, restored[0].name);
    EXPECT_EQ(c.state, restored[0].state);
    EXPECT_EQ(c.kept, fs::exists(copy));
    CBTControl* t = list->Find(name);
    if (std::string(c.state) == "seeding") {
      ASSERT_NE(nullptr, t);
      EXPECT_TRUE(t->Seeding());
      EXPECT_EQ(5000u, t->Uploaded());
      EXPECT_EQ(content_, ReadFile(file).value_or(""));
      EXPECT_TRUE(fs::exists(record));
    } else if (std::string(c.state) == "downloading") {
      // The one piece that failed is fetched again; the others came from the finished file.
      ASSERT_NE(nullptr, t);
      EXPECT_FALSE(t->Complete());
      EXPECT_EQ(t->Meta().PieceCount() - 1, t->PiecesHad());
      EXPECT_TRUE(t->Active());
      EXPECT_FALSE(fs::exists(record));
    } else {
      EXPECT_FALSE(fs::exists(record));
      if (t != nullptr) {
        EXPECT_FALSE(t->Seeding());
      }
    }
    list.reset();
    fs::remove_all(dir_ / TorrentList::kTemporaryDirectoryName);
  }
}

TEST(SeedRecordTest, ReadsWhatItWritesAndRefusesDamagedRecords) {
  SeedRecord r;
  r.name = "a name";
  r.completedAt = 1700000000;
  r.uploaded = 123456789012ull;
  r.files = {"/data/a b.bin", "/data/dir/c.bin"};
  std::optional<SeedRecord> back = SeedRecord::Parse(r.Serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(r.name, back->name);
  EXPECT_EQ(r.completedAt, back->completedAt);
  EXPECT_EQ(r.uploaded, back->uploaded);
  EXPECT_EQ(r.files, back->files);
  EXPECT_TRUE(SeedRecord::Parse("completed 5\nfile /x\nlater 1\n")) << "unknown keys are skipped";
  for (const char* bad : {"", "completed 5\nfile /x", "completed 5\n", "file /x\n",
                          "completed -5\nfile /x\n", "completed 5x\nfile /x\n",
                          "completed 5\nuploaded 99999999999999999999\nfile /x\n",
                          "completed 5\nfile \n", "completed5\nfile /x\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SeedRecord::Parse(bad));
  }
  SeedRecord broken = r;
  broken.files.push_back("/data/line\nbreak");
  EXPECT_FALSE(broken.Save(fs::temp_directory_path() / "never-written.seed"));
}

}  // namespace
}  // namespace mirelune
