// The bytes of the peer wire protocol and the frame reader: messages split across receives,
// several messages in one receive, over-long lengths and garbage.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/net/TestPeers.h"

namespace mirelune {
namespace {

using test::Hex;

// Checks each built message against its literal bytes. Numbers go out big-endian, and the
// four-byte length in front of a message counts the id and payload but not itself. A handshake has
// no such prefix: its 68 bytes are 1 + 19 + 8 + 20 + 20.
TEST(PeerWireTest, MessagesThisSideSends) {
  Sha1Digest hash{};
  hash.fill(0xAB);
  std::string hs = PeerWire::Handshake(hash, "-QZ0102-001400130007");
  ASSERT_EQ(68u, hs.size());
  // The literal is split after \x13 because a hex escape takes as many hex digits as follow, and
  // the B of BitTorrent would be read as one. The value 0x13 is 19, the length of the protocol
  // name; the eight zeros are the reserved bytes.
  EXPECT_EQ(std::string("\x13"
                        "BitTorrent protocol") +
                std::string(8, '\0'),
            hs.substr(0, 28));
  EXPECT_EQ(std::string(20, '\xAB'), hs.substr(28, 20));
  EXPECT_EQ("-QZ0102-001400130007", hs.substr(48));
  EXPECT_EQ("00 00 00 00 ", Hex(PeerWire::KeepAlive()));
  EXPECT_EQ("00 00 00 01 01 ", Hex(PeerWire::Simple(PeerMessageId::kUnchoke)));
  EXPECT_EQ("00 00 00 05 04 00 00 01 02 ", Hex(PeerWire::Have(258)));
  // Length 0x0d is 13: one id byte and three four-byte numbers. 16384 is 0x4000 and 3616 is
  // 0x0e20.
  EXPECT_EQ("00 00 00 0d 06 00 00 00 02 00 00 40 00 00 00 0e 20 ",
            Hex(PeerWire::Request({2, 16384, 3616})));
  // Only the header is built here, yet its length already counts the data to follow: 0x4009 is 9 +
  // 16384.
  EXPECT_EQ("00 00 40 09 07 00 00 00 01 00 00 00 00 ", Hex(PeerWire::PieceHeader(1, 0, 16384)));
  // A torrent of 2400 pieces: 300 bytes of bitfield.
  EXPECT_EQ("00 00 01 2d 05 ", Hex(PeerWire::Bitfield(std::string(300, '\0')).substr(0, 5)));
}

TEST(PeerWireTest, FastExtensionMessages) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {PeerWire::Simple(PeerMessageId::kHaveAll), "00 00 00 01 0e "},
      {PeerWire::Simple(PeerMessageId::kHaveNone), "00 00 00 01 0f "},
      {PeerWire::PieceMessage(PeerMessageId::kSuggestPiece, 258), "00 00 00 05 0d 00 00 01 02 "},
      {PeerWire::PieceMessage(PeerMessageId::kAllowedFast, 7), "00 00 00 05 11 00 00 00 07 "},
      {PeerWire::Reject({2, 16384, 3616}), "00 00 00 0d 10 00 00 00 02 00 00 40 00 00 00 0e 20 "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hex, Hex(c.bytes));
  // Both bits read back from a handshake; none from one without them.
  Sha1Digest hash{};
  std::string hs = PeerWire::Handshake(hash, "-QZ0102-001400130007", true, true);
  // Offset 27 is the last of the reserved bytes, which run from 20 to 27. Clearing it below must
  // turn off the fast flag alone in the parsed result.
  EXPECT_EQ('\x04', hs[27]);
  std::optional<PeerHandshake> h = PeerWire::ParseHandshake(hs);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->extensions);
  EXPECT_TRUE(h->fast);
  hs[27] = '\0';
  EXPECT_FALSE(PeerWire::ParseHandshake(hs)->fast);
}

