// Descriptor bytes: the fixed parts, framing by length across reads, and reading what the builders
// write (and what a peer might send instead).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/app/Version.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/DescriptorReader.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/gnutella/wire/Ggep.h"
#include "core/gnutella/wire/VendorName.h"

namespace mirelune {
namespace {

// Builds descriptors in memory and runs them through the framer and the payload readers, with no
// socket involved. A descriptor here is a 23-byte header (16 bytes of GUID, then function, TTL,
// hops and a 4-byte little-endian length) followed by its payload. The framer is given whole
// streams, while the readers get only the payload, so the tests skip or cut off 23 bytes before
// calling them. Made-up payloads test framing alone; content is checked on builder output or on
// bytes spelled out by hand. The helpers share no state, and differing seeds give otherwise equal
// descriptors different GUIDs.
Guid MakeGuid(uint8_t seed) {
  Guid g;
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(seed + i);
  return g;
}

// The length is written as given and not tied to what follows, so a caller can announce 65537
// bytes and send none, or append a payload of its own.
std::string Header(uint8_t function, uint32_t length, uint8_t seed = 1) {
  std::string d;
  PutDescriptorHeader(d, MakeGuid(seed), function, 7, 0, length);
  return d;
}

std::string Descriptor(uint8_t function, uint32_t length, uint8_t seed = 1) {
  return Header(function, length, seed) + std::string(length, 'p');
}

// Copies each descriptor into a string of its own, because the buffer behind the view in
// FrameInReads lasts for one read only.
struct Collector : DescriptorSink {
  std::vector<std::string> seen;
  void OnDescriptor(const DescriptorView& d) override { seen.emplace_back(d.Bytes()); }
};

// Feeds a stream to the framer in reads cut at the given points, carrying the kept tail the way
// a node connection does.
std::vector<std::string> FrameInReads(const std::string& stream, std::vector<size_t> cuts) {
  // The cuts must ascend and stay within the stream: cut - from is unsigned and would wrap, and a
  // start beyond the end makes substr throw.
  Collector sink;
  std::string carry;
  size_t from = 0;
  // The end of the stream is the last cut, so the final read delivers whatever the given cuts left
  // over.
  cuts.push_back(stream.size());
  for (size_t cut : cuts) {
    std::string buffer = carry + stream.substr(from, cut - from);
    from = cut;
    // The framer returns how many bytes at the end of the buffer it did not consume. They must go
    // in front of the next read, or the rest of a split descriptor would be taken for a new
    // header.
    size_t keep =
        FrameDescriptors(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), sink);
    carry = buffer.substr(buffer.size() - keep);
  }
  // A tail still in carry is dropped without notice; callers see it only as a descriptor missing
  // from the result.
  return sink.seen;
}

// Lengths on both sides of a limit pin the smallest payload of a function. A query needs 3 bytes,
// two of flags and the NUL of an empty text; a query hit needs 27, which is 11 fixed bytes plus
// the 16 of the servent ID.
TEST(DescriptorTest, KnownPartsOfPayloads) {
  struct Case {
    uint8_t function;
    uint32_t length;
    bool fits;
  } cases[] = {
      {kFunctionPing, 0, true},      {kFunctionPing, 30, true},  // a ping with a GGEP block
      {kFunctionPong, 13, false},    {kFunctionPong, 14, true},
      {kFunctionPong, 42, true},     {kFunctionBye, 1, false},
      {kFunctionBye, 2, true},       {kFunctionRouteTable, 2, false},
      {kFunctionRouteTable, 3, true}, {kFunctionVendor, 7, false},
      {kFunctionStandardVendor, 8, true}, {kFunctionPush, 25, false},
      {kFunctionPush, 26, true},     {kFunctionQuery, 2, false},
      {kFunctionQuery, 3, true},     {kFunctionQuery, 400, true},
      {kFunctionQueryHit, 26, false}, {kFunctionQueryHit, 27, true},
      {0x77, 0, true},  // unknown functions are skipped by their length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KnownPartFits(c.function, c.length), c.fits)
        << "function " << int(c.function) << " length " << c.length;
  }
}

TEST(DescriptorTest, EveryCutOfAMixedStreamYieldsTheSameDescriptors) {
  // The seeds 1 to 14 keep the two empty pings apart, so a lost, repeated or reordered one fails
  // the comparison. With 14 headers and 721 payload bytes the stream is 1043 bytes long.
  const std::vector<std::string> sent = {
      Descriptor(kFunctionPing, 0, 1),    Descriptor(kFunctionQuery, 40, 2),
      Descriptor(kFunctionPong, 14, 3),   Descriptor(kFunctionQueryHit, 300, 4),
      Descriptor(kFunctionPush, 26, 5),   Descriptor(kFunctionRouteTable, 6, 6),
      Descriptor(kFunctionQuery, 230, 7), Descriptor(kFunctionPing, 0, 8),
      Descriptor(kFunctionPong, 42, 9),   Descriptor(kFunctionBye, 12, 10),
      Descriptor(kFunctionVendor, 30, 11), Descriptor(kFunctionStandardVendor, 9, 12),
      Descriptor(kFunctionPing, 7, 13),   Descriptor(0x77, 5, 14),
  };
  std::string stream;
  for (const std::string& d : sent) stream += d;
  // One cut anywhere, and two cuts close together: an unfinished descriptor of any kind waits
  // for the rest instead of being thrown away.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    // ASSERT stops at the first bad cut; otherwise one framing error could be reported for
    // hundreds of cuts.
    ASSERT_EQ(FrameInReads(stream, {cut}), sent) << "cut at " << cut;
  }
  // The middle read of 7 bytes is shorter than a header, so one header can be spread over three
  // reads. With cut 1 the reads bring 1, 7 and 1035 bytes, and 8 bytes have to be carried into the
  // last.
  for (size_t cut = 1; cut + 7 < stream.size(); cut += 13) {
    ASSERT_EQ(FrameInReads(stream, {cut, cut + 7}), sent) << "cuts at " << cut;
  }
}

