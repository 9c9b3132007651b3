// The web server's listener driven by the real curl: static files, directories, Basic
// authentication with entries written by the real htpasswd, and CGI scripts run by the real
// perl, python3 and php-cgi. Everything on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/Version.h"
#include "core/web/WebListener.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a file in a subfolder that does not exist
// yet. The stream is a temporary, closed at the end of its statement, so the content is written
// out before the next request asks for it.
void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that is missing or cannot be opened reads as an empty string, with no failure reported.
// Collect relies on this when curl ended without writing a header or body file.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The exit status and the HTTP status are separate: a 404 is still exit 0, since curl is not told
// to fail on error codes, while a connection closed without a reply gives a nonzero exit.
struct Answer {
  int exit = -1;
  int code = 0;          // HTTP status as curl saw it
  std::string headers;   // as received
  std::string body;
};

// Each test fills root_ with Write, calls Start, then asks through Curl. The root is a subfolder
// of the temporary directory, so curl's output files, marker files and pid files lie beside the
// served tree and not in it.
class WebInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, so Stop is then
    // called on a listener that was never started. php-cgi is looked for later, and its absence
    // drops only the PHP cases.
    for (const char* program : {"/usr/bin/curl", "/usr/bin/perl", "/usr/bin/htpasswd"}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is missing";
    }
    root_ = dir_.path() / "www";
    fs::create_directories(root_);
  }
  void TearDown() override { listener_.Stop(); }

  // The root is overwritten with root_, so a caller's config matters only for its other fields.
  // Files may be added afterwards, but Port() is read when a URL is built, so this has to come
  // before any request.
  void Start(WebServerConfig config = {}, WebListenerOptions options = {}) {
    config.root = root_;
    std::string error;
    ASSERT_TRUE(listener_.Start(config, options, error)) << error;
  }

  // Headers and body go to files named after the tag, which leaves standard output to the status
  // code alone. Two curls running at once need different tags. The extra arguments stand before
  // the URL, the last argument.
  std::vector<std::string> CurlArgs(const std::string& target, std::vector<std::string> extra,
                                    const std::string& tag) const {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "60",
                                     "-D", (dir_.path() / (tag + ".h")).string(),
                                     "-o", (dir_.path() / (tag + ".b")).string(),
                                     "-w", "%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(listener_.Port()) + target);
    return argv;
  }

  // Waits for curl to exit before reading, since its files are complete only then. The wait of 90
  // s is longer than curl's own limit of 60 s, so a stuck transfer normally ends with curl's
  // timeout status.
  Answer Collect(test::Subprocess& curl, const std::string& tag) const {
    Answer a;
    a.exit = curl.Wait(std::chrono::seconds(90));
    // curl prints 000 when no response arrived, which becomes 0 here.
    a.code = std::atoi(curl.Stdout().c_str());
    a.headers = Slurp(dir_.path() / (tag + ".h"));
    a.body = Slurp(dir_.path() / (tag + ".b"));
    return a;
  }

  // The counter gives each call fresh files (c0, c1, ...), so a reply without a body cannot pick
  // up the body of an earlier one.
  Answer Curl(const std::string& target, std::vector<std::string> extra = {}) {
    const std::string tag = "c" + std::to_string(counter_++);
    test::Subprocess curl(CurlArgs(target, std::move(extra), tag), {}, dir_.path());
    return Collect(curl, tag);
  }

  // Declared first and so destroyed last: the listener is gone before the directory it serves from
  // is removed.
  test::TempDir dir_{"webi"};
  fs::path root_;
  WebListener listener_;
  int counter_ = 0;
};

