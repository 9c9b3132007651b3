// The torrent reader: single and multi-file torrents, the info hash over the stored bytes,
// piece geometry, 64-bit lengths, and truncated or garbage input.
#include <gtest/gtest.h>

#include <limits>

#include "core/bittorrent/wire/BencodeScan.h"
#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"

namespace mirelune {
namespace {

using namespace test;

// The info dictionary is built separately so that the very bytes placed in the torrent can be
// hashed again for the InfoHash() check. 1,000,000 bytes at 262,144 per piece give three full
// pieces (786,432 bytes) and a last one of 213,568.
TEST(TorrentMetainfoTest, SingleFileTorrent) {
  std::string content = Content(1000000);
  std::string info = InfoDict("movie.avi", content, 262144);
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://127.0.0.1:6969/announce", info)));
  EXPECT_TRUE(m.Usable());
  EXPECT_EQ("http://127.0.0.1:6969/announce", m.AnnounceUrl());
  EXPECT_EQ("movie.avi", m.Name());
  EXPECT_EQ(0, m.FileCount());
  EXPECT_FALSE(m.MultiFile());
  EXPECT_EQ(1000000u, m.TotalLength());
  EXPECT_EQ(262144, m.PieceLength());
  EXPECT_EQ(4, m.PieceCount());
  EXPECT_EQ(213568, m.LastPieceLength());
  EXPECT_EQ(262144, m.PieceLengthOf(0));
  // Valid indexes run from 0 to 3; the index one past the end yields length 0 rather than the last
  // piece's length.
  EXPECT_EQ(0, m.PieceLengthOf(4));
  EXPECT_EQ(Sha1Of(info), m.InfoHash());
  Sha1Digest first = Sha1Of(std::string_view(content).substr(0, 262144));
  // PieceHash() hands back the 20 raw digest bytes as stored in "pieces", not hex text, so the
  // digest is turned into a string of the same bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), 20), m.PieceHash(0));
  EXPECT_NE(std::string::npos, m.Summary().find("filename movie.avi length 1000000 piecenum 4 "
                                                "piecelength 262144\r\n"));
}

// 524,288 is exactly 2 * 262,144. The remainder is 0, and a last piece length taken straight from
// it would be 0 instead of a full piece.
TEST(TorrentMetainfoTest, ExactMultipleOfThePieceLengthHasAFullLastPiece) {
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://t/a", InfoDict("x", Content(524288), 262144))));
  EXPECT_EQ(2, m.PieceCount());
  EXPECT_EQ(262144, m.LastPieceLength());
}

TEST(TorrentMetainfoTest, MultiFileTorrentKeepsEveryPathLevel) {
  std::vector<FileSpec> files = {{{"a.txt"}, Content(300, 1)},
                                 {{"sub", "b.txt"}, Content(500, 2)},
                                 {{"sub", "deeper", "c.txt"}, Content(7, 3)}};
  // Pieces are hashed over the files laid end to end, so one piece can span two files: piece 1
  // covers bytes 256 to 511, the last 44 bytes of a.txt and the first 212 of b.txt. The total of
  // 807 bytes needs 4 pieces.
  std::string info = InfoDict("album", Concat(files), 256, files);
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://t/a", info)));
  EXPECT_TRUE(m.Usable());
  EXPECT_TRUE(m.MultiFile());
  ASSERT_EQ(3, m.FileCount());
  EXPECT_EQ(807u, m.TotalLength());
  EXPECT_EQ(4, m.PieceCount());
  const auto& f = m.Files();
  EXPECT_EQ(300, f[0].length);
  EXPECT_EQ("", f[0].directory);
  EXPECT_EQ("a.txt", f[0].name);
  EXPECT_EQ("sub", f[1].directory);
  EXPECT_EQ("b.txt", f[1].name);
  // `directory` holds just the first path level and is empty for a file at the top; "deeper" shows
  // up in `path` alone. Code that needs the real location of a nested file has to use `path`.
  EXPECT_EQ("sub", f[2].directory);
  EXPECT_EQ("c.txt", f[2].name);
  EXPECT_EQ((std::vector<std::string>{"sub", "deeper", "c.txt"}), f[2].path);
  EXPECT_EQ(Sha1Of(info), m.InfoHash());
}

TEST(TorrentMetainfoTest, KeysAfterPiecesAndAnnounceListAreHandled) {
  std::string content = Content(41);
  // "private" after "pieces" belongs to the hashed dictionary; "announce-list" is not "announce".
  std::string info = InfoDict("x", content, 20, {}, BStr("private") + BInt(1));
  // Both keys begin with the same eight letters, so the reader has to compare whole keys. Taking
  // the later one as a match would replace the right URL with the wrong one.
  std::string bytes = "d" + BStr("announce") + BStr("http://right/a") + BStr("announce-list") +
                      "ll" + BStr("http://wrong/a") + "ee" + BStr("info") + info + "e";
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(bytes));
  EXPECT_EQ("http://right/a", m.AnnounceUrl());
  EXPECT_EQ(Sha1Of(info), m.InfoHash());
  EXPECT_EQ(3, m.PieceCount());
}

// 41 bytes hold two whole 20-byte hashes and one left over. The count rounds down to 2, which fits
// 40 bytes of content in pieces of 20, so the spare byte does not make the torrent unusable.
TEST(TorrentMetainfoTest, PiecesStringWithASpareByte) {
  std::string pieces(41, 'h');
  std::string info = "d" + BStr("length") + BInt(40) + BStr("name") + BStr("x") +
                     BStr("piece length") + BInt(20) + BStr("pieces") + BStr(pieces) + "e";
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://t/a", info)));
  EXPECT_EQ(2, m.PieceCount());
  EXPECT_TRUE(m.Usable());
}

TEST(TorrentMetainfoTest, LengthsBeyondThirtyTwoBits) {
  // 3 GiB in one file: 12288 pieces of 256 KiB (the hashes need not match anything here).
  const int64_t length = int64_t{3} << 30;
  std::string info = "d" + BStr("length") + BInt(length) + BStr("name") + BStr("big.iso") +
                     BStr("piece length") + BInt(262144) + BStr("pieces") +
                     BStr(std::string(12288 * 20, 'h')) + "e";
  TorrentMetainfo m;
  ASSERT_TRUE(m.Parse(TorrentBytes("http://t/a", info)));
  EXPECT_EQ(static_cast<uint64_t>(length), m.TotalLength());
  EXPECT_EQ(12288, m.PieceCount());
  EXPECT_EQ(262144, m.LastPieceLength());
  EXPECT_TRUE(m.Usable());
}

// Parse() and Usable() answer different questions, and neither implies the other: a torrent can
// parse with geometry that does not fit, and a good info dictionary is usable even where Parse()
// fails for want of an announce URL. Callers need both answers.
TEST(TorrentMetainfoTest, MissingPartsAndMismatchedGeometry) {
  std::string content = Content(1000);
  std::string good = InfoDict("x", content, 256);
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
    bool usable;
  };
  // The hashes are made from 1000 bytes, which gives 4, while the stated length of 5000 would need
  // 20 pieces of 256.
  std::string wrongCount = "d" + BStr("length") + BInt(5000) + BStr("name") + BStr("x") +
                           BStr("piece length") + BInt(256) + BStr("pieces") +
                           BStr(PieceHashes(content, 256)) + "e";
  // A zero piece length is still a well-formed integer, so Parse() accepts it and Usable() has to
  // turn it down.
  std::string zeroPieceLength = "d" + BStr("length") + BInt(1000) + BStr("name") + BStr("x") +
                                BStr("piece length") + BInt(0) + BStr("pieces") +
                                BStr(PieceHashes(content, 256)) + "e";
  const Case cases[] = {
      {"no announce", "d" + BStr("info") + good + "e", false, true},
      {"announce without a string", "d" + BStr("announce") + BInt(3) + BStr("info") + good + "e",
       false, false},
      {"no info", "d" + BStr("announce") + BStr("http://t/a") + "e", false, false},
      {"piece count does not fit the length", TorrentBytes("http://t/a", wrongCount), true, false},
      {"piece length 0", TorrentBytes("http://t/a", zeroPieceLength), true, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case keeps the results of one parse from leaking into the next.
    TorrentMetainfo m;
    EXPECT_EQ(c.parses, m.Parse(c.bytes));
    EXPECT_EQ(c.usable, m.Usable());
  }
}

// File lengths and the piece count must describe the same content: a sum that wraps past 2^64,
// a negative or absurd length, or a hash count that is not ceil(total / piece length) refuses
// the torrent, in the multi-file and the single-file form alike.
TEST(TorrentMetainfoTest, LengthsThatDoNotAddUpAreRefused) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kPiece = 16384;
  // Builds the dictionary by hand because InfoDict() derives lengths and hashes from real content,
  // and here they must be free to disagree. The hashes are filler, since only their number
  // matters.
  auto multi = [](const std::vector<int64_t>& lengths, int64_t pieceLength, size_t hashes) {
    std::string info = "d" + BStr("files") + "l";
    int n = 0;
    for (int64_t length : lengths)
      info += "d" + BStr("length") + BInt(length) + BStr("path") + "l" +
              BStr("f" + std::to_string(n++)) + "ee";
    return TorrentBytes("http://t/a", info + "e" + BStr("name") + BStr("m") + BStr("piece length") +
                                          BInt(pieceLength) + BStr("pieces") +
                                          BStr(std::string(hashes * 20, 'h')) + "e");
  };
  auto single = [](int64_t length, int64_t pieceLength, size_t hashes) {
    return TorrentBytes("http://t/a", "d" + BStr("length") + BInt(length) + BStr("name") +
                                          BStr("s") + BStr("piece length") + BInt(pieceLength) +
                                          BStr("pieces") + BStr(std::string(hashes * 20, 'h')) +
                                          "e");
  };
  // Lengths that cannot be right make the torrent malformed; a hash count that does not fit
  // leaves it readable but not downloadable.
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
    bool usable;
    uint64_t total;  // when usable
  };
  // The bad sums are picked to look right if added carelessly. kMax + kMax + 40002 is 2^64 +
  // 40,000, which wraps to 40,000, and -1 + 40001 is 40,000 too; both would match the 3 hashes
  // given, as ceil(40000 / 16384) is 3. So each length and the running sum must be checked, not
  // just the final total. An empty file is allowed.
  const Case cases[] = {
      {"files that fill three pieces exactly", multi({kPiece, kPiece, kPiece}, kPiece, 3), true,
       true, 3 * 16384},
      {"a short last piece", multi({40000, 0}, kPiece, 3), true, true, 40000},
      {"the sum wraps past 2^64 to 40,000 bytes", multi({kMax, kMax, 40002}, kPiece, 3), false,
       false, 0},
      {"the sum passes 2^63", multi({kMax, 1}, kPiece, 3), false, false, 0},
      {"one absurd length", multi({int64_t{1} << 60}, kPiece, 3), false, false, 0},
      {"a negative length", multi({-1, 40001}, kPiece, 3), false, false, 0},
      {"one hash too few", multi({40000}, kPiece, 2), true, false, 0},
      {"one hash too many", multi({40000}, kPiece, 4), true, false, 0},
      {"single file", single(40000, kPiece, 3), true, true, 40000},
      {"single file, one hash too few", single(40000, kPiece, 2), true, false, 0},
      {"single file, one hash too many", single(40000, kPiece, 4), true, false, 0},
      {"single file, negative length", single(-40000, kPiece, 3), false, false, 0},
      {"single file, absurd length", single(kMax, kPiece, 3), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TorrentMetainfo m;
    EXPECT_EQ(c.parses, m.Parse(c.bytes));
    EXPECT_EQ(c.usable, m.Usable());
    // Refused rows carry 0 as a filler, so the total is compared just for usable torrents.
    if (c.usable) {
      EXPECT_EQ(c.total, m.TotalLength());
    }
  }
}

