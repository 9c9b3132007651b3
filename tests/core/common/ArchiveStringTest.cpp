// Archive numbers and length-prefixed strings: exact bytes at the length boundaries, and readers
// fed truncated or hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/common/ArchiveString.h"

namespace mirelune {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(Archive, NumbersAreLittleEndian) {
  ArchiveWriter w;
  w.WriteU32(0x01020304);
  w.WriteI32(-2);
  w.WriteU16(0xA1B2);
  w.WriteU8(0x7F);
  EXPECT_EQ(w.Bytes(), "\x04\x03\x02\x01\xFE\xFF\xFF\xFF\xB2\xA1\x7F"s);

  ArchiveReader r(w.Bytes());
  EXPECT_EQ(r.ReadU32(), 0x01020304u);
  EXPECT_EQ(r.ReadI32(), -2);
  EXPECT_EQ(r.ReadU16(), 0xA1B2);
  EXPECT_EQ(r.ReadU8(), 0x7F);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Failed());
}

TEST(Archive, StringLengthPrefixAtEachBoundary) {
  struct Case {
    size_t length;
    std::string prefix;
  };
  const Case cases[] = {
      {0, "\x00"s},
      {254, "\xFE"s},
      {255, "\xFF\xFF\x00"s},
      {0xFFFD, "\xFF\xFD\xFF"s},
      {0xFFFE, "\xFF\xFF\xFF\xFE\xFF\x00\x00"s},
      {0x10000, "\xFF\xFF\xFF\x00\x00\x01\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    if (!text.empty()) text.back() = 'y';
    ArchiveWriter w;
    w.WriteString(text);
    w.WriteU8(0x5A);  // a following field must start right after the bytes
    ASSERT_EQ(w.Bytes().size(), c.prefix.size() + c.length + 1);
    EXPECT_EQ(w.Bytes().substr(0, c.prefix.size()), c.prefix);

    ArchiveReader r(w.Bytes());
    EXPECT_EQ(r.ReadString(), text);
    EXPECT_EQ(r.ReadU8(), 0x5A);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(Archive, SavedListShape) {
  // Version text, count, entries: the shape of the search history file.
  ArchiveWriter w;
  w.WriteString("1.25");
  w.WriteU32(2);
  w.WriteString("first keyword");
  w.WriteString("");
  EXPECT_EQ(w.Bytes(),
            "\x04"
            "1.25"
            "\x02\x00\x00\x00"
            "\x0D"
            "first keyword"
            "\x00"s);

  ArchiveReader r(w.Bytes());
  EXPECT_EQ(r.ReadString(), "1.25");
  EXPECT_EQ(r.ReadU32(), 2u);
  EXPECT_EQ(r.ReadString(), "first keyword");
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_TRUE(r.AtEnd());
}

TEST(Archive, ReaderAcceptsLongFormForShortStrings) {
  ArchiveReader r(
      "\xFF\x03\x00"
      "abc"
      "\xFF\xFF\xFF\x01\x00\x00\x00"
      "d"sv);
  EXPECT_EQ(r.ReadString(), "abc");
  EXPECT_EQ(r.ReadString(), "d");
  EXPECT_TRUE(r.AtEnd());
}

TEST(Archive, BadInputFailsAndStaysFailed) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""s},
      {"length past end",
       "\x05"
       "abc"s},
      {"16-bit length cut", "\xFF\x01"s},
      {"16-bit length past end",
       "\xFF\x00\x01"
       "abc"s},
      // Old writers marked UTF-16 text this way; enough bytes follow to be misread as 0xFFFE.
      {"wide-string marker",
       "\xFF\xFE\xFF\x02"
       "a\0b\0"s +
           std::string(0xFFFE, 'x')},
      {"32-bit length cut", "\xFF\xFF\xFF\x01\x00"s},
      {"32-bit length past end",
       "\xFF\xFF\xFF\x04\x00\x00\x00"
       "abc"s},
      {"huge 32-bit length",
       "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
       "abc"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader r(c.bytes);
    EXPECT_FALSE(r.ReadString());
    EXPECT_TRUE(r.Failed());
    // Whatever follows, the reader keeps failing instead of resynchronising on garbage.
    EXPECT_FALSE(r.ReadU8());
    EXPECT_FALSE(r.ReadString());
  }

  ArchiveReader shortNumber("\x01\x02\x03"sv);
  EXPECT_FALSE(shortNumber.ReadU32());
  EXPECT_FALSE(shortNumber.ReadU8());  // the three bytes are there, but the reader has failed
  EXPECT_EQ(shortNumber.Remaining(), 3u);
}

TEST(Archive, RandomGarbageNeverOverreads) {
  // Run under the sanitizer build this also proves no read leaves the buffer.
  std::mt19937 gen(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(gen() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() % 3 == 0 ? 0xFF : gen());
    ArchiveReader r(bytes);
    for (size_t before = r.Remaining(); r.ReadString(); before = r.Remaining()) {
      ASSERT_LT(r.Remaining(), before);
    }
    EXPECT_TRUE(r.Failed());
  }
}

}  // namespace
}  // namespace mirelune