TEST_F(WebInteropTest, StaticFilesDirectoriesAndHead) {
  Write(root_ / "a.txt", "hello");
  // The upper-case extension checks that the type lookup ignores case.
  Write(root_ / "pic.GIF", "GIF89a");
  Write(root_ / "docs" / "index.html", "<p>docs</p>");
  // The ampersand must come out escaped in both the link and its text, and 1500 bytes must be
  // listed as 1 KB.
  Write(root_ / "list" / "f&g.txt", std::string(1500, 'x'));
  Write(root_ / "big.bin", std::string(3u << 20, 'z'));
  Start();

  struct Case {
    std::string target;
    int code;
    std::string type;  // the Content-Type line's value ("" for none)
    std::string body;  // "" for not checked
  } cases[] = {
      {"/a.txt", 200, "text/plain", "hello"},
      {"/pic.GIF", 200, "image/gif", "GIF89a"},
      {"/docs/", 200, "text/html", "<p>docs</p>"},
      {"/docs/?q=1", 200, "text/html", "<p>docs</p>"},
      {"/nothing.htm", 404, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer a = Curl(c.target);
    EXPECT_EQ(a.exit, 0);
    EXPECT_EQ(a.code, c.code);
    if (!c.type.empty()) {
      EXPECT_NE(a.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }

  // A folder asked for without its slash is redirected to the path with one, and the query is
  // dropped: /docs?x=1 leads to /docs/.
  const Answer redirect = Curl("/docs?x=1");
  EXPECT_EQ(redirect.code, 302);
  EXPECT_NE(redirect.headers.find("Location: /docs/\r\n"), std::string::npos);
  EXPECT_EQ(Curl("/docs", {"-L"}).body, "<p>docs</p>");

  const Answer listing = Curl("/list/");
  EXPECT_EQ(listing.code, 200);
  EXPECT_NE(listing.body.find("<a href=\"f&amp;g.txt\">f&amp;g.txt</a><td>1<td>KB"),
            std::string::npos);

  const Answer big = Curl("/big.bin");
  EXPECT_EQ(big.code, 200);
  EXPECT_EQ(big.body.size(), 3u << 20);
  EXPECT_NE(big.headers.find("Content-Type: application/octet-stream\r\n"), std::string::npos);

  // The length announced is that of the whole file, 3 * 1024 * 1024 = 3145728, though no body is
  // sent.
  const Answer head = Curl("/big.bin", {"-I"});
  EXPECT_EQ(head.exit, 0);
  EXPECT_EQ(head.code, 200);
  EXPECT_NE(head.headers.find("Content-Length: 3145728\r\n"), std::string::npos);
  EXPECT_EQ(head.body, head.headers);  // -I writes the header as its output: nothing follows
}

TEST_F(WebInteropTest, CurlKeepsTheConnectionForTheNextFileUnlessToldToClose) {
  Write(root_ / "a.txt", "first");
  Write(root_ / "b.txt", "second");
  Start();
  const std::string base = "http://127.0.0.1:" + std::to_string(listener_.Port());
  // %{num_connects}: the connections curl had to open for each transfer.
  auto run = [&](std::vector<std::string> extra) {
    // Both URLs go to a single curl process, because a connection can only be reused within one.
    // Without -o, the bodies and the bracketed counts come out on standard output in transfer
    // order.
    std::vector<std::string> argv = {
        "/usr/bin/curl", "-s", "--noproxy", "*",
        "--max-time",    "30", "-w",        "[%{http_code} %{num_connects}]"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {base + "/a.txt", base + "/b.txt"});
    test::Subprocess curl(argv, {}, dir_.path());
    EXPECT_EQ(curl.Wait(std::chrono::seconds(60)), 0);
    return curl.Stdout();
  };
  // A 0 in the second bracket means that b.txt came over the connection opened for a.txt; the two
  // runs below must open a new one for each file.
  EXPECT_EQ(run({}), "first[200 1]second[200 0]");
  EXPECT_EQ(run({"--http1.0"}), "first[200 1]second[200 1]");
  EXPECT_EQ(run({"-H", "Connection: close"}), "first[200 1]second[200 1]");
}

TEST_F(WebInteropTest, RequestsStayInsideTheRoot) {
  // This file sits one level above the root. From /a, two steps up reach it, so a server that
  // merely joined the paths would find it.
  Write(dir_.path() / "secret.txt", "secret");
  Write(dir_.path() / "outside" / "f.txt", "outside");
  fs::create_directories(root_ / "a");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "out");
  Start();
  // %2e is an encoded dot and %2f an encoded slash, so the check has to hold after decoding too.
  for (const std::string target : {"/a/../../secret.txt", "/%2e%2e%2fsecret.txt",
                                   "/a/%2e%2e/%2e%2e/secret.txt"}) {
    SCOPED_TRACE(target);
    // Without --path-as-is curl would resolve the dot segments itself and send a harmless path.
    const Answer a = Curl(target, {"--path-as-is"});
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body.find("secret"), std::string::npos);
  }
  // Here the path has no dots; the symbolic link leads out of the root, and the answer is 403
  // instead of 404.
  EXPECT_EQ(Curl("/out/f.txt").code, 403);
}

TEST_F(WebInteropTest, BasicAuthenticationWithPlainAndHtpasswdEntries) {
  Write(root_ / "priv" / "a.htm", "private");
  const fs::path passwords = root_ / "priv" / "htpasswd.txt";
  // -c creates the file anew, -B hashes with bcrypt and -b takes the password from the command
  // line. The plain entry for alice must therefore be appended afterwards, or it would be
  // overwritten.
  test::Subprocess htpasswd({"/usr/bin/htpasswd", "-bBc", passwords.string(), "bob", "bob pw"}, {},
                            dir_.path());
  ASSERT_EQ(htpasswd.Wait(), 0) << htpasswd.Stderr();
  std::ofstream(passwords, std::ios::app) << "alice:pw1\n";
  Start();

  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 401},
      {{"-u", "alice:pw1"}, 200},
      {{"-u", "alice:pw2"}, 401},
      {{"-u", "bob:bob pw"}, 200},
      {{"-u", "bob:bob"}, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[1]);
    const Answer a = Curl("/priv/a.htm", c.args);
    EXPECT_EQ(a.code, c.code);
    if (c.code == 200) {
      EXPECT_EQ(a.body, "private");
    } else {
      EXPECT_NE(a.headers.find("WWW-Authenticate: Basic realm=\"Mirelune+\\priv\\a.htm\"\r\n"),
                std::string::npos);
    }
  }
  // Even a correct login does not get the password file itself.
  EXPECT_EQ(Curl("/priv/htpasswd.txt", {"-u", "alice:pw1"}).code, 403);
}