TEST(TorrentMetainfoTest, TruncatedAndGarbageInputNeverGivesAUsableTorrent) {
  std::vector<FileSpec> files = {{{"a"}, Content(100, 1)}, {{"d", "b"}, Content(90, 2)}};
  std::string whole = TorrentBytes("http://t/a", InfoDict("n", Concat(files), 64, files));
  // Every cut before the outer dictionary's last byte loses part of the info dictionary.
  for (size_t n = 0; n + 1 < whole.size(); ++n) {
    TorrentMetainfo m;
    // The result is not asserted; what counts is that a partial read never leaves the object
    // usable.
    m.Parse(std::string_view(whole).substr(0, n));
    EXPECT_FALSE(m.Usable()) << "cut at " << n;
  }
  // The inputs cover string lengths far beyond the data, an integer too big for 64 bits, and very
  // deep nesting, where a reader recursing once per level without a limit could exhaust the stack.
  // The last one passes its size explicitly because it starts with a zero byte.
  const std::string garbage[] = {
      "x",
      "d8:announce",
      "d8:announce99999999999:x",
      "d4:infod6:lengthi-5e4:name1:x12:piece lengthi1e6:pieces0:ee",
      "d4:infod5:filesld6:lengthi3e4:pathleeee",  // a file without a path
      "d4:infod5:filesld6:lengthi3eeeee",         // a file record without "path"
      "i99999999999999999999999e",
      std::string(100000, 'd'),
      std::string(100000, 'l') + "e",
      "d4:info" + std::string(5000, 'l'),
      std::string("\0\xff\x13garbage", 10),
  };
  for (const std::string& g : garbage) {
    TorrentMetainfo m;
    EXPECT_FALSE(m.Parse(g)) << g.substr(0, 40);
    // Inputs without an announce key fail Parse() for that reason alone, so this second check
    // shows that their info dictionary was refused as well.
    EXPECT_FALSE(m.Usable()) << g.substr(0, 40);
  }
}