TEST(PeerWireTest, AllowedFastSetOfThePublishedExample) {
  // A peer at 80.4.4.200, an info hash of twenty 0xaa bytes and 1313 pieces.
  Sha1Digest hash{};
  hash.fill(0xAA);
  // The first octet goes in the top byte. The XOR with 0x3F below therefore changes only the last
  // octet, from 200 to 247, and stays within the /24.
  const uint32_t ip = (80u << 24) | (4u << 16) | (4u << 8) | 200u;
  EXPECT_EQ((std::vector<uint32_t>{1059, 431, 808, 1217, 287, 376, 1188}),
            PeerWire::AllowedFastSet(ip, hash, 1313, 7));
  // Asking for nine must keep the first seven in the same order and add to them.
  EXPECT_EQ((std::vector<uint32_t>{1059, 431, 808, 1217, 287, 376, 1188, 353, 508}),
            PeerWire::AllowedFastSet(ip, hash, 1313, 9));
  // The same /24 network, the same set; a torrent smaller than k gives each piece once.
  EXPECT_EQ(PeerWire::AllowedFastSet(ip, hash, 1313, 7),
            PeerWire::AllowedFastSet(ip ^ 0x3F, hash, 1313, 7));
  // Ten are asked for but only three indexes exist. The result is sorted first because its order
  // depends on the hash.
  std::vector<uint32_t> small = PeerWire::AllowedFastSet(ip, hash, 3, 10);
  std::sort(small.begin(), small.end());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), small);
  EXPECT_TRUE(PeerWire::AllowedFastSet(ip, hash, 0, 10).empty());
}

TEST(PeerWireTest, PayloadsOfWrongSizeAreRefused) {
  // The explicit length is needed: built from the bare literal, the string would end at its first
  // zero byte.
  EXPECT_EQ(std::optional<uint32_t>(7), PeerWire::ParseHave(std::string("\0\0\0\x07", 4)));
  EXPECT_FALSE(PeerWire::ParseHave(std::string(3, '\0')));
  EXPECT_FALSE(PeerWire::ParseHave(std::string(5, '\0')));
  // The parsers take the payload alone, so substr(5) drops the four length bytes and the id.
  EXPECT_EQ(std::optional<BlockRequest>(BlockRequest{1, 2, 3}),
            PeerWire::ParseRequest(PeerWire::Request({1, 2, 3}).substr(5)));
  EXPECT_FALSE(PeerWire::ParseRequest(std::string(11, '\0')));
  std::string payload = PeerWire::PieceHeader(4, 5, 3).substr(5) + "xyz";
  auto piece = PeerWire::ParsePiece(payload);  // views into payload
  ASSERT_TRUE(piece);
  EXPECT_EQ(4u, piece->index);
  EXPECT_EQ(5u, piece->begin);
  EXPECT_EQ("xyz", piece->data);
  EXPECT_FALSE(PeerWire::ParsePiece(std::string(7, '\0')));
  Sha1Digest hash{};
  std::string hs = PeerWire::Handshake(hash, "-QZ0102-001400130007");
  EXPECT_TRUE(PeerWire::ParseHandshake(hs));
  hs[5] = 'X';
  EXPECT_FALSE(PeerWire::ParseHandshake(hs));
  EXPECT_FALSE(PeerWire::ParseHandshake(hs.substr(0, 67)));
}

// Takes frames until the reader needs more bytes and turns each into a short label. A message
// becomes id:size, where the size leaves out the id byte. It must also return on an error, because
// the reader keeps reporting it and the loop would not end.
std::vector<std::string> Drain(PeerFrameReader& r) {
  std::vector<std::string> out;
  for (;;) {
    PeerFrame f = r.Next();
    switch (f.kind) {
      case PeerFrame::Kind::kNeedMore:
        return out;
      case PeerFrame::Kind::kError:
        out.push_back("error");
        return out;
      case PeerFrame::Kind::kHandshake:
        out.push_back("handshake");
        break;
      case PeerFrame::Kind::kKeepAlive:
        out.push_back("keep-alive");
        break;
      case PeerFrame::Kind::kMessage:
        out.push_back(std::to_string(f.id) + ":" + std::to_string(f.body.size()));
        break;
    }
  }
}