TEST_F(WebInteropTest, CgiScriptsOfEachInterpreter) {
  // The scripts echo method, query and posted body, so one expected string checks what the server
  // handed over. This one ends its header with CRLF, the Python one with bare line feeds; both
  // must be accepted.
  Write(root_ / "cgi-bin" / "t.pl",
        "read(STDIN, my $in, $ENV{CONTENT_LENGTH} || 0);\n"
        "print \"Content-type: text/plain\\r\\n\\r\\n$ENV{REQUEST_METHOD} [$ENV{QUERY_STRING}] "
        "[$in] $ENV{SERVER_PORT}\";\n");
  Write(root_ / "cgi-bin" / "t.py",
        "import os, sys\n"
        "data = sys.stdin.read(int(os.environ.get('CONTENT_LENGTH') or 0))\n"
        "sys.stdout.write('Content-type: text/plain\\n\\n%s [%s] [%s]' % "
        "(os.environ['REQUEST_METHOD'], os.environ.get('QUERY_STRING', ''), data))\n");
  Write(root_ / "t.php",
        "<?php header('Content-Type: text/plain'); echo $_SERVER['REQUEST_METHOD'], ' [', "
        "$_SERVER['QUERY_STRING'] ?? '', '] [', file_get_contents('php://input'), ']'; ");
  // The script prints five bytes, ab, a zero byte and cd; the expected answer stops before the
  // zero byte.
  Write(root_ / "cgi-bin" / "zero.pl", "print \"Content-type: text/plain\\n\\nab\\0cd\";");
  Write(root_ / "cgi-bin" / "forever.pl", "print \"Content-type: text/plain\\n\\n\"; sleep 1 while 1;");
  WebServerConfig config;
  // The limit holds for every script in this test, so the ordinary ones must start and finish
  // within it; forever.pl outlasts it and is answered with 504.
  config.cgiTimeLimit = std::chrono::milliseconds(500);
  Start(config);
  const std::string port = std::to_string(listener_.Port());

  struct Case {
    std::string target;
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {"/cgi-bin/t.pl?x=1&y=2", {}, "GET [x=1&y=2] [] " + port},
      {"/cgi-bin/t.pl", {"--data-binary", "hello"}, "POST [] [hello] " + port},
      {"/cgi-bin/t.py?q=py", {}, "GET [q=py] []"},
      {"/cgi-bin/t.py", {"--data-binary", "a=b&c"}, "POST [] [a=b&c]"},
      {"/t.php?q=php", {}, "GET [q=php] []"},
      {"/t.php", {"--data-binary", "posted"}, "POST [] [posted]"},
      {"/cgi-bin/zero.pl", {}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.target.find(".php") != std::string::npos && ::access("/usr/bin/php-cgi", X_OK) != 0) {
      continue;
    }
    const Answer a = Curl(c.target, c.args);
    EXPECT_EQ(a.code, 200) << a.headers;
    EXPECT_EQ(a.body, c.body);
  }
  EXPECT_EQ(Curl("/cgi-bin/forever.pl").code, 504);
}

