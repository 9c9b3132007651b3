// The compressed direction of a node link: every batch decodes as soon as it arrives, inflating
// never writes more than the room it was given (however far a small input expands), and a
// corrupt or ended stream is reported.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/gnutella/link/StreamCompression.h"

namespace mirelune {
namespace {

void Feed(StreamInflater& inflater, const std::string& bytes) {
  inflater.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Inflates all that can be inflated now, `capacity` bytes at a time; -1 ends the loop and is
// returned in *last.
std::string Drain(StreamInflater& inflater, size_t capacity, long* last = nullptr) {
  std::string out;
  std::vector<uint8_t> buffer(capacity);
  for (;;) {
    const long n = inflater.Inflate(buffer.data(), capacity);
    EXPECT_LE(n, static_cast<long>(capacity));
    if (last != nullptr) *last = n;
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  return out;
}

std::string Message(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * i) % 23);
  return s;
}

TEST(StreamCompressionTest, EveryBatchDecodesWhenItArrives) {
  StreamDeflater deflater;
  StreamInflater inflater;
  const std::vector<std::string> batches = {Message(23, 'a'), Message(1, 'b'), "",
                                            Message(70000, 'c'), Message(500, 'a')};
  uint64_t plain = 0;
  uint64_t compressed = 0;
  for (const std::string& batch : batches) {
    SCOPED_TRACE(batch.size());
    std::string wire = "kept";
    ASSERT_TRUE(deflater.Compress(batch, &wire));
    ASSERT_EQ(wire.substr(0, 4), "kept");  // appended to what was there
    wire.erase(0, 4);
    plain += batch.size();
    compressed += wire.size();
    EXPECT_EQ(deflater.PlainBytes(), plain);
    EXPECT_EQ(deflater.CompressedBytes(), compressed);

    Feed(inflater, wire);
    long last = 0;
    EXPECT_EQ(Drain(inflater, 4096, &last), batch);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(inflater.Pending(), 0u);
    EXPECT_EQ(inflater.PlainBytes(), plain);
    EXPECT_EQ(inflater.CompressedBytes(), compressed);
  }
}

TEST(StreamCompressionTest, SmallRoomAndSplitInputGiveTheBytesInOrder) {
  StreamDeflater deflater;
  std::string wire;
  const std::string first = Message(5000, 'x');
  const std::string second = Message(3000, 'y');
  ASSERT_TRUE(deflater.Compress(first, &wire));
  ASSERT_TRUE(deflater.Compress(second, &wire));

  for (const size_t capacity : {1, 7, 64}) {
    for (const size_t piece : {1, 5, 100000}) {
      SCOPED_TRACE(std::to_string(capacity) + " " + std::to_string(piece));
      StreamInflater inflater;
      std::string out;
      for (size_t at = 0; at < wire.size(); at += piece) {
        Feed(inflater, wire.substr(at, piece));
        out += Drain(inflater, capacity);
      }
      EXPECT_EQ(out, first + second);
      EXPECT_EQ(inflater.Pending(), 0u);
    }
  }
}

TEST(StreamCompressionTest, CorruptOrEndedStreamsAreReported) {
  std::string good;
  StreamDeflater deflater;
  ASSERT_TRUE(deflater.Compress("hello", &good));

  // A whole stream, ended the way a file is and not a link.
  const std::string whole = "ended stream";
  uLongf length = compressBound(static_cast<uLong>(whole.size()));
  std::string ended(length, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(ended.data()), &length,
                     reinterpret_cast<const Bytef*>(whole.data()), whole.size()),
            Z_OK);
  ended.resize(length);

  struct Case {
    const char* name;
    std::string bytes;
    std::string before;  // what is handed out before -1
  } cases[] = {
      {"no zlib header", "plain text, not compressed", ""},
      {"header of another method", "\x79\x9C" + good.substr(2), ""},
      {"a reserved block type", std::string("\x78\x9C\x07", 3), ""},
      {"good, then a reserved block type", good + "\x07", "hello"},
      {"the stream ends", ended, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamInflater inflater;
    Feed(inflater, c.bytes);
    long last = 0;
    EXPECT_EQ(Drain(inflater, 4096, &last), c.before);
    EXPECT_EQ(last, -1);
    uint8_t byte = 0;
    EXPECT_EQ(inflater.Inflate(&byte, 1), -1);  // and stays so
    Feed(inflater, good);
    EXPECT_EQ(inflater.Inflate(&byte, 1), -1);
  }
}

TEST(StreamCompressionTest, HugeExpansionComesOutInBoundedSteps) {
  // 100 MB of zeros sent in batches of 1 MB: about 100 KB on the wire (deflate expands at most
  // about a thousand times, so 1 KB of it stands for a megabyte).
  constexpr size_t kBatch = 1 << 20;
  constexpr size_t kBatches = 100;
  StreamDeflater deflater;
  std::string wire;
  const std::string zeros(kBatch, '\0');
  for (size_t i = 0; i < kBatches; ++i) ASSERT_TRUE(deflater.Compress(zeros, &wire));
  ASSERT_LT(wire.size(), kBatch / 4);

  StreamInflater inflater;
  Feed(inflater, wire.substr(0, 1024));
  constexpr size_t kCapacity = 64 * 1024;
  std::vector<uint8_t> buffer(kCapacity + 16, 0xEE);
  uint64_t total = 0;
  bool allZero = true;
  bool fedAll = false;
  for (;;) {
    const long n = inflater.Inflate(buffer.data(), kCapacity);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<long>(kCapacity));
    ASSERT_EQ(buffer[kCapacity], 0xEE);
    for (long i = 0; i < n; ++i) allZero = allZero && buffer[static_cast<size_t>(i)] == 0;
    total += static_cast<uint64_t>(n);
    if (n == 0) {
      if (fedAll) break;
      EXPECT_GT(total, 512u * 1024u);  // the first kilobyte alone gave over half a megabyte
      Feed(inflater, wire.substr(1024));
      fedAll = true;
    }
  }
  EXPECT_TRUE(allZero);
  EXPECT_EQ(total, kBatch * kBatches);
  EXPECT_EQ(inflater.PlainBytes(), kBatch * kBatches);
}

}  // namespace
}  // namespace mirelune