TEST(PeerFrameReaderTest, FramesAcrossAndWithinReceives) {
  Sha1Digest hash{};
  std::string hs = PeerWire::Handshake(hash, "-QZ0102-001400130007");
  std::string bitfield = PeerWire::Bitfield(std::string(300, '\xFF'));
  std::string piece = PeerWire::PieceHeader(0, 0, 16384) + std::string(16384, 'p');
  std::string stream = hs + PeerWire::KeepAlive() + bitfield + piece +
                       PeerWire::Simple(PeerMessageId::kUnchoke) + PeerWire::Have(3);
  // The piece body is 8 bytes of index and offset plus 16384 of data, hence 7:16392.
  const std::vector<std::string> expected = {"handshake", "keep-alive", "5:300",
                                             "7:16392",   "1:0",        "4:4"};
  // Cut the stream at every size from one byte up: the frames come out the same.
  for (size_t step :
       {size_t{1}, size_t{3}, size_t{67}, size_t{200}, size_t{16397}, stream.size()}) {
    SCOPED_TRACE(step);
    // The limit of 16384 + 9 is exactly the length field of a full block message, so the piece in
    // the stream sits right on it. The step of 67 cuts one byte short of the handshake, and 16397
    // is that piece message with its prefix.
    PeerFrameReader r(16384 + 9, 65536);
    std::vector<std::string> got;
    // Draining after each cut checks that a partial frame is held back and later completed. The
    // last substr may be shorter than step.
    for (size_t at = 0; at < stream.size(); at += step) {
      ASSERT_TRUE(r.Append(std::string_view(stream).substr(at, step)));
      for (const std::string& f : Drain(r)) got.push_back(f);
    }
    EXPECT_EQ(expected, got);
    EXPECT_EQ(0u, r.Buffered());
  }
}

TEST(PeerFrameReaderTest, BitfieldSplitOverTwoReceivesIsHandledOnceAfterTheSecond) {
  PeerFrameReader r(16384 + 9, 65536);
  // Without this the reader would take the first bytes for a handshake, as the garbage case below
  // shows.
  r.SkipHandshake();
  std::string bitfield = PeerWire::Bitfield(std::string(300, '\x0F'));
  // The message is 305 bytes, so the first 150 hold its length, its id and 145 bytes of the body.
  ASSERT_TRUE(r.Append(std::string_view(bitfield).substr(0, 150)));
  EXPECT_TRUE(Drain(r).empty());
  ASSERT_TRUE(r.Append(std::string_view(bitfield).substr(150)));
  EXPECT_EQ(std::vector<std::string>{"5:300"}, Drain(r));
}

TEST(PeerFrameReaderTest, OverLongLengthsAndGarbageAreErrors) {
  struct Case {
    const char* what;
    bool handshakeFirst;
    std::string bytes;
  };
  // The lengths are 65536 and 4294967295, both above the limit of 16393. Only five bytes are
  // given, so the error must come from the prefix without waiting for a body. The HTTP line has 16
  // bytes, so a wrong start must be refused before 68 have arrived.
  const Case cases[] = {
      {"length above the limit", false, std::string("\x00\x01\x00\x00\x07", 5)},
      {"huge length", false, std::string("\xff\xff\xff\xff\x07", 5)},
      {"not a handshake", true, "GET / HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerFrameReader r(16384 + 9, 65536);
    if (!c.handshakeFirst) r.SkipHandshake();
    // Append still accepts the bad bytes; the error comes out of Next, through Drain.
    ASSERT_TRUE(r.Append(c.bytes));
    EXPECT_EQ(std::vector<std::string>{"error"}, Drain(r));
    EXPECT_EQ(std::vector<std::string>{"error"}, Drain(r));  // and stays so
  }
}

}  // namespace
}  // namespace mirelune