TEST_F(WebInteropTest, ASlowScriptHoldsUpNoOtherRequest) {
  const fs::path started = dir_.path() / "started";
  const fs::path release = dir_.path() / "release";
  // The script reports that it runs, then looks for the release file up to 600 times, 0.05 s
  // apart. That bounds it to about 30 s, so a failed test does not leave it waiting forever.
  Write(root_ / "cgi-bin" / "slow.pl",
        "open(my $f, '>', '" + started.string() + "'); close($f);\n"
        "for (1..600) { last if -e '" + release.string() + "'; select(undef, undef, undef, 0.05); }\n"
        "print \"Content-type: text/plain\\n\\nslow\";");
  Write(root_ / "a.txt", "fast");
  Start();

  // Started directly because Curl would block until the script had finished.
  test::Subprocess slow(CurlArgs("/cgi-bin/slow.pl", {}, "slow"), {}, dir_.path());
  // Without this wait the fast request might be served before the slow script had even begun,
  // proving nothing.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(started); }));
  const Answer fast = Curl("/a.txt");
  EXPECT_EQ(fast.body, "fast");
  EXPECT_TRUE(slow.Alive());  // still waiting for its script
  Write(release, "");
  const Answer slowAnswer = Collect(slow, "slow");
  EXPECT_EQ(slowAnswer.body, "slow");
}

TEST_F(WebInteropTest, StopEndsOpenConnectionsAndRunningScripts) {
  const fs::path pidFile = dir_.path() / "pid";
  Write(root_ / "cgi-bin" / "forever.pl",
        "open(my $f, '>', '" + pidFile.string() + "'); print $f $$; close($f); sleep 1 while 1;");
  WebListenerOptions options;
  options.maxRequestBytes = 1000;
  Start({}, options);

  // The body of 2000 bytes exceeds the limit of 1000. No /x exists, so 413 instead of 404 shows
  // that the size is judged first.
  EXPECT_EQ(Curl("/x", {"--data-binary", std::string(2000, 'p')}).code, 413);

  // A client that connects and sends nothing, and a script that never ends.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listener_.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  test::Subprocess hanging(CurlArgs("/cgi-bin/forever.pl", {}, "hang"), {}, dir_.path());
  // The file exists before the pid is flushed into it, so its size is checked too. An empty file
  // would read as pid 0, which makes kill address the test's own process group.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));

  listener_.Stop();
  EXPECT_FALSE(listener_.Running());
  pid_t pid = std::atoi(Slurp(pidFile).c_str());
  // Signal 0 only asks whether the process exists. ESRCH means it has also been reaped, since a
  // zombie would still be found.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // closed without an answer
  ::close(idle);
  EXPECT_EQ(Collect(hanging, "hang").exit, 52);  // curl: empty reply from server
}

}  // namespace
}  // namespace mirelune
