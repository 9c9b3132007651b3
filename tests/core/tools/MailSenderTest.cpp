// The recommendation mail against a real mail server on loopback (aiosmtpd, AUTH LOGIN for one
// account, recipients "nobody@..." refused): what arrives, byte for byte, each way a send fails,
// with the server's reply in the failure, and STARTTLS with a certificate made for the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/net/NetBoundary.h"
#include "core/net/TestPeers.h"
#include "core/tools/MailSender.h"
#include "support/FreePort.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server process is started with this account and the requests log in with it, so both sides
// have to share the constants.
constexpr const char* kUser = "friend";
constexpr const char* kPassword = "s3cret pass";

// Binary mode keeps the bytes as the server wrote them, since line ends are part of what is
// compared.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in `dir`).
bool MakeCertificate(const fs::path& dir) {
  test::Subprocess openssl(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
       (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      {}, dir);
  return openssl.Wait(60s) == 0;
}

// One message as the server stored it.
struct Arrived {
  std::string envelope;  // the "auth:", "from:", "to:" lines
  std::map<std::string, std::string> headers;
  std::string body;
  std::string raw;
};

// The stored form is the envelope lines ending in LF, an empty line, then the message with CR LF
// line ends. The first LF LF is therefore the border, as CR LF CR LF does not contain it. The part
// before the border keeps its last LF, and the header block keeps its last CR LF, so the loop
// below finds a line end for every header.
Arrived Parse(const std::string& stored) {
  Arrived a;
  const size_t split = stored.find("\n\n");
  a.envelope = stored.substr(0, split + 1);
  a.raw = stored.substr(split + 2);
  const size_t end = a.raw.find("\r\n\r\n");
  a.body = a.raw.substr(end + 4);
  std::string head = a.raw.substr(0, end + 2);
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find("\r\n", at);
    std::string line = head.substr(at, eol - at);
    at = eol + 2;
    size_t colon = line.find(':');
    // A line without a colon is skipped, and a repeated header keeps its last value. The
    // comparison adds 1 when a space follows the colon: in "Subject: Hi" the colon is at 7 and the
    // value starts at 9.
    if (colon != std::string::npos)
      a.headers[line.substr(0, colon)] = line.substr(colon + 1 + (line[colon + 1] == ' '));
  }
  return a;
}

// One server process and one directory serve all tests of the suite, because starting the server
// is slow. Stored messages therefore pile up from test to test, and a test may compare counts only
// before and after its own send.
class MailSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("smtp");
    port_ = test::FreePort();
    server_ =
        new test::Subprocess({"/usr/bin/python3", test::ProgramPath("smtp_server.py"), "127.0.0.1",
                              std::to_string(port_), kUser, kPassword, dir_->path().string()},
                             {}, dir_->path());
    // The process needs time to start, and a send before it listens would fail as if there were no
    // server.
    ASSERT_TRUE(test::WaitForListener(port_, 20s)) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    // The server must be gone before its directory is deleted, since it runs in it and stores the
    // messages there.
    server_->Signal(SIGTERM);
    server_->Wait(10s);
    delete server_;
    delete dir_;
  }

  // A request the server accepts as it stands. Tests change just the fields they are about, so a
  // failure can be traced to that change.
  MailRequest Request() const {
    MailRequest r;
    r.server = "127.0.0.1";
    r.port = port_;
    r.user = kUser;
    r.password = kPassword;
    r.from = "me@example.org";
    r.to = "you@example.net";
    r.subject = "Mirelune";
    r.body = "Hello";
    r.timeout = 20s;
    return r;
  }

  static size_t Stored() {
    size_t n = 0;
    // Counts files named mail-..., leaving out those with the extension .part; each comparison
    // adds 0 or 1.
    for (const auto& e : fs::directory_iterator(dir_->path()))
      n += e.path().filename().string().starts_with("mail-") && e.path().extension() != ".part";
    return n;
  }
  // Sends and returns what the server stored.
  Arrived SendAndReceive(const MailRequest& r) {
    // Messages are numbered from 1 without gaps, so with two stored the next one is mail-3. This
    // holds because a refused send stores nothing.
    const size_t before = Stored();
    MailResult result = SendMail(r);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(Stored(), before + 1);
    return Parse(Slurp(dir_->path() / ("mail-" + std::to_string(before + 1))));
  }

  static test::TempDir* dir_;
  static test::Subprocess* server_;
  static uint16_t port_;
};

