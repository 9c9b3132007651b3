// A magnet link's metadata phase against peers played by the test on loopback sockets: the
// info dictionary fetched in pieces becomes a torrent started under the magnet's job; pieces
// that do not hash to the info hash, or a size above 16 MiB, start nothing and say why.
#include <gtest/gtest.h>

#include <atomic>

#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/bittorrent/TorrentCommands.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/TorrentList.h"
#include "core/common/FileUtil.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using namespace test;

// Metadata of about 40 KB (three pieces): a torrent of 1990 pieces of 16 KiB.
std::string Info() {
  // The keys stand in the sorted order bencoding requires. The hashes take 1990 * 20 = 39800 bytes
  // and the whole dictionary 39871, so the metadata pieces are 16384, 16384 and 7103 bytes long.
  return "d" + BStr("length") + BInt(1990LL * 16384) + BStr("name") + BStr("big.bin") +
         BStr("piece length") + BInt(16384) + BStr("pieces") + BStr(Content(20 * 1990, 3)) + "e";
}

std::string Frame(uint8_t sub, const std::string& body) {
  std::string out;
  // The length prefix counts the message id and the sub-id as well as the body: a body of 10 bytes
  // is announced as 12.
  PeerWire::AppendU32(out, static_cast<uint32_t>(body.size() + 2));
  out += static_cast<char>(ExtensionWire::kMessageId);
  out += static_cast<char>(sub);
  return out + body;
}

// A peer that offers `served` as the metadata of the info hash it is asked for.
class MetadataSource {
 public:
  // The announced size is separate from the served bytes so that a test can make the peer claim a
  // size it does not have.
  MetadataSource(std::string served, int64_t claimedSize)
      : served_(std::move(served)),
        claimedSize_(claimedSize),
        server_([this](int fd) { Serve(fd); }) {}

  uint16_t Port() const { return server_.Port(); }
  // Atomic because the server's session changes these while the test thread reads them.
  std::atomic<int> connections{0};
  std::atomic<int> requests{0};
  std::atomic<bool> sawExtensionBit{false};

 private:
  // Plays one session: handshake, extension handshake, then an answer to each metadata request
  // until the socket fails or an oversized message arrives. Returning ends the session.
  void Serve(int fd) {
    ++connections;
    std::string hs;
    if (!ReadExactly(fd, PeerWire::kHandshakeLength, &hs)) return;
    // Byte 25 is the sixth reserved byte, after 1 length byte, 19 protocol bytes and 5 reserved
    // ones. Its 0x10 bit announces the extension protocol, without which no metadata can be asked
    // for.
    sawExtensionBit = (static_cast<uint8_t>(hs[25]) & 0x10) != 0;
    hs[25] = static_cast<char>(hs[25] | 0x10);
    // The reply reuses the received handshake, so the info hash at bytes 28 to 47 is echoed and
    // suits whichever magnet is being fetched. Only the peer id, from byte 48, is replaced.
    hs.replace(48, 20, "-XX0001-abcdefghijkl");
    if (!WriteAll(fd, hs)) return;
    // This tells the other side to send its metadata requests under sub-id 7, which the loop below
    // checks. Data travels back under kOurMetadataId, the id the fetcher's side uses.
    std::string ext = "d1:md11:ut_metadatai7ee13:metadata_size" + BInt(claimedSize_) + "e";
    if (!WriteAll(fd, Frame(0, ext))) return;
    for (;;) {
      std::string length;
      std::string body;
      if (!ReadExactly(fd, 4, &length)) return;
      uint32_t n = PeerWire::ReadU32(length.data());
      // A zero length is a keep-alive and has no body to read.
      if (n == 0) continue;
      if (n > (1u << 20) || !ReadExactly(fd, n, &body)) return;
      if (body.size() < 2 || static_cast<uint8_t>(body[0]) != ExtensionWire::kMessageId ||
          body[1] != 7)
        continue;
      // Only the type and piece number may be used after this statement: the message's data is a
      // view into the temporary string passed here.
      std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(body.substr(2));
      if (!m || m->type != MetadataMessage::Type::kRequest) continue;
      ++requests;
      // The last piece is simply what remains, since substr stops at the end of the string. A
      // piece number starting past the end would throw.
      std::string piece = served_.substr(m->piece * 16384, 16384);
      if (!WriteAll(fd, ExtensionWire::MetadataData(ExtensionWire::kOurMetadataId, m->piece,
                                                    served_.size(), piece)))
        return;
    }
  }

  std::string served_;
  int64_t claimedSize_;
  ServerThread server_;  // last: its sessions use the members above
};

class MetadataFetcherTest : public ::testing::Test {
 protected:
  MetadataFetcherTest()
      : list_(
            loop_, dir_.path(), [] { return ProxyCode{}; },
            [this] { return (dir_.path() / "downloads").string(); }) {
    // The list moves forward only when ticked, so the tests must keep the loop running for a fetch
    // to progress.
    tick_ = loop_.AddTimer(50ms, [this] { list_.Tick(); });
  }
  // The timer calls into list_, so it has to go before the members are destroyed.
  ~MetadataFetcherTest() override { loop_.RemoveTimer(tick_); }

