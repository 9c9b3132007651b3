/*
 * Hands raw request strings straight to the web server and compares the returned response, often
 * byte for byte, with no socket in between. The fixture places the web root inside a temporary
 * directory, so a test can also put files beside the root to see that they stay out of reach. A
 * test first writes its files, then sets their times where a header or listing shows them, then
 * sends requests through a server built fresh for the call. What carries over from one request to
 * the next is therefore what lies on disk. The CGI tests use the same path but start real
 * interpreters, and the last test checks the environment budget on its own.
 */
#include "core/app/Version.h"
#include "core/web/WebServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/common/Base64.h"
#include "core/web/CgiRunner.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// 2001-02-03 04:05:06 UTC, a Saturday.
constexpr time_t kFixedTime = 981173106;

// Creates the parent directories first, so a test can name a deep path at once. The stream is a
// temporary that closes at the end of its statement, so the content is on disk before permissions
// are changed or a request reads it. The owner bits are added to those the file already has.
void Write(const fs::path& p, const std::string& content, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Must come after the last write to the file, since writing renews the modification time. A
// symbolic link would get the time itself, not its target. A failed assertion leaves this helper
// only; the calling test runs on.
void SetTime(const fs::path& p) {
  timespec times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The headers go in just before the closing empty line, so they must be whole lines, each ending
// in CRLF. The target is not escaped, which lets tests send malformed ones.
std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
}

// Returns a whole header line ready for Get: "alice:pw1" gives "Authorization: Basic YWxpY2U6cHcx"
// and CRLF.
std::string Auth(const std::string& userColonPassword) {
  return "Authorization: Basic " + Base64Encode(userColonPassword) + "\r\n";
}

// The header with its Date line blanked, so two answers can be compared.
std::string WithoutDate(std::string header) {
  // The pattern stops at the line's own CR, so the lines after it stay comparable. Without the
  // blanking, two answers made in different seconds would differ.
  return std::regex_replace(header, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "www";
    fs::create_directories(root_);
  }
  // Root and port are overwritten whatever the caller passes, so a test's config matters for the
  // other fields only. No test connects to port 8123; the CGI test expects it back as SERVER_PORT.
  WebServer Server(WebServerConfig c = {}) const {
    c.root = root_;
    c.port = 8123;
    return WebServer(std::move(c));
  }
  // Builds a new server for the request, so a test can change limits or interpreters from one call
  // to the next.
  WebResponse Handle(const std::string& request, WebServerConfig c = {}) const {
    return Server(std::move(c)).HandleWebRequest(request);
  }

  test::TempDir dir_{"web"};
  fs::path root_;
};

// The part the error pages share, from the last header line into the title; tests put the status
// and Server lines before it and the title text after. It is a std::string so that + can join it
// to literals.
const std::string kPageTail =
    "Content-type:text/html\r\n\r\n<HTML>\r\n<HEAD><TITLE>Gnutella HTTP Server: ";

// The HTML of an error page is expected in the header field, after the empty line. Spaces count:
// the pages for a missing version and for an unsupported method have one after the product token,
// the other two do not.
TEST_F(WebServerTest, RequestLineAndMethodErrorsAreTheExactPages) {
  struct Case {
    std::string request;
    std::string header;
  } cases[] = {
      {"GET\r\n\r\n",
       "HTTP/1.0 400\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n" + kPageTail +
           "Bad Request</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gnutella</H1>\r\nBad Request\r\n"
           "</BODY></HTML>\r\n\r\n"},
      {"GET /index.htm\r\n\r\n",
       "HTTP/1.0 400\r\nServer: " MIRELUNE_PRODUCT_TOKEN " \r\n" + kPageTail +
           "Bad Request</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gnutella</H1>\r\nBad Request\r\n"
           "</BODY></HTML>\r\n\r\n"},
      {"PUT /x HTTP/1.0\r\n\r\n",
       "HTTP/1.0 501\r\nServer: " MIRELUNE_PRODUCT_TOKEN " \r\n" + kPageTail +
           "501 Method Not Implemented</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gnutella</H1>\r\n"
           "501 Method Not Implemented\r\n</BODY></HTML>\r\n\r\n"},
      {Get("/missing.htm"),
       "HTTP/1.0 404\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n" + kPageTail +
           "404 Page Not Found</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gnutella</H1>\r\n"
           "Error 404: Page Not Found\r\n</BODY></HTML>\r\n\r\n"},
      // Decoded control characters never reach a file name or a header.
      {Get("/a%00b"), ""},
      {Get("/a%0d%0aSet-Cookie:%20x"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const WebResponse r = Handle(c.request);
    EXPECT_EQ(r.result, WebResponse::kComplete);
    // An empty expected header stands for "check the status only".
    if (c.header.empty()) {
      EXPECT_EQ(r.status, 400);
    } else {
      EXPECT_EQ(r.header, c.header);
    }
  }
}

// The last extension decides, in either case: "b.tar.gz" goes by "gz" and "PIC.JPG" is a JPEG. No
// extension or an unknown one gives text/plain.
TEST_F(WebServerTest, StaticFilesCarryTheTableTypeAndTheFileIsLeftToTheCaller) {
  struct Case {
    std::string name;
    std::string type;
  } cases[] = {
      {"x", "text/plain"},
      {"PIC.JPG", "image/jpeg"},
      {"a.ps", "application/postscript"},
      {"a.shar", "appliation/x-shar"},
      {"b.tar.gz", "application/x-gzip"},
      {"c.Z", "application/x-compress"},
      {"d.HTML", "text/html"},
      {"e.unknown", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(root_ / c.name, "12345");
    SetTime(root_ / c.name);
    const WebResponse r = Handle(Get("/" + c.name));
    ASSERT_EQ(r.result, WebResponse::kNormal);
    EXPECT_EQ(WithoutDate(r.header), "HTTP/1.0 200 ok \r\nContent-Type: " + c.type +
                                         "\r\nDate: *\r\nLast-Modified: Sat, 03 Feb 2001 "
                                         "04:05:06 GMT\r\nContent-Length: 5\r\n\r\n");
    // The content is not copied into the response: the caller gets the path and the length, here
    // 5, and sends the bytes itself.
    EXPECT_EQ(r.file, root_ / c.name);
    EXPECT_EQ(r.fileLength, 5u);
    EXPECT_TRUE(r.body.empty());
  }

  // Uses the file "x" left by the loop above. HEAD must announce the same length as GET, and
  // differs in the result, which tells the caller to send no content.
  const WebResponse get = Handle(Get("/x"));
  const WebResponse head = Handle("HEAD /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.result, WebResponse::kHead);
  EXPECT_EQ(WithoutDate(head.header), WithoutDate(get.header));
}

TEST_F(WebServerTest, DirectoriesRedirectServeTheirIndexOrAListing) {
  fs::create_directories(root_ / "docs");
  // The slash matters to browsers: they resolve relative links against the last "/" of the
  // address, so without it a link in the index would miss "docs". The query is not carried into
  // Location.
  const std::string redirect =
      "HTTP/1.0 302 Moved Temporarily\r\nServer: " MIRELUNE_PRODUCT_TOKEN "\r\n"
      "Content-type:text/html\r\nLocation: /docs/\r\n\r\n";
  EXPECT_EQ(Handle(Get("/docs")).header, redirect);
  EXPECT_EQ(Handle(Get("/docs?x=1")).header, redirect);

  Write(root_ / "docs" / "index.html", "html");
  WebResponse r = Handle(Get("/docs/"));
  EXPECT_EQ(r.file, root_ / "docs" / "index.html");
  // Both index files exist from here on, so the next answer shows the precedence rather than mere
  // presence.
  Write(root_ / "docs" / "index.htm", "htm");  // tried first
  r = Handle(Get("/docs/"));
  EXPECT_EQ(r.file, root_ / "docs" / "index.htm");
  EXPECT_NE(r.header.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(r.header.find("Last-Modified: "), std::string::npos);
}

// Pins the order and the size format. Names sort by character, so "f1000.bin" precedes "f999.txt",
// and the folder stands among the files. 999 bytes are shown as 999, while 1000 bytes already
// become 1 KB.
TEST_F(WebServerTest, ListingIsTheExactPageWithSizesTimesAndEscapedNames) {
  Write(root_ / "sub" / "f999.txt", std::string(999, 'a'));
  Write(root_ / "sub" / "f1000.bin", std::string(1000, 'b'));
  Write(root_ / "sub" / "a<b>&.txt", "");
  Write(root_ / "sub" / "noext", "zz");
  fs::create_directories(root_ / "sub" / "inner");
  // The folder "inner" is left out because its row has no size or date. The times are set after
  // the writes, which would otherwise renew them.
  for (const char* name : {"f999.txt", "f1000.bin", "a<b>&.txt", "noext"}) SetTime(root_ / "sub" / name);

  const WebResponse r = Handle(Get("/sub/"));
  ASSERT_EQ(r.result, WebResponse::kNormal);
  EXPECT_TRUE(r.file.empty());
  const std::string time = "<td>Sat<td>03<td>Feb<td>2001<td>04:05:06\r\n";
  // A name is escaped differently in its two places: in the link "<" becomes %3C, in the visible
  // text it becomes &lt;. The "&" is written as &amp; in both.
  const std::string expected =
      "<html>\n<head>\n<title>Index of /sub</title>\n</head>\n<body>\n<h1>Index of /sub</h1>\n"
      "<table>\n<hr><td><b>Name</b><td><b>Size</b><td><td><b>Date</b><td><td><td><td><td>"
      "<b>Description</b><td>\n<hr><tr>\n"
      "<td><a href=\"/\">Parent Folder</a><td><td><td><td><td><td><td><td>File Folder<tr>"
      "<td><a href=\"a%3Cb%3E&amp;.txt\">a&lt;b&gt;&amp;.txt</a><td>0<td>" + time +
      "<td>TXT File\n<tr>\n"
      "<td><a href=\"f1000.bin\">f1000.bin</a><td>1<td>KB" + time + "<td>BIN File\n<tr>\n"
      "<td><a href=\"f999.txt\">f999.txt</a><td>999<td>" + time + "<td>TXT File\n<tr>\n"
      "<td><a href=\"inner/\">inner</a><td><td><td><td><td><td><td><td>File Folder\n<tr>\n"
      "<td><a href=\"noext\">noext</a><td>2<td>" + time + "<td>File\n<tr>\n"
      "\n</table>\n</body>\n</html>";
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(WithoutDate(r.header), "HTTP/1.0 200 ok \r\nContent-Type: text/html\r\nDate: *\r\n"
                                   "Content-Length: " + std::to_string(expected.size()) +
                                       "\r\n\r\n");

  // The root has no parent to offer, so the row that "/sub/" shows must be absent here.
  const WebResponse rootListing = Handle(Get("/"));
  EXPECT_NE(rootListing.body.find("<title>Index of /</title>"), std::string::npos);
  EXPECT_EQ(rootListing.body.find("Parent Folder"), std::string::npos);
}

// A ".." segment is turned into a folder named "--" instead of climbing: "/a/../../mapped.txt" is
// looked up as a/--/--/mapped.txt, which exists and is served. The same path to secret.txt finds
// nothing there and gives 404. Writing the dots as %2e changes nothing, as the mapping follows the
// decoding.
TEST_F(WebServerTest, RequestsNeverLeaveTheRoot) {
  Write(dir_.path() / "secret.txt", "secret");
  Write(dir_.path() / "outside" / "f.txt", "outside");
  Write(root_ / "a" / "--" / "--" / "mapped.txt", "mapped");
  Write(root_ / "inside.txt", "inside");
  // Two links lead out of the root, one by absolute path and one by a relative path resolved from
  // the root; the third stays inside. Following the first two gives 403, not 404, and the third is
  // served under the link's own name.
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "out");
  fs::create_symlink("../secret.txt", root_ / "link.txt");
  fs::create_symlink("inside.txt", root_ / "ok.txt");

  struct Case {
    std::string target;
    int status;
    fs::path file;  // for 200
  } cases[] = {
      {"/a/../../secret.txt", 404, {}},
      {"/a/../../mapped.txt", 200, root_ / "a" / "--" / "--" / "mapped.txt"},
      {"/%2e%2e/secret.txt", 404, {}},
      {"/%2e%2e%2fsecret.txt", 404, {}},
      {"/..%5csecret.txt", 404, {}},
      {"/a/%2E%2E/%2E%2E/mapped.txt", 200, root_ / "a" / "--" / "--" / "mapped.txt"},
      {"/..", 404, {}},
      {"/out/f.txt", 403, {}},
      {"/out/", 403, {}},
      {"/link.txt", 403, {}},
      {"/ok.txt", 200, root_ / "ok.txt"},
      {"../secret.txt", 404, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const WebResponse r = Handle(Get(c.target));
    EXPECT_EQ(r.status, c.status);
    // For a refused target the expected path is empty, so no file may be handed to the caller
    // along with a 403 or 404.
    EXPECT_EQ(r.file, c.file);
  }

  // The listing leaves out links that lead outside but keeps the one that stays inside.
  const WebResponse listing = Handle(Get("/"));
  EXPECT_EQ(listing.body.find("link.txt"), std::string::npos);
  EXPECT_EQ(listing.body.find("\"out/\""), std::string::npos);
  EXPECT_NE(listing.body.find("ok.txt"), std::string::npos);
}

TEST_F(WebServerTest, PasswordFilesGuardTheirTree) {
  Write(root_ / "htpasswd.txt", "alice:rootpw\n");
  Write(root_ / "top.htm", "top");
  Write(root_ / "priv" / "a.htm", "a");
  // Mixes what the parser must cope with: a line without a colon, CRLF and LF endings, plain
  // passwords, the crypt formats $2y$, $5$ and $6$, one foreign hash format, a repeated user and
  // an empty password.
  Write(root_ / "priv" / "htpasswd.txt",
        "no colon here\r\n"
        "alice:pw1\r\n"
        "bob:$2y$05$0x7ppl.JRcMkAeiJeCJlTOmdhvQFD759TLsyVp4LsISTTUs4FJusC\n"
        "carol:$6$iBNFIDhvbOJEcq0Q$Jy8cJk5ikBl7v1/Vyl5zqa6nqRF8x.uMkvKE.j1AEfuiKorsy3RHV5sjjOs169"
        "prtvcPxOaveGSbTF.yWzguX.\n"
        "dan:$5$FgvO6Pt8ekCOxrGw$/YQjprHx4ay3kdf4MxjKqVFHO6xSNH5txGw/oxUXir4\n"
        "erin:$apr1$XZxnq8C4$U1IUwXSTLtd4x7l6dgMVx.\n"
        "alice:other\n"
        "empty:\n");

  struct Case {
    std::string target;
    std::string headers;
    int status;
  } cases[] = {
      {"/priv/a.htm", "", 401},
      {"/priv/a.htm", Auth("alice:pw1"), 200},
      {"/priv/a.htm", Auth("alice:other"), 401},  // only the first line for a user counts
      {"/priv/a.htm", Auth("alice:rootpw"), 401}, // the deeper file decides
      {"/top.htm", Auth("alice:rootpw"), 200},
      {"/top.htm", Auth("alice:pw1"), 401},
      {"/priv/a.htm", Auth("bob:bobpw"), 200},
      {"/priv/a.htm", Auth("bob:bobpw2"), 401},
      {"/priv/a.htm", Auth("carol:carolpw"), 200},
      {"/priv/a.htm", Auth("carol:carolp"), 401},
      {"/priv/a.htm", Auth("dan:danpw"), 200},
      {"/priv/a.htm", Auth("erin:erinpw"), 401},  // apr1 is not a libcrypt hash
      {"/priv/a.htm", Auth("erin:$apr1$XZxnq8C4$U1IUwXSTLtd4x7l6dgMVx."), 401},
      {"/priv/a.htm", Auth("empty:"), 200},
      {"/priv/a.htm", Auth("nobody:pw1"), 401},
      {"/priv/a.htm", Auth("alicepw1"), 401},
      {"/priv/a.htm", "Authorization: basic " + Base64Encode("alice:pw1") + "\r\n", 401},
      // Characters outside the alphabet are skipped.
      {"/priv/a.htm", "Authorization: Basic YWxp!Y2U6\tcHcx\r\n", 200},
      {"/priv/htpasswd.txt", Auth("alice:pw1"), 403},
      {"/priv/htpasswd.txt", "", 401},
      {"/htpasswd.txt", Auth("alice:rootpw"), 403},
      {"/priv/", "", 401},
  };
  // Credentials are checked before the password file itself is refused: asking for it gives 401
  // without them and 403 with valid ones. Sending erin's stored hash text as the password also
  // fails, so an unsupported hash is not compared as plain text. The scheme name "Basic" is
  // matched by case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.headers);
    EXPECT_EQ(Handle(Get(c.target, c.headers)).status, c.status);
  }

  const WebResponse refused = Handle(Get("/priv/a.htm"));
  // The realm names the requested path with backslashes: "/priv/a.htm" appears as \priv\a.htm.
  EXPECT_EQ(refused.header,
            "HTTP/1.0 401 Authorization Required\r\n"
            "WWW-Authenticate: Basic realm=\"Mirelune+\\priv\\a.htm\"\r\n"
            "Server: " MIRELUNE_PRODUCT_TOKEN "\r\n" + kPageTail +
            "401 Unauthorized</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gnutella</H1>\r\n"
            "Error 401: Authorization Required\r\n<p>This server could not verify that you are "
            "authorized to access the document requested. Either you supplied the wrong "
            "credentials (e.g., bad password), or your browser doesn't understand how to supply "
            "the credentials required.</BODY></HTML>\r\n\r\n");

  // Even an authorized listing does not show the password file.
  const WebResponse listing = Handle(Get("/priv/", Auth("alice:pw1")));
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("a.htm"), std::string::npos);
  EXPECT_EQ(listing.body.find("htpasswd"), std::string::npos);
}

TEST_F(WebServerTest, UnreadablePasswordFileRefusesRatherThanAllows) {
  // A password file that is there but cannot be read (here a link to nowhere) protects its tree.
  Write(root_ / "priv" / "a.htm", "a");
  // The name is in the directory but opening it fails. fs::exists follows links and would call it
  // absent, so a check built on that would serve the page with 200.
  fs::create_symlink(dir_.path() / "nowhere", root_ / "priv" / "htpasswd.txt");
  // The answer is 403 with or without credentials: there is nothing to check them against, so a
  // 401 would only make the browser ask in vain.
  EXPECT_EQ(Handle(Get("/priv/a.htm", Auth("alice:pw1"))).status, 403);
  EXPECT_EQ(Handle(Get("/priv/a.htm")).status, 403);
}

// CGI scripts run by the real interpreters.
class WebCgiTest : public WebServerTest {
 protected:
  // The script gets no execute permission and needs none, because the server starts an interpreter
  // on it.
  void Script(const std::string& name, const std::string& text) {
    Write(root_ / "cgi-bin" / name, text);
  }
};

TEST_F(WebCgiTest, PerlSeesTheBodyAndTheCgiVariablesButNotOurEnvironment) {
  ::setenv("MIRELUNE_SECRET_CANARY", "leaked", 1);
  // Prints the body, then the variables in the order of the list, then the working directory,
  // joined by "|". An unset variable prints as "-", so a "-" in the canary's place shows that it
  // did not reach the child.
  Script("t.pl",
         "binmode STDOUT; read(STDIN, my $in, $ENV{CONTENT_LENGTH});\n"
         "print \"Content-type: text/plain\\n\\n\";\n"
         "print join('|', $in, map { defined $ENV{$_} ? $ENV{$_} : '-' } qw(CONTENT_LENGTH "
         "REQUEST_METHOD QUERY_STRING SERVER_PORT GATEWAY_INTERFACE CONTENT_TYPE HTTP_USER_AGENT "
         "SCRIPT_NAME REDIRECT_STATUS MIRELUNE_SECRET_CANARY PATH));\n"
         "use Cwd; print '|', getcwd();\n");
  const WebResponse r = Handle(
      "POST /cgi-bin/t.pl?a=1&b=2 HTTP/1.0\r\nContent-Length: 5\r\nContent-Type: text/x\r\n"
      "User-Agent: ua/1\r\n\r\nhelloEXTRA");
  ::unsetenv("MIRELUNE_SECRET_CANARY");
  ASSERT_EQ(r.result, WebResponse::kNormal) << r.header;
  // getcwd returns a path with links resolved, so the expected directory must be canonical too.
  // The child runs in the script's own directory, not in the root.
  const std::string canonicalCgi = fs::canonical(root_ / "cgi-bin").string();
  EXPECT_EQ(r.body, "hello|5|POST|a=1&b=2|8123|CGI/1.1|text/x|ua/1|/cgi-bin/t.pl|-|-|"
                    "/usr/local/bin:/usr/bin:/bin|" + canonicalCgi);
}

// A script may end its header lines with a bare LF; the answer has CRLF. The server supplies the
// status line if the script gives none, and adds the Date, the length and the script file's own
// modification time.
TEST_F(WebCgiTest, OutputIsSplitIntoHeaderAndBody) {
  Script("lf.pl", "print \"Content-type: text/html\\n\\nhello\";");
  Script("own.pl", "print \"HTTP/1.0 404 Gone\\r\\nContent-type: text/plain\\r\\n\\r\\nno\";");
  Script("zero.pl", "print \"Content-type: text/plain\\n\\nab\\0cd\";");
  Script("noblank.pl", "print \"just text\\n\";");
  SetTime(root_ / "cgi-bin" / "lf.pl");

  WebResponse r = Handle(Get("/cgi-bin/lf.pl"));
  EXPECT_EQ(WithoutDate(r.header), "HTTP/1.0 200 ok \r\nContent-type: text/html\r\nDate: *\r\n"
                                   "Last-Modified: Sat, 03 Feb 2001 04:05:06 GMT\r\n"
                                   "Content-Length: 5\r\n\r\n");
  EXPECT_EQ(r.body, "hello");

  r = Handle(Get("/cgi-bin/own.pl"));
  // A search limited to position 0 is a prefix test, needed because the date that follows varies.
  // The script's status line is kept and its 404 becomes the response status.
  EXPECT_EQ(r.header.rfind("HTTP/1.0 404 Gone\r\nContent-type: text/plain\r\nDate: ", 0), 0u);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no");

  r = Handle(Get("/cgi-bin/zero.pl"));
  // The body ends at the first zero byte, and Content-Length follows the shortened body: "ab", a
  // zero and "cd" give 2, not 5.
  EXPECT_EQ(r.body, "ab");
  EXPECT_NE(r.header.find("Content-Length: 2\r\n"), std::string::npos);

  // Output without an empty line has no end of header, so it is answered with 502 instead of being
  // passed on as a body.
  EXPECT_EQ(Handle(Get("/cgi-bin/noblank.pl")).status, 502);

  // The script runs for HEAD as well, since the length of 5 is known only from its output.
  r = Handle("HEAD /cgi-bin/lf.pl HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.result, WebResponse::kHead);
  EXPECT_NE(r.header.find("Content-Length: 5\r\n"), std::string::npos);
}

TEST_F(WebCgiTest, InterpreterComesFromTheExtensionOrTheFirstLine) {
  // The line is valid in both Perl and Python, so one text can show which interpreters are
  // accepted.
  const std::string body = "print(\"Content-type: text/plain\\n\\nran\")\n";
  struct Case {
    std::string path;
    std::string text;
    int result;
  } cases[] = {
      {"/cgi-bin/a.py", body, WebResponse::kNormal},
      {"/cgi-bin/b.cgi", "#!/usr/bin/perl -w\n" + body + ";", WebResponse::kNormal},
      {"/cgi-bin/c.cgi", "#!/usr/bin/env python3\n" + body, WebResponse::kNormal},
      {"/cgi-bin/e.cgi", "#!/bin/sh\necho hi\n", WebResponse::kCgiFailed},
      {"/cgi-bin/f.txt", body, WebResponse::kCgiFailed},
      {"/Cgi-Bin/g.pl", body + ";", WebResponse::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The leading slash has to go: joining an absolute path with "/" would replace the root, and
    // the file would land outside it.
    Write(root_ / c.path.substr(1), c.text);
    const WebResponse r = Handle(Get(c.path));
    EXPECT_EQ(r.result, c.result);
    if (c.result == WebResponse::kNormal) {
      // Python's print ends with a newline and Perl's does not, so only the first line is
      // compared.
      EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "ran");
    }
  }

  // Runs the "g.pl" left by the loop. An interpreter that is not there counts as a CGI failure,
  // while a script that is not there is a plain 404.
  WebServerConfig noPerl;
  noPerl.perl = "/nonexistent/perl";
  EXPECT_EQ(Handle(Get("/Cgi-Bin/g.pl"), noPerl).result, WebResponse::kCgiFailed);
  EXPECT_EQ(Handle(Get("/cgi-bin/missing.pl")).status, 404);
}

TEST_F(WebCgiTest, RunawayChildrenAreKilledAndReaped) {
  const fs::path pidFile = dir_.path() / "pid";
  // The process ID is written and the file closed before the first output, so it can be read once
  // the child is killed. The child has already sent a full header when it hangs, and the answer
  // must still be a 504.
  Script("forever.pl", "open(my $f, '>', '" + pidFile.string() +
                           "'); print $f $$; close($f); $| = 1;\n"
                           "print \"Content-type: text/plain\\n\\nstarted\"; sleep 1 while 1;");
  Script("flood.pl", "$| = 1; print \"Content-type: text/plain\\n\\n\"; print 'x' x 4096 while 1;");

  auto gone = [&] {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    // Signal 0 only probes. A killed child that nobody has waited for still exists as a zombie, so
    // ESRCH shows that it was reaped too. The check for pid > 0 covers an empty or absent file, as
    // kill(0, 0) would probe the test's own process group.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
  };

  WebServerConfig shortLimit;
  shortLimit.cgiTimeLimit = std::chrono::milliseconds(300);
  EXPECT_EQ(Handle(Get("/cgi-bin/forever.pl"), shortLimit).status, 504);
  EXPECT_TRUE(gone());

  // The file of the first run must go, or the thread below would ask for the stop before the
  // second child has started.
  fs::remove(pidFile);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    while (!fs::exists(pidFile)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
  });
  // Called directly because Handle passes no stop callback. This server keeps the default time
  // limit, so the expected kInternal stands for the stop, as opposed to the 504 of a timeout.
  const WebServer server = Server();
  EXPECT_EQ(server.HandleWebRequest(Get("/cgi-bin/forever.pl"), [&] { return stop.load(); }).result,
            WebResponse::kInternal);
  stopper.join();
  EXPECT_TRUE(gone());

  WebServerConfig cap;
  cap.cgiOutputCap = 100000;
  const WebResponse flood = Handle(Get("/cgi-bin/flood.pl"), cap);
  EXPECT_EQ(flood.status, 200);
  // The cap counts the script's header as well: 100000 less its 26 bytes leaves a body of 99974.
  // Reaching the cap cuts the output and still counts as success.
  EXPECT_EQ(flood.body.size(), 100000u - std::string("Content-type: text/plain\n\n").size());
}

TEST_F(WebCgiTest, ALargeBodyMeetsAChildThatWritesBeforeItReads) {
  // The child fills its output pipe before reading a byte: writing the body must not block.
  Script("echo.pl",
         "$| = 1; print \"Content-type: text/plain\\n\\n\"; print 'y' x 200000;"
         "read(STDIN, my $in, $ENV{CONTENT_LENGTH}); print length($in);");
  // Both 300000 bytes in and 200000 bytes out exceed the usual 64 KiB of a Linux pipe. A server
  // that sent the whole body before reading would wait for the child while the child waited for
  // it.
  const std::string body(300000, 'b');
  const WebResponse r = Handle("POST /cgi-bin/echo.pl HTTP/1.0\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(r.body, std::string(200000, 'y') + "300000");
}

// A string costs its length plus one for the terminating zero, so the three together need exactly
// 19.
TEST(CgiEnvironmentTest, BudgetDropsTheStringThatDoesNotFitAndAllAfterIt) {
  const std::vector<std::string> env = {"A=12", "B=1234567", "C=1"};  // 5, 10 and 4 bytes
  EXPECT_EQ(FitEnvironment(env, 19), env);
  EXPECT_EQ(FitEnvironment(env, 18), (std::vector<std::string>{"A=12", "B=1234567"}));
  // "B=1234567" would bring the total to 15, one too many. "C=1" would still fit at 5 + 4 = 9, but
  // it is dropped because it comes after the one that did not.
  EXPECT_EQ(FitEnvironment(env, 14), (std::vector<std::string>{"A=12"}));
}

}  // namespace
}  // namespace mirelune