TEST(DescriptorTest, FramingFollowsThePayloadLength) {
  const std::string query = Descriptor(kFunctionQuery, 20);
  const std::string hit = Descriptor(kFunctionQueryHit, 40);
  // A pong with a GGEP block whose bytes, 11 into the payload, look like a ping header: the
  // framer takes the pong whole and never sees a ping there.
  std::string pong = Header(kFunctionPong, 42, 3) + std::string(11, 'g');
  pong += Header(kFunctionPing, 0, 9);
  // Fills the payload up to the announced 42 bytes: 11 before the false header, 23 for it and 8
  // after.
  pong += std::string(42 - 11 - 23, 'g');
  // In the oversized case the first query is handed over and framing stops at the bad header. The
  // 66 bytes kept are that header (23) and the whole query behind it (23 + 20), which is not
  // handed over although it is complete.
  struct Case {
    const char* what;
    std::string bytes;
    size_t handed;
    size_t kept;
    bool tooLarge;
  } cases[] = {
      {"fewer than a header", std::string(10, 'x'), 0, 10, false},
      {"10 bytes into a query hit", hit.substr(0, 10), 0, 10, false},
      {"10 bytes into a query", query.substr(0, 10), 0, 10, false},
      {"a query and 30 bytes of a hit", query + hit.substr(0, 30), 1, 30, false},
      {"a GGEP pong then a query", pong + query, 2, 0, false},
      {"a header over 64 KiB", query + Header(kFunctionQuery, 65537) + query, 1, 23 + 23 + 20,
       true},
      {"64 KiB exactly", Descriptor(kFunctionQueryHit, 65536), 1, 0, false},
  };
  for (const Case& c : cases) {
    Collector sink;
    // Set to false here, so the cases do not show whether the framer itself clears the flag when
    // nothing is too large.
    bool tooLarge = false;
    const size_t kept = FrameDescriptors(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                         c.bytes.size(), sink, &tooLarge);
    EXPECT_EQ(sink.seen.size(), c.handed) << c.what;
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(tooLarge, c.tooLarge) << c.what;
  }
}

TEST(DescriptorTest, QueryTextAndExtensions) {
  // The bytes passed in are a temporary that is gone after the calling statement, so the result
  // has to own what is checked later. The s suffix on the literals matters too: without it a
  // string would end at its first NUL.
  auto payload = [](const std::string& bytes) {
    return ReadQuery(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  using namespace std::string_literals;
  // Payload 5 bytes, text of 4 letters: the text does not end inside the payload.
  EXPECT_FALSE(payload("\0\0abc"s).has_value());
  EXPECT_FALSE(payload("\0\0"s).has_value());

  auto plain = payload("\0\0blue train\0"s);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "blue train");
  EXPECT_TRUE(plain->extensions.empty());

  // The second NUL closes an empty extension block, which must give no extensions rather than one
  // empty string.
  auto empty = payload("\0\0x\0\0"s);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->extensions.empty());

  // 0x1C separates extensions and the NUL ends the block, so the bytes after that NUL are ignored.
  auto urns = payload("\0\0x\0urn:sha1:ABC\x1Curn:\0trailing"s);
  ASSERT_TRUE(urns);
  EXPECT_EQ(urns->extensions, (std::vector<std::string>{"urn:sha1:ABC", "urn:"}));

  // An extension block without its NUL ends with the payload.
  auto open = payload("\0\0x\0urn:"s);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->extensions, (std::vector<std::string>{"urn:"}));
}

