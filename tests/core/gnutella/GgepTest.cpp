// GGEP blocks: what the writer writes reads back, blocks laid out by hand byte by byte (as other
// servents send them) read right, malformed and oversized blocks are refused, and the extension
// area of a query or hit result splits into its texts and its block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/gnutella/wire/Ggep.h"

namespace mirelune {
namespace {

// Drives WriteGgep, ReadGgep, SplitExtensionArea and the SHA-1 helpers on byte strings held in
// memory. Small helpers deflate data and lay out single extensions, so a test can put together a
// block byte by byte behind Magic and pass it to Read or Split. Where a block has to claim
// deflated data, it is written by WriteGgep first and byte 1, the first extension's flag byte, is
// patched afterwards. The tests share no state, and the ones that walk a table name the failing
// case in their messages.
std::optional<GgepBlock> Read(const std::string& bytes) {
  return ReadGgep(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

ExtensionArea Split(const std::string& bytes) {
  return SplitExtensionArea(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The whole zlib stream (RFC 1950) of data, or a raw deflate stream when raw is set.
std::string Deflate(const std::string& data, bool raw = false) {
  // The braces zero the allocator fields, which zlib reads in deflateInit2; null there selects its
  // own allocators.
  z_stream z{};
  // Negative window bits make zlib write bare deflate data, without the zlib header and checksum.
  // Both forms must occur in the tests, as the reader accepts either.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, raw ? -MAX_WBITS : MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound needs the initialised stream, so it comes after deflateInit2. A buffer of that
  // size lets one deflate call with Z_FINISH complete, which is why Z_STREAM_END is expected below
  // and no loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // avail_out now holds the unused part of the buffer. Without this cut the result would carry
  // trailing NULs that are not part of the stream.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// One extension's bytes, its length in one or two bytes (data under 4096 bytes).
std::string Extension(uint8_t flags, const std::string& id, const std::string& data) {
  // Each length byte carries six bits, so two of them reach 64 * 64 - 1 = 4095.
  EXPECT_LT(data.size(), 4096u);
  // The low four bits hold the ID's length and the high bits the flags: 0x80 for the last
  // extension, 0x40 for COBS, 0x20 for deflated. An ID over 15 bytes would spill into the flag
  // bits.
  std::string out(1, static_cast<char>(flags | id.size()));
  out += id;
  // The high six bits go first, marked 0x80 for "more follows"; the final byte is marked 0x40. A
  // size of 100 is 1 * 64 + 36 and gives 0x81 0x64.
  if (data.size() >= 64) out.push_back(static_cast<char>(0x80 | data.size() >> 6));
  out.push_back(static_cast<char>(0x40 | (data.size() & 0x3F)));
  return out + data;
}

std::string Magic() { return std::string(1, '\xC3'); }

// Takes numbers rather than a literal, so a NUL is an ordinary element and does not end the
// string.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

void ExpectSameExtensions(const GgepBlock& block, const std::vector<GgepExtension>& want) {
  // Must be an ASSERT: it leaves this helper before the loop could index past the shorter list.
  // The calling test itself carries on.
  ASSERT_EQ(block.extensions.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(block.extensions[i].id, want[i].id) << i;
    EXPECT_EQ(block.extensions[i].data, want[i].data) << i;
  }
}

std::string Pattern(size_t size, bool withNul) {
  std::string s(size, '\0');
  // With NULs, the steps of 7 start at 0 and pass through all 256 byte values before repeating, as
  // 7 and 256 share no factor. Without, the values run from 1 to 255 and start over, so index 254
  // gives 255 and index 255 gives 1.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(withNul ? i * 7 % 256 : 1 + i % 255);
  return s;
}

// The sizes sit on both sides of the format's edges: 63/64 and 4095/4096 where the length field
// grows, 254/255 where a COBS group is full. The largest case holds no NUL, so it must be written
// even with noNul set, while all-NUL data of that size is refused in
// WriterRefusesWhatCannotBeWritten.
TEST(GgepTest, WrittenBlocksReadBack) {
  struct Case {
    const char* name;
    std::vector<GgepExtension> extensions;
  } cases[] = {
      {"empty data", {{"PR", ""}}},
      {"text", {{"VC", "MRLN\x01"}}},
      {"nul bytes", {{"DU", std::string("\x00\x01\x00", 3)}}},
      {"only nuls", {{"N", std::string(300, '\0')}}},
      {"ends in nul", {{"T", std::string("ab\0", 3)}}},
      {"run of 254", {{"R", Pattern(254, false)}}},
      {"run of 254 then nul", {{"R", Pattern(254, false) + std::string(1, '\0') + "x"}}},
      {"run of 255", {{"R", Pattern(255, false)}}},
      {"length 63", {{"A", Pattern(63, true)}}},
      {"length 64", {{"A", Pattern(64, true)}}},
      {"length 4095", {{"A", Pattern(4095, true)}}},
      {"length 4096", {{"A", Pattern(4096, true)}}},
      {"largest", {{"A", Pattern(kGgepMaxData, false)}}},
      {"several",
       {{"H", std::string("\x01", 1) + Pattern(20, true)},
        {"LF", std::string("\x00\x00\x00\x01\x02", 5)},
        {"IDOFFIFTEENBYTE", "\x1C\xC3\x80"},
        {"UP", std::string(1, '\0')}}},
  };
  for (const Case& c : cases) {
    // Both forms must read back to the same extensions. Read is not told which one it gets, so the
    // flag byte has to say whether COBS was applied.
    for (const bool noNul : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (noNul ? " noNul" : ""));
      const std::string bytes = WriteGgep(c.extensions, noNul);
      // An empty string is how WriteGgep reports failure, so the rest of the case would be
      // meaningless.
      ASSERT_FALSE(bytes.empty());
      if (noNul) {
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
      }
      const auto block = Read(bytes);
      ASSERT_TRUE(block.has_value());
      // The size counts the whole block, its magic byte included, which lets a caller find what
      // comes after it.
      EXPECT_EQ(block->size, bytes.size());
      ExpectSameExtensions(*block, c.extensions);
      // Trailing bytes are not part of the block.
      const auto followed = Read(bytes + "\x1Curn:");
      ASSERT_TRUE(followed.has_value());
      EXPECT_EQ(followed->size, bytes.size());
    }
  }
}

// Six bits per length byte make 63 the last size for one byte and 4095 the last for two; three
// bytes reach 262143.
TEST(GgepTest, LengthTakesOneToThreeBytes) {
  struct Case {
    size_t data;
    size_t lengthBytes;
  } cases[] = {{0, 1}, {63, 1}, {64, 2}, {4095, 2}, {4096, 3}, {kGgepMaxData, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string bytes = WriteGgep({{"X", std::string(c.data, 'x')}}, false);
    // magic, flags, ID, length, data
    ASSERT_EQ(bytes.size(), 1 + 1 + 1 + c.lengthBytes + c.data);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x81);  // last, ID of one byte
    // Magic, flags and the one-byte ID take indexes 0 to 2, so the last length byte is at 2 +
    // lengthBytes, for example 3 when there is one. Its top bits must be 01, the end mark.
    EXPECT_EQ(static_cast<uint8_t>(bytes[2 + c.lengthBytes]) & 0xC0, 0x40);
  }
}

// Every refusal is an empty string, never a partial block. The refused IDs are an empty one, one
// of 16 bytes, which the four-bit length cannot hold, and one with a NUL inside.
TEST(GgepTest, WriterRefusesWhatCannotBeWritten) {
  EXPECT_EQ(WriteGgep({}, true), "");
  EXPECT_EQ(WriteGgep({{"", "x"}}, false), "");
  EXPECT_EQ(WriteGgep({{"SIXTEENBYTESLONG", "x"}}, false), "");
  EXPECT_EQ(WriteGgep({{std::string("A\0", 2), "x"}}, false), "");
  EXPECT_EQ(WriteGgep({{"A", std::string(kGgepMaxData + 1, 'x')}}, false), "");
  // COBS adds a byte per 254: data that just fits plainly does not fit encoded.
  EXPECT_EQ(WriteGgep({{"A", std::string(kGgepMaxData, '\0')}}, true), "");
}

TEST(GgepTest, ReadsBlocksLaidOutByHand) {
  std::string sha1;
  for (int i = 0; i < 20; ++i) sha1.push_back(static_cast<char>(0xA0 + i));
  const std::string text = "a deflated extension, deflated, deflated, deflated";
  const std::string zlibData = Deflate(text);
  const std::string rawData = Deflate(text, true);
  // Below 64 bytes the length fits one byte; the two-byte form is left to "XYZ" below.
  ASSERT_LT(zlibData.size(), 64u);

  // "H" with a SHA-1, a zlib-deflated "ZD", a raw-deflated "RD", COBS "CB" (a known encoding
  // of 11 22 00 33) and an unknown ID with a two-byte length, flagged last.
  std::string block = Magic();
  block += Extension(0x00, "H", "\x01" + sha1);
  block += Extension(0x20, "ZD", zlibData);
  // Carries the same flag as "ZD", so the reader has to tell raw deflate from zlib data by the
  // bytes themselves.
  block += Extension(0x20, "RD", rawData);
  // Code 0x03 means two bytes, 11 22, and then an implied NUL; code 0x02 means one byte, 33, and
  // as the last group it implies no NUL.
  block += Extension(0x40, "CB", "\x03\x11\x22\x02\x33");
  // 0x83 is the last flag with an ID of three bytes, and 0x81 0x40 is a length of 1 * 64 + 0 = 64.
  block += "\x83XYZ\x81\x40" + std::string(64, 'z');

  const auto read = Read(block + "after");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size, block.size());
  ExpectSameExtensions(*read, {{"H", "\x01" + sha1},
                               {"ZD", text},
                               {"RD", text},
                               {"CB", std::string("\x11\x22\x00\x33", 4)},
                               {"XYZ", std::string(64, 'z')}});
  const GgepExtension* h = read->Find("H");
  ASSERT_NE(h, nullptr);
  const auto hash = ReadGgepSha1(h->data);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(std::string(hash->begin(), hash->end()), sha1);
  EXPECT_EQ(read->Find("Q"), nullptr);
}

TEST(GgepTest, DeflatedThenCobsEncodedIsUndoneInThatOrder) {
  // Deflated data of a text holding NULs holds NULs itself: have the writer COBS-encode it,
  // then mark the extension deflated too.
  const std::string text = std::string("zeros\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0 and text", 32);
  const std::string deflated = Deflate(text);
  // Without a NUL here there would be nothing for COBS to replace, and the test would cover
  // inflating alone.
  ASSERT_NE(deflated.find('\0'), std::string::npos);
  std::string block = WriteGgep({{"Z", deflated}}, true);
  // The flag byte starts as 0xC1 and becomes 0xE1 once 0x20 is set. The stored bytes are COBS over
  // deflate, so the reader must undo COBS first; inflating first would meet COBS codes instead of
  // a deflate stream.
  ASSERT_EQ(static_cast<uint8_t>(block[1]), 0x80 | 0x40 | 1);
  block[1] = static_cast<char>(block[1] | 0x20);
  const auto read = Read(block);
  ASSERT_TRUE(read.has_value());
  ExpectSameExtensions(*read, {{"Z", text}});
}

TEST(GgepTest, MalformedBlocksAreRefused) {
  // These bytes are 0x81 'A' 0x44 "data", with no magic. Their first three bytes serve below as an
  // extension that promises four data bytes and has none.
  const std::string ok = Extension(0x80, "A", "data");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no magic", ok},
      {"magic only", Magic()},
      {"reserved flag bit", Magic() + Extension(0x90, "A", "data")},
      {"ID of length 0", Magic() + "\x80\x41x"},
      {"NUL in the ID", Magic() + Extension(0x80, std::string("A\0", 2), "data")},
      {"ID past the end", Bytes({0xC3, 0x85, 'A', 'B'})},
      {"four length bytes", Bytes({0xC3, 0x81, 'A', 0x80, 0x80, 0x80, 0x41, 'x'})},
      {"no end mark in three bytes", Bytes({0xC3, 0x81, 'A', 0x80, 0x80, 0x80})},
      {"length byte without mark", Bytes({0xC3, 0x81, 'A', 0x00, 0x41, 'x'})},
      {"length byte with both marks", Bytes({0xC3, 0x81, 'A', 0xC0, 0x41, 'x'})},
      {"length past the end", Bytes({0xC3, 0x81, 'A'})},
      {"data past the end", Bytes({0xC3, 0x81, 'A', 0x45, 'd', 'a', 't', 'a'})},
      {"no extension flagged last", Magic() + Extension(0x00, "A", "data")},
      {"last flag after the end", Magic() + Extension(0x00, "A", "data") + ok.substr(0, 3)},
      {"COBS with a NUL", Magic() + Extension(0xC0, "A", Bytes({0x03, 'a', 0x00}))},
      {"COBS group past the end", Magic() + Extension(0xC0, "A", Bytes({0x05, 'a', 'b'}))},
      {"COBS code 0", Magic() + Extension(0xC0, "A", Bytes({0x02, 'a', 0x00}))},
      {"deflate of garbage", Magic() + Extension(0xA0, "A", "not a deflate stream")},
      {"deflate cut short", Magic() + Extension(0xA0, "A", Deflate("text text text").substr(0, 6))},
      {"deflate of nothing", Magic() + Extension(0xA0, "A", "")},
  };
  // The COBS cases fail at different points: code 0x05 asks for four bytes where two are left,
  // code 0x03 takes in a NUL as data, and after 0x02 'a' the next code is 0.
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.bytes).has_value()) << c.name;
  }
  // Shows that the "no magic" case fails for the missing byte alone, since the same extension
  // reads once the magic precedes it.
  EXPECT_TRUE(Read(Magic() + ok).has_value());
}

TEST(GgepTest, DeflatedDataIsCappedAtTheBound) {
  // About a kilobyte of zlib data that inflates to a megabyte is refused; the bound itself is
  // accepted.
  const std::string bomb = Deflate(std::string(1 << 20, '\0'));
  // The block as sent is small, so a refusal can only come from the size reached while inflating,
  // not from the length field.
  ASSERT_LT(bomb.size(), 4096u);
  const std::string bombBlock = WriteGgep({{"B", bomb}}, false);
  std::string marked = bombBlock;
  marked[1] = static_cast<char>(marked[1] | 0x20);
  EXPECT_FALSE(Read(marked).has_value());

  // One size exactly at the bound and one a single byte over it.
  for (const size_t size : {kGgepMaxData, kGgepMaxData + 1}) {
    std::string block = WriteGgep({{"B", Deflate(std::string(size, 'b'))}}, false);
    block[1] = static_cast<char>(block[1] | 0x20);
    const auto read = Read(block);
    EXPECT_EQ(read.has_value(), size <= kGgepMaxData) << size;
    if (read) {
      EXPECT_EQ(read->extensions[0].data.size(), size);
    }
  }

  // The bound holds for the block's extensions together.
  const size_t half = kGgepMaxData / 2;
  // The expectation is computed because halving rounds down. If the bound were 7, half would be 3,
  // so 3 + 4 fits and 3 + 5 does not; with an even bound both sums are over.
  for (const size_t second : {half + 1, half + 2}) {
    const std::string block = Magic() + Extension(0x20, "A", Deflate(std::string(half, 'a'))) +
                              Extension(0xA0, "B", Deflate(std::string(second, 'b')));
    EXPECT_EQ(Read(block).has_value(), half + second <= kGgepMaxData) << second;
  }
}

TEST(GgepTest, ExtensionAreaSplitsTextsAndBlock) {
  const std::string urn = "urn:sha1:PLSTHIPQGSSZTS5FJUPAKUZWUGYQYPFB";
  const std::string block =
      WriteGgep({{"H", "\x01\x1C\x1C" + std::string(18, 'h')}, {"X", "sep\x1Cinside"}}, true);
  // The block has to hold separator bytes itself. A splitter that cut at each 0x1C before reading
  // the block would break it apart, so this proves that the block's own size decides where it
  // ends.
  ASSERT_NE(block.find('\x1C'), std::string::npos);

  const auto area = Split(urn + "\x1C" + block + "\x1C" + "urn:another");
  EXPECT_EQ(area.texts, (std::vector<std::string>{urn, "urn:another"}));
  ASSERT_TRUE(area.ggep.has_value());
  EXPECT_EQ(area.ggep->size, block.size());
  ASSERT_EQ(area.ggep->extensions.size(), 2u);
  EXPECT_EQ(area.ggep->extensions[1].data, "sep\x1Cinside");

  struct Case {
    const char* name;
    // Cases with a letter after the separator use Bytes or join strings, since a hex escape takes
    // in every hex digit that follows: "\x1Ca" would be one character.
    std::string bytes;
    std::vector<std::string> texts;
    bool ggep;
  } cases[] = {
      {"empty", "", {}, false},
      {"texts only, empty ones dropped",
       Bytes({0x1C, 'a', 0x1C, 0x1C, 'b', 0x1C}),
       {"a", "b"},
       false},
      {"block alone", block, {}, true},
      {"block first, text after", block + Bytes({0x1C, 't'}), {"t"}, true},
      {"block last after a text", "t\x1C" + block, {"t"}, true},
      {"two blocks keep the first", block + "\x1C" + WriteGgep({{"Y", "y"}}, true), {}, true},
      // A block that does not read is skipped up to the next separator.
      {"broken block", Bytes({0xC3, 0x90, 'j', 'u', 'n', 'k', 0x1C, 't'}), {"t"}, false},
      // Bytes after a block up to the separator belong to nothing.
      {"block followed by stray bytes", block + Bytes({'t', 0x1C, 'u'}), {"u"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Split(c.bytes);
    EXPECT_EQ(got.texts, c.texts);
    EXPECT_EQ(got.ggep.has_value(), c.ggep);
    if (got.ggep) {
      // Only the second block of "two blocks keep the first" has the ID "Y", so this check also
      // catches the later block replacing the earlier one.
      EXPECT_EQ(got.ggep->extensions[0].id, "H");
    }
  }
}

TEST(GgepTest, HashData) {
  std::array<uint8_t, 20> sha1{};
  // The values go from 0 to 19 * 13 = 247 without wrapping, so all differ, and the leading 0 puts
  // a NUL right after the type byte.
  for (size_t i = 0; i < sha1.size(); ++i) sha1[i] = static_cast<uint8_t>(i * 13);
  const std::string data = GgepSha1Data(sha1);
  ASSERT_EQ(data.size(), 21u);
  EXPECT_EQ(data[0], '\x01');
  // Compares an optional with a plain array, so a refused read fails here too.
  EXPECT_EQ(ReadGgepSha1(data), sha1);

  const std::string sha1Bytes = data.substr(1);
  // A type 2 value needs 1 + 20 + 24 = 45 bytes, and only its 20 SHA-1 bytes are returned; with 44
  // bytes it is refused whole, even though the SHA-1 is complete.
  struct Case {
    const char* name;
    std::string data;
    bool read;
  } cases[] = {
      {"bitprint", "\x02" + sha1Bytes + std::string(24, 't'), true},
      {"bitprint cut short", "\x02" + sha1Bytes + std::string(23, 't'), false},
      {"SHA-1 cut short", data.substr(0, 20), false},
      {"unknown type", "\x03" + sha1Bytes, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const auto got = ReadGgepSha1(c.data);
    EXPECT_EQ(got.has_value(), c.read) << c.name;
    if (got) {
      EXPECT_EQ(*got, sha1) << c.name;
    }
  }
}

}  // namespace
}  // namespace mirelune