// A server that offers STARTTLS and requires it before MAIL.
TEST(MailSenderTlsTest, StartTlsIsUsedWhenOfferedAndTheCertificateIsChecked) {
  // Needs a server of its own, started with the certificate and key files. Its directory is new,
  // so the first message will be mail-1.
  test::TempDir dir("smtps");
  ASSERT_TRUE(MakeCertificate(dir.path()));
  const uint16_t port = test::FreePort();
  test::Subprocess server({"/usr/bin/python3", test::ProgramPath("smtp_server.py"), "127.0.0.1",
                           std::to_string(port), kUser, kPassword, dir.path().string(),
                           (dir / "cert.pem").string(), (dir / "key.pem").string()},
                          {}, dir.path());
  ASSERT_TRUE(test::WaitForListener(port, 20s)) << server.Stderr();

  MailRequest r;
  r.server = "127.0.0.1";
  r.port = port;
  r.user = kUser;
  r.password = kPassword;
  r.from = "me@example.org";
  r.to = "you@example.net";
  r.subject = "over TLS";
  r.body = "secret";
  r.timeout = 20s;

  // A certificate nobody vouches for: nothing is sent, not even the credentials.
  MailResult result = SendMail(r);
  EXPECT_FALSE(result.ok);
  // The connection itself was made; the send failed afterwards, at the certificate.
  EXPECT_TRUE(result.connected);
  EXPECT_FALSE(fs::exists(dir / "mail-1"));

  // The certificate signed itself, so naming it as the CA file is enough for the same request to
  // pass.
  r.caFile = (dir / "cert.pem").string();
  result = SendMail(r);
  EXPECT_TRUE(result.ok) << result.error;
  const std::string stored = Slurp(dir / "mail-1");
  // The login must appear after "tls: yes", which shows that it took place on the encrypted
  // connection.
  EXPECT_TRUE(stored.starts_with("tls: yes\nauth: LOGIN\n")) << stored;
  EXPECT_TRUE(stored.ends_with("\r\n\r\nsecret\r\n")) << stored;

  server.Signal(SIGTERM);
  server.Wait(10s);
}

test::TempDir* MailSenderTest::dir_ = nullptr;
test::Subprocess* MailSenderTest::server_ = nullptr;
uint16_t MailSenderTest::port_ = 0;

TEST_F(MailSenderTest, HeadersSubjectAndBodyArriveIntact) {
  MailRequest r = Request();
  // Lines that begin with a dot, a lone dot (which would end the message if it went as it is),
  // lone LF and CR line breaks and UTF-8 text.
  r.body = ".first\n.\nmiddle\r\n..two dots\rlast line: Grüße\n.";
  r.subject = "Mirelune für dich";
  Arrived a = SendAndReceive(r);
  EXPECT_EQ(a.envelope, "tls: no\nauth: LOGIN\nfrom: me@example.org\nto: you@example.net\n");
  // Every lone LF or CR arrives as CR LF, and the last line gets a line end it did not have. The
  // dots are unchanged because SMTP doubles a leading dot on sending and the receiver takes it off
  // again.
  EXPECT_EQ(a.body, ".first\r\n.\r\nmiddle\r\n..two dots\r\nlast line: Grüße\r\n.\r\n");
  EXPECT_EQ(a.headers["From"], "me@example.org");
  EXPECT_EQ(a.headers["To"], "you@example.net");
  // Text outside ASCII cannot stand in a header as it is, so the subject goes as a base64 encoded
  // word. The ü takes two bytes, which makes 18 bytes and 24 characters without padding.
  EXPECT_EQ(a.headers["Subject"], "=?UTF-8?B?TWlyZWx1bmUgZsO8ciBkaWNo?=");
  EXPECT_EQ(a.headers["Content-Type"], "text/plain; charset=UTF-8");
  EXPECT_EQ(a.headers["MIME-Version"], "1.0");
  EXPECT_TRUE(a.headers.contains("Message-ID"));
  // "Tue, 15 Dec 2026 15:56:20 +0000"
  const std::string date = a.headers["Date"];
  // The length is fixed at 31 only if a day below 10 is written with two digits.
  EXPECT_EQ(date.size(), 31u) << date;
  EXPECT_TRUE(date.ends_with(" +0000")) << date;

  // The plain subject goes as it is.
  r.subject = "Mirelune";
  r.body = "Your Friend recommend Mirelune to you.\r\nhttp://127.0.0.1/home/mirelune/setup.exe";
  a = SendAndReceive(r);
  EXPECT_EQ(a.headers["Subject"], "Mirelune");
  EXPECT_EQ(a.body, r.body + "\r\n");
}