TEST(DescriptorTest, BuiltQueryHasTtlFromHopsAndSeparatedExtensions) {
  const std::string d = BuildQuery(MakeGuid(9), 2, "song", {"urn:a", "urn:b"});
  using namespace std::string_literals;
  // Function, TTL and hops follow the 16-byte GUID. With 2 hops the TTL is 5, so the two add up to
  // 7.
  EXPECT_EQ(d.substr(16, 3), "\x80\x05\x02"s);
  EXPECT_EQ(d.substr(23), "\0\0song\0urn:a\x1Curn:b\0"s);
  // The length counts the payload only: 2 flag bytes, "song" and its NUL, two extensions of 5
  // bytes with a separator between them, and the closing NUL make 19.
  EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(d.data()) + 19), d.size() - 23);
  // Without extensions the payload ends at the NUL of the text; no empty block is added.
  EXPECT_EQ(BuildQuery(MakeGuid(9), 0, "a").substr(23), "\0\0a\0"s);
}

TEST(DescriptorTest, QueryHitRoundTripAndTrailer) {
  const std::string sha1 = "urn:sha1:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string set;
  AppendQueryHitResult(set, 7, 123456, "one.mp3", sha1);
  AppendQueryHitResult(set, 8, 99, "two.ogg", "");
  QueryHitOrigin origin;
  origin.port = 6346;
  origin.address = 0x0100007F;
  origin.speed = 320;
  origin.firewalled = true;
  origin.haveUploaded = true;
  origin.serventId = MakeGuid(40);
  // The result count is passed separately from the result bytes, so it must match the number of
  // AppendQueryHitResult calls above.
  const std::string d = BuildQueryHit(MakeGuid(3), 5, origin, set, 2);

  // The 36 bytes are 11 fixed ones before the results, a 9-byte trailer and the 16-byte servent
  // ID, which comes last.
  ASSERT_EQ(d.size(), 23 + set.size() + 36);
  const std::string trailer = d.substr(23 + 11 + set.size(), 9);
  using namespace std::string_literals;
  EXPECT_EQ(trailer, "MRWB\x02\x1F\x09\0\0"s);  // private bytes zero

  auto hit = ReadQueryHit(reinterpret_cast<const uint8_t*>(d.data()) + 23, d.size() - 23);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->count, 2);
  EXPECT_EQ(hit->port, 6346);
  EXPECT_EQ(hit->address, 0x0100007Fu);
  EXPECT_EQ(hit->speed, 320u);
  ASSERT_EQ(hit->results.size(), 2u);
  EXPECT_EQ(hit->results[0].name, "one.mp3");
  EXPECT_EQ(hit->results[0].size, 123456u);
  // The reader strips the "urn:sha1:" prefix and keeps the 32 characters of the hash.
  EXPECT_EQ(hit->results[0].sha1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  EXPECT_EQ(hit->results[1].fileIndex, 8u);
  EXPECT_EQ(hit->vendor, "MRWB");
  EXPECT_TRUE(hit->firewalled);
  EXPECT_TRUE(hit->stable);
  EXPECT_FALSE(hit->busy);
  EXPECT_FALSE(hit->measuredSpeed);
  EXPECT_EQ(hit->serventId, MakeGuid(40));
}

