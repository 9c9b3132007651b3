/*
 * Exercises the rules behind the option pages: turning typed text into numbers, checking the
 * chosen proxy, moving values between Settings and the proxy page, writing the login file and
 * counting files. Most tests are tables or round trips through a pair of functions. The login
 * tests work on real files in a temporary directory and use a SecretBox whose key file lies beside
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/common/FileUtil.h"
#include "core/settings/OptionRules.h"
#include "core/settings/SecretBox.h"
#include "core/settings/Settings.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Leading blanks are skipped and digits are read up to the first other character, so "8080x" gives
// 8080 and "abc" gives 0. A minus sign gives 0, and 4294967296, one above the 32-bit range, is
// held at UINT32_MAX.
TEST(OptionRulesTest, NumberFieldsConvertLikeTypedText) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"5", 5},
               {"", 0},
               {"  12", 12},
               {"8080x", 8080},
               {"abc", 0},
               {"-3", 0},
               {"4294967296", UINT32_MAX},
               {"0", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalField(c.text), c.value) << c.text;
}

TEST(OptionRulesTest, ChosenProxyNeedsAddressAndPortAboveZero) {
  const std::string http = "HTTP Proxy setting is wrong!";
  const std::string socks = "SOCKS Proxy setting is wrong!";
  const struct {
    int used;
    const char *addr, *port, *socksAddr, *socksPort;
    std::string message;
  } cases[] = {
      {0, "", "", "", "", ""},                  // no proxy: nothing is checked
      {1, "proxy", "8080", "", "", ""},         // the other group may be empty
      {1, "", "8080", "socks", "1080", http},   // empty address
      {1, "proxy", "", "socks", "1080", http},  // a cleared port counts as 0
      {1, "proxy", "0", "", "", http},
      {1, "proxy", "port", "", "", http},
      {2, "", "", "socks", "1080", ""},
      {2, "proxy", "80", "", "1080", socks},
      {2, "proxy", "80", "socks", "", socks},
  };
  for (const auto& c : cases) {
    ProxyPageValues page;
    page.used = c.used;
    page.addr = c.addr;
    page.port = c.port;
    page.socksAddr = c.socksAddr;
    page.socksPort = c.socksPort;
    // An empty message means that the page is accepted.
    EXPECT_EQ(CheckProxyPage(page), c.message)
        << c.used << " " << c.addr << ":" << c.port << " " << c.socksAddr << ":" << c.socksPort;
  }
}

TEST(OptionRulesTest, PageShowsSettingsAndCopiesBack) {
  Settings s;
  s.proxy_used = 2;
  s.proxy_addr = "web";
  s.proxy_port = 0;  // shown empty
  s.proxy_username = "u";
  s.proxy_password = "p";
  s.proxy_socks_addr = "socks";
  s.proxy_socks_port = 1081;
  s.proxy_socks_username = "su";
  s.proxy_socks_password = "sp";
  ProxyPageValues page = ProxyPageFromSettings(s);
  EXPECT_EQ(page.port, "");
  EXPECT_EQ(page.socksPort, "1081");

  // A fresh Settings has proxy_port 80, so equality also shows that the empty port text is copied
  // back as 0 and not skipped.
  Settings copy;
  CopyProxyPage(page, copy);
  EXPECT_EQ(copy, s);
}

TEST(OptionRulesTest, SetDatHoldsUserAndProtectedPasswordReadableOnlyByTheUser) {
  test::TempDir dir;
  SecretBox box(dir / "key");
  const auto file = dir / "set.dat";
  // The file starts out readable by everyone, so the mode check below shows that writing narrows
  // 0644 to 0600 and does not keep the old mode.
  ASSERT_TRUE(WriteFileAtomic(file, "old\n", 0644));
  ASSERT_TRUE(WriteSetDat(file, "alice", "s3cret", box));

  const auto text = ReadFile(file);
  ASSERT_TRUE(text);
  const size_t newline = text->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(text->substr(0, newline), "alice");
  // Cuts out the second line without its line end. With "alice" the newline is at 5, so a stored
  // value of n characters makes a file of n + 7, and n + 7 - 5 - 2 is n.
  const std::string stored = text->substr(newline + 1, text->size() - newline - 2);
  EXPECT_EQ(text->back(), '\n');
  EXPECT_TRUE(SecretBox::IsProtected(stored));
  EXPECT_EQ(text->find("s3cret"), std::string::npos);
  EXPECT_EQ(box.Unprotect(stored, "proxy_password"), "s3cret");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No login: two empty lines.
  ASSERT_TRUE(WriteSetDat(file, "", "", box));
  EXPECT_EQ(ReadFile(file), "\n\n");
}

TEST(OptionRulesTest, SetDatIsNotWrittenWhenThePasswordCannotBeProtected) {
  test::TempDir dir;
  // A key file others can read is no key.
  ASSERT_TRUE(WriteFileAtomic(dir / "key", std::string(32, 'k'), 0644));
  SecretBox box(dir / "key");
  const auto file = dir / "set.dat";
  ASSERT_TRUE(WriteFileAtomic(file, "old\n", 0600));
  EXPECT_FALSE(WriteSetDat(file, "alice", "s3cret", box));
  // The old content must still be there: a failed protection has to be noticed before the file is
  // replaced.
  EXPECT_EQ(ReadFile(file), "old\n");
}

TEST(OptionRulesTest, CountFilesCountsFilesOfAllSubdirectoriesButNotDirectories) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "a" / "b");
  fs::create_directories(dir / "empty");
  for (const char* name : {"one", "a/two", "a/b/three", "a/b/four"})
    std::ofstream(dir / name) << "x";
  // A link to a directory (here one back up) is neither followed nor counted.
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");
  // The four are one, a/two, a/b/three and a/b/four.
  EXPECT_EQ(CountFiles(dir.path()), 4u);
  EXPECT_EQ(CountFiles(dir / "a" / "b"), 2u);
  // A missing directory counts as empty and does not throw.
  EXPECT_EQ(CountFiles(dir / "missing"), 0u);
}

}  // namespace
}  // namespace mirelune