TEST_F(MailSenderTest, HeaderValuesCannotAddHeaders) {
  MailRequest r = Request();
  r.subject = "Hi\r\nBcc: victim@example.com\nX-Evil: 1";
  Arrived a = SendAndReceive(r);
  // Each CR and each LF turns into one space, so the CR LF after "Hi" leaves two spaces and the
  // lone LF before "X-Evil" leaves one. The text stays within the Subject line.
  EXPECT_EQ(a.headers["Subject"], "Hi  Bcc: victim@example.com X-Evil: 1");
  EXPECT_FALSE(a.headers.contains("Bcc"));
  EXPECT_FALSE(a.headers.contains("X-Evil"));
  EXPECT_EQ(a.envelope, "tls: no\nauth: LOGIN\nfrom: me@example.org\nto: you@example.net\n");
}

TEST_F(MailSenderTest, FailuresCarryTheServersReply) {
  struct Case {
    const char* name;
    std::string user, password, to, reply;
  };
  // The last member is how the server's reply must begin. In each case the server is reached and
  // then refuses, at the login, at the sender or at the recipient, so connected is true
  // throughout.
  const std::vector<Case> cases = {
      {"bad password", kUser, "wrong", "you@example.net", "535"},
      {"unknown user", "stranger", kPassword, "you@example.net", "535"},
      // The server requires AUTH: mail without it is refused.
      {"no account", "", "", "you@example.net", "530"},
      {"rejected recipient", kUser, kPassword, "nobody@example.net",
       "550 5.1.1 <nobody@example.net>: Recipient address rejected: no such user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRequest r = Request();
    r.user = c.user;
    r.password = c.password;
    r.to = c.to;
    const size_t before = Stored();
    MailResult result = SendMail(r);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.serverReply.starts_with(c.reply)) << result.serverReply;
    // The reply must also be part of the error text, so that the reason for the refusal is shown
    // along with the failure.
    EXPECT_NE(result.error.find(c.reply), std::string::npos) << result.error;
    EXPECT_NE(result.error, kMailSent);
    EXPECT_EQ(Stored(), before);
  }
}

TEST_F(MailSenderTest, NoServerIsReportedAsCannotConnect) {
  MailRequest r = Request();
  r.port = test::FreePort();  // nobody listens there
  MailResult result = SendMail(r);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.connected);
  // The fixed text stands in for a reply, as no server has answered.
  EXPECT_EQ(result.error, kMailCannotConnect);

  // Outside the loopback network while only loopback may be reached: no connection is tried.
  SetLoopbackOnlyForTest(true);
  r = Request();
  r.server = "192.0.2.1";
  result = SendMail(r);
  // Lifts the forced setting again, so that tests which run later are not bound by it.
  SetLoopbackOnlyForTest(std::nullopt);
  EXPECT_FALSE(result.connected);
  EXPECT_EQ(result.error, kMailCannotConnect);
}

// An address needs exactly one @ with text on both sides, and no blanks, control characters or
// angle brackets. It is placed in a command line of the mail protocol, where a line break would
// start a further command.
TEST(MailAddressTest, OnlyPlainAddressesReachTheEnvelope) {
  for (const char* good : {"me@example.org", "first.last+tag@sub.example.co.uk", "a@b"})
    EXPECT_TRUE(IsMailAddress(good)) << good;
  for (const char* bad : {"", "me", "@example.org", "me@", "a@b@c", "me @example.org",
                          "me@example.org>\r\nRCPT TO:<other@example.org", "me@example.org\nDATA",
                          "<me@example.org>", "me@exa\tmple.org"})
    EXPECT_FALSE(IsMailAddress(bad)) << bad;

  MailRequest r;
  r.server = "127.0.0.1";
  r.from = "me@example.org";
  r.to = "you@example.net>\r\nRCPT TO:<other@example.org";
  MailResult result = SendMail(r);
  EXPECT_FALSE(result.ok);
  // The address is checked before any connection is tried, so the error names the recipient and
  // not an unreachable server.
  EXPECT_FALSE(result.connected);
  EXPECT_EQ(result.error, "the recipient address is not valid");
}

}  // namespace
}  // namespace mirelune