TEST(DescriptorTest, TodaysQueriesHitsPongsAndByes) {
  using namespace std::string_literals;
  std::array<uint8_t, 20> sha1{};
  // The largest value is 19 * 13 = 247, so nothing wraps. The first byte is 0, which puts a NUL
  // into the hash, but no byte equals 0x1C; that one has to be planted below.
  for (size_t i = 0; i < sha1.size(); ++i) sha1[i] = static_cast<uint8_t>(i * 13);
  // A query as today's servents send it: flags 0xB900, a GGEP block with "PR" and an "H" whose
  // data holds the separator byte 0x1C and, COBS-encoded, no NUL.
  std::array<uint8_t, 20> withSeparator = sha1;
  withSeparator[5] = 0x1C;
  const std::string ggep = WriteGgep({{"PR", ""}, {"H", GgepSha1Data(withSeparator)}}, true);
  const std::string d = BuildQuery(MakeGuid(4), 0, "moonlight", {"urn:", ggep, "urn:sha1:X"}, 0xB900);
  // The flags go out high byte first, unlike the little-endian length in the header.
  EXPECT_EQ(d.substr(23, 2), "\xB9\x00"s);
  const auto q = ReadQuery(reinterpret_cast<const uint8_t*>(d.data()) + 23, d.size() - 23);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->flags, 0xB900);
  EXPECT_EQ(q->text, "moonlight");
  // The block stood between these two. Splitting at every 0x1C would have cut it in the middle and
  // left its pieces in this list.
  EXPECT_EQ(q->extensions, (std::vector<std::string>{"urn:", "urn:sha1:X"}));
  ASSERT_TRUE(q->ggep);
  EXPECT_NE(q->ggep->Find("PR"), nullptr);
  EXPECT_TRUE(q->WantsGgepHashes());
  // 20 bytes are 160 bits, which at 5 bits per Base32 character give 32 characters.
  EXPECT_EQ(q->GgepSha1().size(), 32u);
  EXPECT_EQ(OwnQueryFlags(false), 0x8800);
  EXPECT_EQ(OwnQueryFlags(true), 0xC800);
  const std::string old = BuildQuery(MakeGuid(4), 0, "x");
  EXPECT_FALSE(ReadQuery(reinterpret_cast<const uint8_t*>(old.data()) + 23, old.size() - 23)
                   ->WantsGgepHashes());

  // A hit result whose hash is only in a GGEP "H" still gives its SHA1 text.
  std::string set;
  AppendQueryHitResult(set, 1, 10, "a.mp3",
                       WriteGgep({{"H", GgepSha1Data(sha1)}}, true) + "\x1C" + "urn:");
  const std::string hit = BuildQueryHit(MakeGuid(5), 3, QueryHitOrigin{}, set, 1);
  const auto h = ReadQueryHit(reinterpret_cast<const uint8_t*>(hit.data()) + 23, hit.size() - 23);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->results.size(), 1u);
  EXPECT_EQ(h->results[0].sha1.size(), 32u);
  EXPECT_EQ(h->results[0].extensions, (std::vector<std::string>{"urn:"}));
  EXPECT_EQ(h->vendor, "MRWB");

  // A pong with a GGEP block: the fixed part reads, "UP" marks an ultrapeer.
  std::string pong = BuildPong(MakeGuid(6), 1, 6346, 0x0100007F, 5, 24).substr(23);
  pong += WriteGgep({{"DU", "\x10"s}, {"UP", "\x01\x05\x05"s}}, false);
  const auto p = ReadPong(reinterpret_cast<const uint8_t*>(pong.data()), pong.size());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 6346);
  // The kilobytes value of 24 is not an ultrapeer mark by itself, so this can come only from the
  // "UP" entry.
  EXPECT_TRUE(p->ultrapeerSlots);

  const std::string bye = BuildBye(MakeGuid(7), 502, "Shutting\ndown");
  EXPECT_EQ(bye.substr(16, 3), "\x02\x01\x00"s);
  const auto b = ReadBye(reinterpret_cast<const uint8_t*>(bye.data()) + 23, bye.size() - 23);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->code, 502);
  // The newline is removed, not replaced by a space. The round trip does not tell whether the
  // builder or the reader drops it.
  EXPECT_EQ(b->text, "Shuttingdown");  // control bytes never reach a trace line
}

