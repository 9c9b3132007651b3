// The request a download connection sends and how it reads and judges the answer.
#include <gtest/gtest.h>

#include <string>

#include "core/app/Version.h"
#include "core/gtransfer/DownloadHttp.h"
#include "core/gtransfer/GnutellaDownloads.h"

namespace mirelune {
namespace {

TEST(DownloadHttpTest, RangeRequestIsByteExact) {
  RangeRequest r;
  r.fileIndex = 12;
  // The space and the control byte are both escaped, as %20 and %01, so neither can split the
  // request line.
  r.name = "moon walk\x01.mp3";
  r.host = "127.0.0.3";
  r.port = 6346;
  r.start = 4096;
  // The end is exclusive here and inclusive on the wire: 4096 to 8192 goes out as bytes=4096-8191,
  // which is 4096 bytes.
  r.end = 8192;
  EXPECT_EQ(BuildRangeRequest(r),
            "GET /get/12/moon%20walk%01.mp3 HTTP/1.1\r\n"
            "Host: 127.0.0.3:6346\r\n"
            "User-Agent: " MIRELUNE_PRODUCT_TOKEN
            "\r\n"
            "Connection: Keep-Alive\r\n"
            "Range: bytes=4096-8191\r\n"
            "X-Queue: 0.1\r\n"
            "\r\n");
  // A queue id from an earlier busy answer is sent back unchanged in X-Queued, right after
  // X-Queue.
  r.queueId = "ID=7f";
  EXPECT_NE(BuildRangeRequest(r).find("X-Queue: 0.1\r\nX-Queued: ID=7f\r\n\r\n"),
            std::string::npos);
  r.sha1 = "ABC";
  r.altLocations = {"1", "2", "3", "4", "5", "6"};
  const std::string withHash = BuildRangeRequest(r);
  EXPECT_NE(withHash.find("\r\nX-Gnutella-Content-URN: urn:sha1:ABC\r\nAlt-Location: 1\r\n"),
            std::string::npos);
  // The blank line straight after the fifth location proves that the sixth was left out, not just
  // moved.
  EXPECT_NE(withHash.find("Alt-Location: 5\r\n\r\n"), std::string::npos);  // five at most
}

TEST(DownloadHttpTest, ResponseHeadsOfEveryForm) {
  // Header names match in either case, and repeated Alt-Location lines add up in the order they
  // arrive. The URN loses the space after "sha1:" and is put in upper case.
  const auto head = ParseResponseHead(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4096-8191/10000\r\n"
      "X-Gnutella-Content-URN: urn:sha1: abcdef\r\nAlt-Location: 1.2.3.4:5\r\n"
      "alt-location: 6.7.8.9:10\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_TRUE(head->hasContentRange);
  EXPECT_EQ(head->rangeStart, 4096);
  // rangeEnd keeps the inclusive value of the header, unlike RangeRequest::end, so the two differ
  // by one for the same range.
  EXPECT_EQ(head->rangeEnd, 8191);
  EXPECT_EQ(head->total, 10000);
  EXPECT_EQ(head->urnSha1, "ABCDEF");
  EXPECT_EQ(head->altLocations, (std::vector<std::string>{"1.2.3.4:5", "6.7.8.9:10"}));

  // Two loose forms are accepted: a status line without a version number, and "bytes=" where the
  // standard header has "bytes ".
  const auto old = ParseResponseHead("HTTP 200 OK\r\nContent-Range: bytes=0-99/100\r\n\r\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 200);
  EXPECT_EQ(old->total, 100);
  const auto plain = ParseResponseHead("HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hasContentRange);
  // Without a Content-Range the total comes from Content-Length. The value needs more than 32
  // bits.
  EXPECT_EQ(plain->total, 5000000000);
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 503 Busy\r\n\r\n")->status, 503);

  // One bad field refuses the whole head instead of being skipped: a foreign protocol, a status
  // that is no number, a negative range start, a total too large for int64_t, a negative length.
  for (const char* bad : {"ICY 200 OK\r\n\r\n", "HTTP/1.1 abc\r\n\r\n",
                          "HTTP/1.1 206 x\r\nContent-Range: bytes -5-9/10\r\n\r\n",
                          "HTTP/1.1 206 x\r\nContent-Range: bytes 0-9/99999999999999999999\r\n\r\n",
                          "HTTP/1.1 200 x\r\nContent-Length: -1\r\n\r\n"}) {
    EXPECT_FALSE(ParseResponseHead(bad)) << bad;
  }
}

TEST(DownloadHttpTest, PersistenceAndBodyLength) {
  struct Case {
    const char* head;
    bool keepAlive;
    // -1 means that the head does not tell the length.
    int64_t bodyLength;
  };
  // Without a Connection header, HTTP/1.1 persists while HTTP/1.0 and the form without a version
  // do not; the header overrides either default. The body length can come from the range alone:
  // 0-524287 gives 524287 - 0 + 1 = 524288.
  for (const Case& c : {
           Case{"HTTP/1.1 206 x\r\nContent-Range: bytes 0-524287/4194304\r\n\r\n", true, 524288},
           Case{"HTTP/1.1 206 x\r\nConnection: close\r\nContent-Range: bytes 10-19/99\r\n"
                "Content-Length: 10\r\n\r\n",
                false, 10},
           Case{"HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n", false, 7},
           Case{"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 7\r\n\r\n", true, 7},
           Case{"HTTP/1.1 200 OK\r\n\r\n", true, -1},
           Case{"HTTP 200 OK\r\n\r\n", false, -1},
       }) {
    const auto head = ParseResponseHead(c.head);
    ASSERT_TRUE(head) << c.head;
    EXPECT_EQ(head->keepAlive, c.keepAlive) << c.head;
    EXPECT_EQ(head->bodyLength, c.bodyLength) << c.head;
  }
}

TEST(DownloadHttpTest, BusyAnswersSayWhenToComeBack) {
  struct Case {
    const char* headers;
    // Seconds to wait, or -1 when the answer names no usable time.
    int64_t wait;
    int64_t position;
    const char* id;
  };
  // pollMin serves as the wait when it stands alone, but a Retry-After of 60 beats a pollMin of
  // 45. Waits are held between 1 and 3600 seconds, so 0 becomes 1 and 999999 becomes 3600. The
  // date form of Retry-After is not read, and broken X-Queue fields are passed over without
  // refusing the head.
  for (const Case& c : {
           Case{"Retry-After: 30\r\n", 30, -1, ""},
           Case{"X-Queue: position=3,length=9,limit=4,pollMin=45,pollMax=120\r\n"
                "X-Queued: ID=abc123\r\n",
                45, 3, "ID=abc123"},
           Case{"X-Queue: position=1, pollMin=45\r\nRetry-After: 60\r\n", 60, 1, ""},
           Case{"Retry-After: 0\r\n", 1, -1, ""},
           Case{"Retry-After: 999999\r\n", 3600, -1, ""},
           Case{"Retry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n", -1, -1, ""},
           Case{"X-Queue: garbage,,=,position=x,pollMin=\r\n", -1, -1, ""},
           Case{"", -1, -1, ""},
       }) {
    const auto head = ParseResponseHead(std::string("HTTP/1.1 503 Busy\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(head) << c.headers;
    EXPECT_EQ(BusyWait(*head), c.wait) << c.headers;
    EXPECT_EQ(head->queuePosition, c.position) << c.headers;
    EXPECT_EQ(head->queueId, c.id) << c.headers;
  }
  // An id that could not be sent back as a header line is dropped.
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 503 x\r\nX-Queued: a\x01b\r\n\r\n")->queueId, "");
  // Length alone also rules an id out: 200 plain letters are dropped, while the nine characters of
  // "ID=abc123" above are kept.
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 503 x\r\nX-Queued: " + std::string(200, 'a') + "\r\n\r\n")
                ->queueId,
            "");
}

TEST(DownloadHttpTest, RequestSizeGrowsWithTheRateWithinBounds) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  EXPECT_EQ(RequestEnd(0, 100 * kMiB, 0), kMiB);                   // unknown rate: the least
  // The result is an end position, not a size: 256 KiB/s times 8 s is 2 MiB, added to the start at
  // 5.
  EXPECT_EQ(RequestEnd(5, 100 * kMiB, 256 * 1024), 5 + 2 * kMiB);  // eight seconds' worth
  EXPECT_EQ(RequestEnd(0, 100 * kMiB, 1e9), 4 * kMiB);             // at most
  // Stopping at 1 MiB would leave 100 bytes for a request of their own, so the end is stretched to
  // take them in.
  EXPECT_EQ(RequestEnd(0, kMiB + 100, 0), kMiB + 100);             // no sliver left behind
  EXPECT_EQ(RequestEnd(0, 3000, 0), 3000);                         // never past the target
}

TEST(DownloadHttpTest, JudgingTheRange) {
  // The file is known to have 10000 bytes, and start and end are the range asked for, end
  // exclusive. The head must parse, as the result is dereferenced unchecked.
  auto judge = [](const char* head, int64_t start, int64_t end) {
    return JudgeRange(*ParseResponseHead(head), start, end, 10000);
  };
  const char* range4096 = "HTTP/1.1 206 x\r\nContent-Range: bytes 4096-8191/10000\r\n\r\n";
  EXPECT_EQ(judge(range4096, 4096, 8192), RangeVerdict::kAccept);
  // The total fits, so it may be the right file with the wrong part of it; that is why another try
  // is allowed here and not for a differing total.
  EXPECT_EQ(judge(range4096, 0, 8192), RangeVerdict::kRefuseMayRetry);  // another start
  EXPECT_EQ(judge("HTTP/1.1 206 x\r\nContent-Range: bytes 4096-8191/9999\r\n\r\n", 4096, 8192),
            RangeVerdict::kRefuse);  // another file
  // The range ends before it starts, which is refused without a retry even though start and total
  // match.
  EXPECT_EQ(judge("HTTP/1.1 206 x\r\nContent-Range: bytes 4096-4000/10000\r\n\r\n", 4096, 8192),
            RangeVerdict::kRefuse);
  // The range ignored: the whole file with its length, accepted as such.
  EXPECT_EQ(judge("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n", 0, 8192),
            RangeVerdict::kAccept);
  // The same head is accepted when the request starts at 0. Here the body would begin 4096 bytes
  // before the wanted place, so it gets a verdict of its own.
  EXPECT_EQ(judge("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n", 4096, 8192),
            RangeVerdict::kWholeFile);
  EXPECT_EQ(judge("HTTP/1.1 200 OK\r\nContent-Range: bytes 0-9999/10000\r\n\r\n", 4096, 8192),
            RangeVerdict::kWholeFile);
  // Only a length, equal to the asked range: those bytes, written where they belong.
  EXPECT_EQ(judge("HTTP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n", 4096, 8192),
            RangeVerdict::kAccept);
  // 17 is neither the 4096 bytes asked for nor the 10000 of the file, so nothing tells where these
  // bytes belong.
  EXPECT_EQ(judge("HTTP/1.0 200 OK\r\nContent-Length: 17\r\n\r\n", 4096, 8192),
            RangeVerdict::kRefuse);
}

}  // namespace
}  // namespace mirelune

namespace mirelune {
namespace {

TEST(DownloadHttpTest, GivLines) {
  // The 32 hex digits, in either case, become 16 bytes in the order written, and the name is put
  // in lower case.
  const auto giv = ParseGiv("GIV 12:0123456789ABCDEF0123456789abcdef/Moon Walk.mp3\n\n");
  ASSERT_TRUE(giv);
  EXPECT_EQ(giv->fileIndex, 12u);
  EXPECT_EQ(giv->servent[0], 0x01);
  EXPECT_EQ(giv->servent[15], 0xEF);
  EXPECT_EQ(giv->lowerName, "moon walk.mp3");
  // In turn: an id that is too short, no index, an index beyond 32 bits, a G among the hex digits,
  // no closing pair of newlines, and another kind of request.
  for (const char* bad : {"GIV 12:0123/x\n\n", "GIV :0123456789ABCDEF0123456789ABCDEF/x\n\n",
                          "GIV 99999999999:0123456789ABCDEF0123456789ABCDEF/x\n\n",
                          "GIV 1:0123456789ABCDEF0123456789ABCDEG/x\n\n",
                          "GIV 1:0123456789ABCDEF0123456789ABCDEF/x", "GET / HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(ParseGiv(bad)) << bad;
  }
}

}  // namespace
}  // namespace mirelune