TEST(BencodeScanTest, StringsIntegersAndValueEnds) {
  // `pos` is both input and output: a successful read moves it just past the value, and a failed
  // one leaves it where it was. "4:spam" takes 6 bytes, so the trailing x is not consumed.
  size_t pos = 0;
  BencodeString s = ReadBencodeString("4:spamx", pos);
  EXPECT_EQ(BencodeString::Status::kOk, s.status);
  EXPECT_EQ("spam", s.text);
  EXPECT_EQ(6u, pos);
  // Needed because the successful read moved `pos` to 6. The failed reads that follow need no
  // reset between them, and the check for 0 after them proves it.
  pos = 0;
  // A string that starts with a digit but runs short or lacks its colon is kBroken; input that
  // does not start like a string at all is kAbsent, which lets a caller try another type.
  EXPECT_EQ(BencodeString::Status::kBroken, ReadBencodeString("5:spam", pos).status);
  EXPECT_EQ(BencodeString::Status::kBroken, ReadBencodeString("4spam", pos).status);
  EXPECT_EQ(BencodeString::Status::kAbsent, ReadBencodeString("x", pos).status);
  EXPECT_EQ(0u, pos);
  EXPECT_EQ(-42, ReadBencodeInteger("i-42e", pos));
  EXPECT_EQ(5u, pos);
  pos = 0;
  EXPECT_FALSE(ReadBencodeInteger("i42", pos));
  EXPECT_FALSE(ReadBencodeInteger("ie", pos));
  EXPECT_EQ(0u, pos);
  // The end is the index just past the value. The inner list closes at index 14 and the dictionary
  // at 15, giving 16, where the unrelated "!" stands.
  EXPECT_EQ(std::optional<size_t>(16), FindBencodeValueEnd("d1:ai1e1:bli2eee!", 0));
  EXPECT_EQ(std::optional<size_t>(5), FindBencodeValueEnd("3:abc", 0));
  // A dictionary that is never closed has no end, and a lone "e" closes nothing and is not a
  // value.
  EXPECT_FALSE(FindBencodeValueEnd("d1:ai1e", 0));
  EXPECT_FALSE(FindBencodeValueEnd("e", 0));
}

}  // namespace
}  // namespace mirelune
