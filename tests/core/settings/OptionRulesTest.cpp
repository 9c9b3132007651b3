#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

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

TEST(OptionRulesTest, HostNamesAndPortFields) {
  for (const char* good : {"proxy", "proxy.example.org", "a-b.c1", "127.0.0.1", "10.0.0.255"})
    EXPECT_TRUE(IsValidHostName(good)) << good;
  for (const char* bad : {"", "bad host name!!", "-a.org", "a-.org", "a..org", ".org", "org.",
                          "1.2.3", "1.2.3.256", "1.2.3.4.5", "host:80", "h_st"})
    EXPECT_FALSE(IsValidHostName(bad)) << bad;
  EXPECT_FALSE(IsValidHostName(std::string(64, 'a') + ".org"));
  const struct {
    const char* text;
    int min;
    std::optional<int> port;
  } ports[] = {{"80", 1, 80}, {" 8080 ", 1, 8080}, {"65535", 1, 65535}, {"0", 0, 0},
               {"0", 1, {}},  {"65536", 1, {}},    {"99999x", 1, {}},   {"", 0, {}},
               {"-1", 0, {}}, {"8 0", 1, {}},      {"00080", 1, 80}};
  for (const auto& c : ports) EXPECT_EQ(ParsePortField(c.text, c.min), c.port) << c.text;
}

// The chosen proxy needs a host name or address and a port of 1-65535; the message names the
// field and the refused text, and *field points at it.
TEST(OptionRulesTest, ChosenProxyNeedsAValidAddressAndPort) {
  const struct {
    int used;
    const char *addr, *port, *socksAddr, *socksPort;
    std::string message;
    int field;
  } cases[] = {
      {0, "", "", "", "", "", -1},           // no proxy: nothing is checked
      {1, "proxy", "8080", "", "", "", -1},  // the other group may be empty
      {1, "proxy", "8080", "bad!!", "99999x", "", -1},
      {1, "", "8080", "socks", "1080", "HTTP Proxy: the address is missing", 0},
      {1, "bad host name!!", "8080", "", "",
       "HTTP Proxy: \"bad host name!!\" is not a host name or an IPv4 address", 0},
      {1, "proxy", "", "socks", "1080", "HTTP Proxy: the port must be a number from 1 to 65535", 1},
      {1, "proxy", "0", "", "", "HTTP Proxy: the port must be a number from 1 to 65535, not \"0\"",
       1},
      {1, "proxy", "99999x", "", "",
       "HTTP Proxy: the port must be a number from 1 to 65535, not \"99999x\"", 1},
      {2, "", "", "socks", "1080", "", -1},
      {2, "proxy", "80", "", "1080", "SOCKS Proxy: the address is missing", 4},
      {2, "proxy", "80", "socks", "70000",
       "SOCKS Proxy: the port must be a number from 1 to 65535, not \"70000\"", 5},
  };
  for (const auto& c : cases) {
    ProxyPageValues page;
    page.used = c.used;
    page.addr = c.addr;
    page.port = c.port;
    page.socksAddr = c.socksAddr;
    page.socksPort = c.socksPort;
    int field = 99;
    EXPECT_EQ(CheckProxyPage(page, &field), c.message)
        << c.used << " " << c.addr << ":" << c.port << " " << c.socksAddr << ":" << c.socksPort;
    EXPECT_EQ(field, c.field) << c.message;
  }
  // A port that is no port is never stored as a number made of its leading digits.
  ProxyPageValues page;
  page.socksPort = "99999x";
  Settings s;
  CopyProxyPage(page, s);
  EXPECT_EQ(s.proxy_socks_port, 0);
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
