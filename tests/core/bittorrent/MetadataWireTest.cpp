// The extension handshake and ut_metadata messages as bytes, the bencode reader's limits, the
// assembly of metadata pieces checked against the info hash, and the torrent file made from it.
#include <gtest/gtest.h>

#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"

namespace mirelune {
namespace {

using test::BInt;
using test::BStr;

// The payload after id 20 of one framed message, and its sub-id.
std::pair<uint8_t, std::string> Unframe(const std::string& message) {
  // A message that cannot be unframed records a failure and yields sub-id 255, which no check here
  // expects, so the caller goes on without reading an empty optional.
  auto u = test::UnframeExtension(message);
  EXPECT_TRUE(u);
  return u.value_or(std::make_pair(uint8_t{255}, std::string()));
}

TEST(MetadataWireTest, ExtensionHandshakeBytesAndParse) {
  // The 3 is the id under which this side wants to receive ut_metadata. The keys m, metadata_size
  // and v stand in sorted order, as bencode requires.
  auto [sub, body] = Unframe(ExtensionWire::Handshake(31235, "Mirelune 1.0"));
  EXPECT_EQ(0, sub);
  EXPECT_EQ("d1:md11:ut_metadatai3ee13:metadata_sizei31235e1:v12:Mirelune 1.0e", body);
  // A size of zero and an empty version are left out altogether and not sent as zero or empty
  // text.
  EXPECT_EQ("d1:md11:ut_metadatai3eee", Unframe(ExtensionWire::Handshake(0, "")).second);

  struct Case {
    std::string payload;
    bool ok;
    int64_t id;
    int64_t size;
  };
  // Broken bencode, or a payload that is not a dictionary, refuses the whole handshake. A value
  // that is merely unusable, such as an id of 300 or a size of -5, becomes 0, so the peer simply
  // has no metadata to offer.
  const std::vector<Case> cases = {
      {"d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei5000e1:v4:peere", true, 2, 5000},
      {"d1:md6:ut_pexi1eee", true, 0, 0},          // no metadata on offer
      {"d1:md11:ut_metadatai0eee", true, 0, 0},    // switched off
      {"d1:md11:ut_metadatai300eee", true, 0, 0},  // does not fit a byte
      {"d1:md11:ut_metadata3:abcee13:metadata_sizei-5ee", true, 0, 0},
      {"d1:md11:ut_metadatai2ee", false, 0, 0},  // unterminated
      {"li1ee", false, 0, 0},                    // not a dictionary
      {"d1:m" + std::string(40, 'l') + std::string(40, 'e') + "e", false, 0, 0},  // too deep
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<ExtensionHandshake> h = ExtensionWire::ParseHandshake(c.payload);
    ASSERT_EQ(c.ok, h.has_value()) << c.payload;
    // A refused payload has no fields to compare.
    if (!h) continue;
    EXPECT_EQ(c.id, h->utMetadataId) << c.payload;
    EXPECT_EQ(c.size, h->metadataSize) << c.payload;
  }
}

TEST(MetadataWireTest, MetadataMessagesRoundTripAndMalformedOnesAreRefused) {
  // The first argument is the id the receiving peer chose, which becomes the sub-id; the second is
  // the piece.
  auto [sub, request] = Unframe(ExtensionWire::MetadataRequest(7, 2));
  EXPECT_EQ(7, sub);
  EXPECT_EQ("d8:msg_typei0e5:piecei2ee", request);
  auto [dsub, data] = Unframe(ExtensionWire::MetadataData(9, 1, 20000, "abc"));
  EXPECT_EQ(9, dsub);
  // The piece's bytes follow the dictionary directly, without a length of their own, so the reader
  // has to know where the dictionary ends. The total of 20000 is not checked against the three
  // bytes sent; sizes are the assembler's concern.
  EXPECT_EQ("d8:msg_typei1e5:piecei1e10:total_sizei20000eeabc", data);
  std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(data);
  ASSERT_TRUE(m);
  EXPECT_EQ(MetadataMessage::Type::kData, m->type);
  EXPECT_EQ(1u, m->piece);
  EXPECT_EQ(20000, m->totalSize);
  EXPECT_EQ("abc", m->data);
  m = ExtensionWire::ParseMetadata(Unframe(ExtensionWire::MetadataReject(1, 4)).second);
  ASSERT_TRUE(m);
  EXPECT_EQ(MetadataMessage::Type::kReject, m->type);
  EXPECT_EQ(4u, m->piece);

  // The piece 4294967296 is 2 to the power of 32 and would wrap to 0 in 32 bits. Bytes after the
  // dictionary are accepted only for data, and the last case ends before the value of total_size.
  for (const std::string& bad : {
           std::string("d5:piecei0ee"),                        // no type
           std::string("d8:msg_typei0ee"),                     // no piece
           std::string("d8:msg_typei3e5:piecei0ee"),           // unknown type
           std::string("d8:msg_typei0e5:piecei-1ee"),          // negative piece
           std::string("d8:msg_typei0e5:piecei4294967296ee"),  // beyond 32 bits
           std::string("d8:msg_typei1e5:piecei0eeabc"),        // data without total_size
           std::string("d8:msg_typei0e5:piecei0eejunk"),       // bytes after a request
           std::string("d8:msg_typei1e5:piecei0e10:total_size"),
       }) {
    EXPECT_FALSE(ExtensionWire::ParseMetadata(bad)) << bad;
  }
}

TEST(MetadataWireTest, BencodeReaderCapsDepthAndCount) {
  // Lists nested exactly to the limit must still be read, and the position then stands behind the
  // last byte.
  std::string deep =
      std::string(BencodeReader::kMaxDepth, 'l') + std::string(BencodeReader::kMaxDepth, 'e');
  size_t pos = 0;
  EXPECT_TRUE(BencodeReader::Read(deep, pos));
  EXPECT_EQ(deep.size(), pos);
  std::string deeper = "l" + deep + "e";
  pos = 0;
  EXPECT_FALSE(BencodeReader::Read(deeper, pos));
  // A failed read leaves the position where it was, so the caller does not go on from the middle
  // of a value.
  EXPECT_EQ(0u, pos);
  std::string wide = "l";
  // The integers reach the limit on their own, and the list that holds them is one value more.
  for (size_t i = 0; i < BencodeReader::kMaxNodes; ++i) wide += "i1e";
  wide += "e";
  pos = 0;
  EXPECT_FALSE(BencodeReader::Read(wide, pos));
}

// Metadata of about 40 KB: three pieces, the last one short.
std::string Metadata() {
  // Twenty hash bytes for each of 1990 pieces are 39800 bytes, which fill two blocks of 16384 and
  // part of a third.
  std::string pieces = test::Content(20 * 1990, 3);
  return "d" + BStr("length") + BInt(1990LL * 16384) + BStr("name") + BStr("big.bin") +
         BStr("piece length") + BInt(16384) + BStr("pieces") + BStr(pieces) + "e";
}

TEST(MetadataWireTest, AssemblyChecksTheInfoHash) {
  const std::string info = Metadata();
  // Rounds up to whole pieces and guards the rest of the test, which counts on exactly three.
  ASSERT_EQ(3u, (info.size() + 16383) / 16384);
  const Sha1Digest hash = Sha1Of(info);
  // Gives a view into info, so it copies nothing. The last piece is cut short by the end of the
  // text.
  auto piece = [&](uint32_t i) { return std::string_view(info).substr(i * 16384, 16384); };

  MetadataAssembler a(hash);
  EXPECT_EQ(MetadataAssembler::Result::kIncomplete, a.Check());
  EXPECT_FALSE(a.SetSize(0));
  EXPECT_FALSE(a.SetSize(MetadataAssembler::kMaxSize + 1)) << "above 16 MiB";
  ASSERT_TRUE(a.SetSize(static_cast<int64_t>(info.size())));
  // Once set, the size holds: a second peer with another size is refused, as pieces cut for
  // different totals cannot be joined.
  EXPECT_FALSE(a.SetSize(static_cast<int64_t>(info.size()) + 1)) << "another peer's other size";
  EXPECT_EQ(3u, a.PieceCount());
  EXPECT_FALSE(a.Add(3, "x")) << "out of range";
  // The length must be exact: 16384 for a full piece, the remainder for the last one.
  EXPECT_FALSE(a.Add(0, piece(0).substr(1))) << "short full piece";
  EXPECT_FALSE(a.Add(2, std::string(piece(2)) + "x")) << "long last piece";
  EXPECT_TRUE(a.Add(2, piece(2)));
  EXPECT_TRUE(a.Add(0, piece(0)));
  EXPECT_EQ(MetadataAssembler::Result::kIncomplete, a.Check());
  std::string wrong(piece(1));
  wrong[100] ^= 1;
  // Add looks at the index and the length alone, so a wrong byte gets in. The info hash covers the
  // whole dictionary, and nothing can judge one piece by itself.
  EXPECT_TRUE(a.Add(1, wrong));
  // A mismatch cannot tell which piece was bad, so this Check also throws all of them away.
  EXPECT_EQ(MetadataAssembler::Result::kHashMismatch, a.Check());
  // Everything went: a fresh set from another peer starts from nothing.
  EXPECT_FALSE(a.HasPiece(0));
  // The size is forgotten as well, since the peer that gave it may have been the wrong one. It has
  // to be set again before pieces are added.
  EXPECT_FALSE(a.Sized());
  ASSERT_TRUE(a.SetSize(static_cast<int64_t>(info.size())));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(a.Add(i, piece(i)));
  EXPECT_EQ(MetadataAssembler::Result::kVerified, a.Check());
  EXPECT_EQ(info, a.Bytes());

  MetadataAssembler largest(hash);
  EXPECT_TRUE(largest.SetSize(MetadataAssembler::kMaxSize)) << "16 MiB itself is taken";
  // 16 MiB in pieces of 16 KiB makes 1024.
  EXPECT_EQ(1024u, largest.PieceCount());
}

TEST(MetadataWireTest, TorrentFileCarriesTrackersAndTheRawInfo) {
  const std::string info = Metadata();
  TorrentMetainfo meta;
  // The info bytes go into the file as they are, which is why the parsed torrent has the same info
  // hash as the raw text.
  ASSERT_TRUE(meta.Parse(BuildTorrentFile(info, {"http://127.0.0.1:1/a", "udp://127.0.0.1:2"})));
  EXPECT_TRUE(meta.Usable());
  EXPECT_EQ(Sha1Of(info), meta.InfoHash());
  EXPECT_EQ("http://127.0.0.1:1/a", meta.AnnounceUrl());
  // Each tracker becomes a tier of its own, in the order given, and the first also serves as the
  // announce address.
  EXPECT_EQ(
      (std::vector<std::vector<std::string>>{{"http://127.0.0.1:1/a"}, {"udp://127.0.0.1:2"}}),
      meta.AnnounceTiers());

  // Without trackers there is no announce, but the torrent is still usable.
  TorrentMetainfo bare;
  // The result of Parse is not checked here: what counts is that the torrent is usable and keeps
  // its hash, as a magnet may name no tracker.
  bare.Parse(BuildTorrentFile(info, {}));
  EXPECT_TRUE(bare.Usable());
  EXPECT_EQ(Sha1Of(info), bare.InfoHash());
  EXPECT_TRUE(bare.AnnounceUrl().empty());
}

}  // namespace
}  // namespace mirelune