TEST(DescriptorTest, QueryHitReaderStaysInsideAHitThatLies) {
  // Claims 200 results but holds one whose name never ends: nothing is read past the servent id.
  std::string payload;
  payload.push_back(static_cast<char>(200));
  // Port, address and speed take 2 + 4 + 4 bytes, which with the count make the 11 fixed bytes.
  // The next 8 are the index and size of the only result.
  payload.append(10, '\0');
  PutLe32(payload, 1);
  PutLe32(payload, 2);
  payload.append(40, 'n');
  payload.append(16, 'S');
  auto hit = ReadQueryHit(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  ASSERT_TRUE(hit);
  // An unfinished result is left out, but the hit itself is still returned, with the servent ID
  // taken from the last 16 bytes.
  EXPECT_TRUE(hit->results.empty());
  EXPECT_EQ(hit->serventId[0], 'S');
  // 26 bytes is one short of the smallest hit, so the call fails as a whole.
  EXPECT_FALSE(ReadQueryHit(reinterpret_cast<const uint8_t*>(payload.data()), 26));

  // Open-data size 1: only the firewalled bit.
  std::string one(11, '\0');
  // The count is zero, so the vendor code directly follows the 11 fixed bytes.
  one += "LIME";
  one += std::string("\x01\x01", 2);
  one.append(16, 'S');
  auto lime = ReadQueryHit(reinterpret_cast<const uint8_t*>(one.data()), one.size());
  ASSERT_TRUE(lime);
  EXPECT_EQ(lime->vendor, "LIME");
  EXPECT_TRUE(lime->firewalled);
}

TEST(DescriptorTest, PongPushAndUltrapeerMark) {
  const std::string pong = BuildPong(MakeGuid(1), 3, 6346, 0x0200007F, 12, 16);
  using namespace std::string_literals;
  EXPECT_EQ(pong.substr(16, 3), "\x01\x03\x00"s);
  auto p = ReadPong(reinterpret_cast<const uint8_t*>(pong.data()) + 23, 14);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 6346);
  EXPECT_EQ(p->address, 0x0200007Fu);
  // The address starts 2 bytes into the payload, after the port. 0x0200007F keeps the first octet
  // in its lowest byte, which makes it 127.0.0.2.
  EXPECT_EQ(pong.substr(25, 4), "\x7F\0\0\x02"s);  // network order on the wire
  EXPECT_EQ(p->files, 12u);
  EXPECT_TRUE(IsUltrapeerKilobytes(p->kilobytes));
  for (uint32_t kb : {4u, 24u, 0u, 7u, 12u}) EXPECT_FALSE(IsUltrapeerKilobytes(kb)) << kb;
  // The values accepted here are powers of two from 8 up to the highest bit of 32; 4 is too small,
  // and 0, 7, 12 and 24 are not powers of two.
  for (uint32_t kb : {8u, 16u, 1024u, 0x80000000u}) EXPECT_TRUE(IsUltrapeerKilobytes(kb)) << kb;

  const std::string push = BuildPush(MakeGuid(2), 4, MakeGuid(50), 77, 0x0300007F, 1234);
  // The payload is the servent ID (16), the file index (4), the address (4) and the port (2).
  ASSERT_EQ(push.size(), 23u + 26u);
  auto q = ReadPush(reinterpret_cast<const uint8_t*>(push.data()) + 23, 26);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->serventId, MakeGuid(50));
  EXPECT_EQ(q->fileIndex, 77u);
  EXPECT_EQ(q->port, 1234);
}

TEST(DescriptorTest, RouteTableMessages) {
  using namespace std::string_literals;
  const std::string reset = BuildRouteReset(MakeGuid(1));
  // The 6 payload bytes are a zero for the message kind, a little-endian table size of 65536 and
  // the value 2.
  EXPECT_EQ(reset.substr(16), "\x30\x01\x00\x06\0\0\0\0\0\0\x01\0\x02"s);
  const std::string patch = BuildRoutePatch(MakeGuid(1), 1, 3, "zz");
  // Five bytes precede the data, so the length is 5 + 2 = 7. The arguments 1 and 3 are the second
  // and third of them. In the literal, z is no hex digit and so ends the \x08 escape; data
  // starting with a to f would be read into it.
  EXPECT_EQ(patch.substr(16), "\x30\x01\x00\x07\0\0\0\x01\x01\x03\x01\x08zz"s);
}

TEST(DescriptorTest, VendorNames) {
  // Lookup ignores case, and a code that is not known, the empty one included, gives "Unknown"
  // instead of failing.
  EXPECT_EQ(VendorName("lime"), "LimeWire");
  EXPECT_EQ(VendorName("MRWB"), "Mirelune");
  EXPECT_EQ(VendorName("GtKg"), "Gtk-Gnutella");
  EXPECT_EQ(VendorName("XXXX"), "Unknown");
  EXPECT_EQ(VendorName(""), "Unknown");
}

TEST(DescriptorTest, NewGuidsAreFreshAndNeverZero) {
  Guid a, b;
  // NewGuid can report failure, so the test stops here rather than compare GUIDs that may never
  // have been filled.
  ASSERT_TRUE(NewGuid(&a));
  ASSERT_TRUE(NewGuid(&b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsZeroGuid(a));
  EXPECT_TRUE(IsZeroGuid(Guid{}));
}

}  // namespace
}  // namespace mirelune