  std::vector<std::string> Command(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word, and runs of spaces yield no empty words. A name such
    // as "big one" therefore reaches the command as two words.
    for (char c : line + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    return TorrentCommands::Run(list_, words).value_or(std::vector<std::string>{"<none>"});
  }
  // With a tracker the magnet waits for more peers; without, it fails once its peers did.
  std::string Magnet(const std::string& info, uint16_t port, bool tracker) {
    // The hash comes from the `info` passed in, whatever the source really serves. That is how a
    // corrupt source is set against a good hash, and how one extra space makes a different magnet.
    Sha1Digest h = Sha1Of(info);
    return "magnet:?xt=urn:btih:" + ToHex(h.data(), h.size()) + "&dn=big%20one" +
           (tracker ? "&tr=http://127.0.0.1:1/announce" : "") +
           "&x.pe=127.0.0.1:" + std::to_string(port);
  }

  // list_ is built from dir_ and loop_, so both must be declared before it; they then also outlive
  // it.
  TempDir dir_{"magnet"};
  EventLoop loop_;
  TorrentList list_;
  int tick_ = -1;
};

TEST_F(MetadataFetcherTest, FetchedMetadataStartsTheTorrentUnderTheMagnetsJob) {
  const std::string info = Info();
  MetadataSource source(info, static_cast<int64_t>(info.size()));
  EXPECT_EQ(std::vector<std::string>{"job\t1\tbig one\t0"},
            Command("torrent " + Magnet(info, source.Port(), true)));
  // The loop has not run since the magnet was added, so the job must still be listed as fetching.
  std::vector<std::string> listed = Command("torrents");
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(0u, listed[0].find("1\tbig one\tfetching metadata")) << listed[0];

  ASSERT_TRUE(RunUntil(loop_, [&] { return list_.Find("big one") != nullptr; }));
  EXPECT_TRUE(source.sawExtensionBit);
  EXPECT_EQ(3, source.requests.load()) << "each piece asked once";
  EXPECT_TRUE(list_.Magnets().empty());
  CBTControl* t = list_.Find("big one");
  EXPECT_EQ(1, t->JobNumber());
  EXPECT_TRUE(t->Active());
  // An equal hash shows the info dictionary was kept byte for byte; any re-encoding that changed a
  // byte would give another hash.
  EXPECT_EQ(Sha1Of(info), t->Meta().InfoHash());
  EXPECT_EQ("http://127.0.0.1:1/announce", t->Meta().AnnounceUrl());
  std::optional<std::string> saved =
      ReadFile(list_.TemporaryDirectory() / (ToHex(Sha1Of(info).data(), 20) + ".torrent"), 1 << 20);
  ASSERT_TRUE(saved);
  EXPECT_NE(std::string::npos, saved->find("4:info" + info + "e"));
  // The same magnet again is the same torrent; another of the same name is a job of its own.
  EXPECT_EQ(0u, Command("torrent " + Magnet(info, source.Port(), true))[0].find("error\t"));
  EXPECT_EQ(std::vector<std::string>{"job\t2\tbig one\t0"},
            Command("torrent " + Magnet(info + " ", source.Port(), true)));
}

TEST_F(MetadataFetcherTest, RefusedMetadataStartsNothing) {
  const std::string info = Info();
  std::string corrupt = info;
  // One bit in the second piece (20000 / 16384 = 1) is flipped. The length stays right, so all
  // three pieces are fetched and only the hash over the whole reveals the damage.
  corrupt[20000] ^= 1;
  struct Case {
    const char* what;
    std::string served;
    int64_t claimed;
    const char* reason;
    int requests;
  };
  // The second case claims 16777217 bytes, one over the limit. The size is known from the
  // extension handshake, so it must be refused before any piece is requested.
  const std::vector<Case> cases = {
      {"pieces that do not hash to the info hash", corrupt, static_cast<int64_t>(info.size()),
       "did not match the info hash", 3},
      {"a size above 16 MiB", info, (16 << 20) + 1, "above 16 MiB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetadataSource source(c.served, c.claimed);
    std::vector<std::string> job = Command("torrent " + Magnet(info, source.Port(), false));
    ASSERT_EQ(1u, job.size());
    ASSERT_EQ(0u, job[0].find("job\t")) << job[0];
    // The emptiness test comes first because the list is indexed after it. A failed magnet stays
    // listed with its reason until it is stopped.
    ASSERT_TRUE(RunUntil(
        loop_, [&] { return !list_.Magnets().empty() && !list_.Magnets()[0]->Failure().empty(); }));
    EXPECT_NE(std::string::npos, list_.Magnets()[0]->Failure().find(c.reason))
        << list_.Magnets()[0]->Failure();
    EXPECT_TRUE(list_.Torrents().empty());
    EXPECT_FALSE(std::filesystem::exists(list_.TemporaryDirectory() /
                                         (ToHex(Sha1Of(info).data(), 20) + ".torrent")));
    EXPECT_EQ(c.requests, source.requests.load());
    EXPECT_EQ(1, source.connections.load()) << "a peer that failed is not asked again";
    std::vector<std::string> listed = Command("torrents");
    ASSERT_EQ(1u, listed.size());
    EXPECT_NE(std::string::npos, listed[0].find("\tfailed: ")) << listed[0];
    // Both cases use the same info hash and name, so the failed job must be removed before the
    // next one is added.
    EXPECT_TRUE(Command("stoptorrent big one").empty());
    EXPECT_TRUE(list_.Magnets().empty());
  }
}

}  // namespace
}  // namespace mirelune
