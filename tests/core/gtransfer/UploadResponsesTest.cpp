// The texts of an upload's answers, and the upload limit shared out among sending uploads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/Version.h"
#include "core/gtransfer/UploadBudget.h"
#include "core/gtransfer/UploadResponses.h"

namespace mirelune {
namespace {

TEST(UploadResponsesTest, HeaderOfARangeAndOfAWholeFile) {
  OkHeader h;
  h.partial = true;
  h.position = 100;
  h.stop = 200;
  h.size = 1000;
  h.sha1 = "ABCD";
  h.altLines = "Alt-Location: http://1.2.3.4:5/get/1/a 2020-01-01T00:00Z\r\n";
  EXPECT_EQ(BuildOkHeader(h),
            "HTTP/1.1 206 Partial Content\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Content-type:application/binary\r\nAccept-Ranges: bytes\r\n"
            "Content-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n"
            "X-Gnutella-Content-URN: urn:sha1:ABCD\r\n"
            "Alt-Location: http://1.2.3.4:5/get/1/a 2020-01-01T00:00Z\r\n\r\n");

  OkHeader whole;
  whole.stop = 6000000000ULL;
  whole.size = 6000000000ULL;
  whole.altLines = "Alt-Location: ignored without a hash\r\n";
  EXPECT_EQ(BuildOkHeader(whole),
            "HTTP/1.1 200 OK\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Content-type:application/binary\r\nAccept-Ranges: bytes\r\n"
            "Content-Range: bytes 0-5999999999/6000000000\r\nContent-Length: 6000000000\r\n\r\n");

  whole.close = true;
  EXPECT_NE(BuildOkHeader(whole).find("Content-Length: 6000000000\r\nConnection: close\r\n\r\n"),
            std::string::npos);

  OkHeader empty;
  EXPECT_EQ(BuildOkHeader(empty).find("Content-Range"), std::string::npos);
  EXPECT_NE(BuildOkHeader(empty).find("Content-Length: 0\r\n"), std::string::npos);
}

// Every page: its status line, the Content-Length of exactly the HTML after the blank line.
TEST(UploadResponsesTest, PagesCarryTheirLength) {
  struct Case {
    std::string text;
    const char* statusLine;
    const char* inPage;
  };
  const Case cases[] = {
      {BuildBusyPage("ABCD", "Alt-Location: x\r\n"), "HTTP/1.1 503 Service Unavailable\r\n",
       "<H1>Server Busy</H1>\r\nThis server's upload max has been met, try again later.\r\n"},
      {BuildAlreadyDownloadingPage(), "HTTP/1.1 503 Service Unavailable\r\n",
       "<HEAD><TITLE>412 Precondition Failed</TITLE></HEAD>\r\n<BODY>\r\n"
       "<H1>Already Downloading File</H1>\r\n"
       "You may only download one file at a time from this server.\r\n</BODY>\r\n"},
      {BuildNotFoundPage("a <b>&\"c\""), "HTTP/1.1 404 Not Found\r\n",
       "The requested file a &lt;b&gt;&amp;&quot;c&quot; was not found on this server.\r\n"},
      {BuildRangeNotSatisfiablePage(1000), "HTTP/1.1 416 Range Not Satisfiable\r\n",
       "Content-Range: bytes */1000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text.rfind(c.statusLine, 0), 0u);
    EXPECT_NE(c.text.find("\r\nServer: " MIRELUNE_PRODUCT_TOKEN
                          "\r\nContent-type:text/html\r\nConnection: close\r\n"),
              std::string::npos);
    EXPECT_NE(c.text.find(c.inPage), std::string::npos);
    const size_t blank = c.text.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const std::string page = c.text.substr(blank + 4);
    EXPECT_EQ(page.rfind("<HTML>\r\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 11), "</HTML>\r\n\r\n");
    EXPECT_NE(c.text.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
              std::string::npos);
  }
  const std::string busy = BuildBusyPage("ABCD", "Alt-Location: x\r\n");
  EXPECT_NE(busy.find("X-Gnutella-Content-URN: urn:sha1:ABCD\r\nAlt-Location: x\r\n"),
            std::string::npos);
  EXPECT_EQ(BuildBusyPage("", "Alt-Location: x\r\n").find("Alt-Location"), std::string::npos);
}

TEST(UploadBudgetTest, LimitIsSharedAndUnspentBytesMoveToTheOthers) {
  // The first second: nothing granted yet, the whole limit is shared out.
  std::vector<UploadBudgetShare> u(2);
  ShareUploadBudget(10000, u);
  EXPECT_EQ(u[0].allowance, 5000);
  EXPECT_EQ(u[1].budget, 5000);

  // The first spent all of its part, the second nothing: the second keeps its allowance less
  // what it still holds plus half of the unspent bytes; the first gains the other half.
  u[0].budget = 0;
  u[1].budget = 5000;
  ShareUploadBudget(10000, u);
  EXPECT_EQ(u[0].allowance, 7500);
  EXPECT_EQ(u[0].budget, 7500);
  EXPECT_EQ(u[1].allowance, 2500);

  // Node traffic above the limit leaves nothing to share: each keeps what it spent.
  std::vector<UploadBudgetShare> v = {{4000, 1000}};
  ShareUploadBudget(-500, v);
  EXPECT_EQ(v[0].allowance, 3000);

  EXPECT_EQ(UploadBytesPerSecond(10.5, 1000.9), 10752 - 1000);
}

}  // namespace
}  // namespace mirelune
