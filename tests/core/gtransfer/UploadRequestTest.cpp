// Reading upload requests: the file index or hash, the name, the URN and alternate-location
// headers, keep-alive, and what a Range header means for a file of a given size.
#include <gtest/gtest.h>

#include <string>

#include "core/gtransfer/UploadRequest.h"

namespace mirelune {
namespace {

using Verdict = UploadRange::Verdict;

TEST(UploadRequestTest, IndexNameAndHash) {
  struct Case {
    const char* text;
    bool byHash;
    const char* sha1;
    // -1 when the request carries no usable index; 0 is a real index.
    long index;
    const char* name;
  };
  // Names are unescaped and put in lower case, and only the slash after the index separates, so
  // "a/b" stays whole. The highest index is 4294967295; one more, a negative number or a word
  // gives -1, yet the name is still read. Requests by hash have no index or name, and their hash
  // is put in upper case.
  const Case cases[] = {
      {"GET /get/12/My File.mp3 HTTP/1.1\r\n\r\n", false, "", 12, "my file.mp3"},
      {"GET /get/12/My%20File.mp3 HTTP/1.1\r\n\r\n", false, "", 12, "my file.mp3"},
      {"GET /get/0/a/b HTTP/1.0\r\n\r\n", false, "", 0, "a/b"},
      {"GET /get/4294967295/x HTTP/1.1\r\n\r\n", false, "", 4294967295L, "x"},
      {"GET /get/4294967296/x HTTP/1.1\r\n\r\n", false, "", -1, "x"},
      {"GET /get/-5/x HTTP/1.1\r\n\r\n", false, "", -1, "x"},
      {"GET /get/99999999999999999999999/x HTTP/1.1\r\n\r\n", false, "", -1, "x"},
      {"GET /get/x/y HTTP/1.1\r\n\r\n", false, "", -1, "y"},
      {"GET /uri-res/N2R?urn:sha1:abcdefghijklmnopqrstuvwxyz234567 HTTP/1.1\r\n\r\n", true,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", -1, ""},
      // Without " http" after the hash nothing is taken.
      {"GET /uri-res/N2R?urn:sha1:ABC\r\n\r\n", true, "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UploadRequest r = ReadUploadRequest(c.text);
    EXPECT_EQ(r.byHash, c.byHash);
    EXPECT_EQ(r.sha1, c.sha1);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.name, c.name);
  }
}

TEST(UploadRequestTest, HeadersAreReadWithoutRegardToCase) {
  // The URN is put in upper case and loses its trailing spaces.
  const UploadRequest r = ReadUploadRequest(
      "GET /get/3/a.txt HTTP/1.1\r\nX-Gnutella-Content-URN: urn:sha1:abcd  \r\n"
      "Alt-Location: http://1.2.3.4:6346/get/1/a.txt 2020-01-02T03:04Z\r\n"
      "ALT-LOCATION: http://5.6.7.8:6346/get/2/a.txt\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_TRUE(r.hasUrn);
  EXPECT_EQ(r.urn, "ABCD");
  ASSERT_EQ(r.altLocations.size(), 2u);
  // Alternate locations come out in lower case, down to the "t" and "z" of the time stamp, so code
  // that reads the time must accept those.
  EXPECT_EQ(r.altLocations[0], "http://1.2.3.4:6346/get/1/a.txt 2020-01-02t03:04z");
  EXPECT_EQ(r.altLocations[1], "http://5.6.7.8:6346/get/2/a.txt");
  EXPECT_TRUE(r.keepAlive);
}

// HTTP/1.1 keeps the connection unless it says close; HTTP/1.0 only when it asks to.
TEST(UploadRequestTest, PersistenceFollowsTheVersionAndConnectionHeader) {
  struct Case {
    const char* request;
    bool keepAlive;
  };
  // Only the Connection header counts: in the last case "keep-alive" stands in the path and in
  // another header, and the HTTP/1.0 request still closes.
  for (const Case& c : {
           Case{"GET /get/3/a HTTP/1.1\r\n\r\n", true},
           Case{"GET /get/3/a HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
           Case{"GET /uri-res/N2R?urn:sha1:ABC HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", true},
           Case{"GET /get/3/a HTTP/1.0\r\n\r\n", false},
           Case{"GET /get/3/a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
           Case{"GET /get/3/keep-alive HTTP/1.0\r\nX-Note: keep-alive\r\n\r\n", false},
       }) {
    EXPECT_EQ(ReadUploadRequest(c.request).keepAlive, c.keepAlive) << c.request;
  }
}

TEST(UploadRequestTest, RangesOfAThousandByteFile) {
  struct Case {
    const char* range;  // the Range header's value; nullptr for none
    Verdict verdict;
    uint64_t position;
    // One past the last byte, so 100-199 gives 200 and the length is stop - position.
    uint64_t stop;
  };
  // A suffix counts from the end: -100 starts at 1000 - 100 = 900, and -5000 is cut to the whole
  // file. A range is unsatisfiable when it reads well but covers no byte, as with 1000- when the
  // last byte is 999. 18446744073709551615 still fits in 64 bits and is merely past the end, while
  // the 23-digit number does not fit and is unreadable.
  const Case cases[] = {
      {nullptr, Verdict::kWhole, 0, 0},
      {"100-199", Verdict::kPartial, 100, 200},
      {"100-", Verdict::kPartial, 100, 1000},
      {" 0 - 999", Verdict::kPartial, 0, 1000},
      {"0-0", Verdict::kPartial, 0, 1},
      {"900-5000", Verdict::kPartial, 900, 1000},  // cut at the end
      {"-100", Verdict::kPartial, 900, 1000},      // the last 100 bytes
      {"-5000", Verdict::kPartial, 0, 1000},
      {"0-9,20-29", Verdict::kPartial, 0, 10},  // the first range only
      {"1000-", Verdict::kUnsatisfiable, 0, 0},
      {"5000-6000", Verdict::kUnsatisfiable, 0, 0},
      {"-0", Verdict::kUnsatisfiable, 0, 0},
      {"199-100", Verdict::kUnreadable, 0, 0},
      {"abc", Verdict::kUnreadable, 0, 0},
      {"", Verdict::kUnreadable, 0, 0},
      {"100", Verdict::kUnreadable, 0, 0},
      {"10-x", Verdict::kUnreadable, 0, 0},
      {"99999999999999999999999-", Verdict::kUnreadable, 0, 0},
      {"18446744073709551615-", Verdict::kUnsatisfiable, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(none)");
    std::string text = "GET /get/1/a HTTP/1.1\r\nHost: x\r\n";
    // nullptr leaves the header out, while an empty string still sends "Range: bytes=". The first
    // means the whole file, the second is unreadable.
    if (c.range) text += std::string("Range: bytes=") + c.range + "\r\n";
    text += "\r\n";
    const UploadRange r = ResolveRange(ReadUploadRequest(text), 1000);
    EXPECT_EQ(r.verdict, c.verdict);
    // Position and stop are compared only for these two verdicts; the zeros in the other rows are
    // fillers. For kWhole the expected stop is 0, not 1000, so a caller has to take the end from
    // the file size.
    if (c.verdict == Verdict::kWhole || c.verdict == Verdict::kPartial) {
      EXPECT_EQ(r.position, c.position);
      EXPECT_EQ(r.stop, c.stop);
    }
  }
}

// Both ends of the range lie above 2^32, so a 32-bit step anywhere on the way would change them.
TEST(UploadRequestTest, PositionsPastFourGigabytes) {
  const uint64_t size = 6000000000ULL;
  const UploadRange r = ResolveRange(
      ReadUploadRequest("GET /get/1/a HTTP/1.1\r\nRange: bytes=5000000000-5999999999\r\n\r\n"),
      size);
  EXPECT_EQ(r.verdict, Verdict::kPartial);
  EXPECT_EQ(r.position, 5000000000ULL);
  EXPECT_EQ(r.stop, 6000000000ULL);
  // An empty file can be asked for whole, but a range on it cannot be met: even position 0 is
  // already at its end.
  EXPECT_EQ(ResolveRange(ReadUploadRequest("GET /get/1/a HTTP/1.1\r\n\r\n"), 0).verdict,
            Verdict::kWhole);
  EXPECT_EQ(ResolveRange(ReadUploadRequest("GET /get/1/a HTTP/1.1\r\nRange: bytes=0-\r\n\r\n"), 0)
                .verdict,
            Verdict::kUnsatisfiable);
}

}  // namespace
}  // namespace mirelune
