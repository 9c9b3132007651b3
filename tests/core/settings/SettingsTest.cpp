/*
 * Exercises how Settings loads from and saves to a SettingsStore file, with passwords passing
 * through a SecretBox that has its own key file, and how Settings turns its proxy fields into a
 * ProxyCode. The fixture keeps both paths in one temporary directory, and its helpers open new
 * objects on them, so state passes between steps through the files alone. A typical test plants
 * raw values or saves a Settings, closes the store, then loads again and compares. Tests that save
 * without loading first create the option key themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/FileUtil.h"
#include "core/settings/SecretBox.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

constexpr const char* kOption = Settings::kOptionKey;

class SettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path StoreFile() const { return dir_ / "settings.reg"; }
  std::filesystem::path KeyFile() const { return dir_ / "settings.key"; }

  // Builds a new store and a new box on every call, so the result comes from what is on disk and
  // not from values an earlier object still holds in memory.
  Settings LoadFresh() {
    SettingsStore store(StoreFile());
    SecretBox box(KeyFile());
    Settings s;
    s.Load(store, box);
    return s;
  }

  // Opens and closes its own store each time. Calls in a row add up, so CreateKey has to leave the
  // values of an existing key alone: the proxy cases plant five values this way before one load.
  void Put(const char* name, StoreValue value) {
    SettingsStore store(StoreFile());
    store.CreateKey(kOption);
    store.Set(kOption, name, std::move(value));
  }

  // Googletest builds a new fixture object for each test, so the store and key files of one test
  // are not seen by the next.
  test::TempDir dir_;
};

TEST_F(SettingsTest, EmptyStoreGivesDefaultsAndStartUpWritesEveryValue) {
  SettingsStore store(StoreFile());
  SecretBox box(KeyFile());
  Settings s;
  // A value that is not the default shows that Load resets fields the store says nothing about,
  // and does not merely leave them as they were.
  s.skin_name = "dirty";
  s.Load(store, box);
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(s.proxy_port, 80);
  EXPECT_EQ(s.proxy_socks_port, 1080);
  EXPECT_EQ(s.timeout, 3000);
  EXPECT_EQ(s.timeout_web, 30000);
  EXPECT_EQ(s.threads_download, 5);
  EXPECT_EQ(s.skin_name, "SKINMAGIC_DEFAULT");
  // Load itself creates the key in an empty store, which is why the Save below needs no CreateKey.
  EXPECT_TRUE(store.KeyExists(kOption));

  s.Save(store, box);
  SettingsStore reread(StoreFile());
  for (const char* name :
       {"proxy_used",           "proxy_addr",       "proxy_port",        "proxy_username",
        "proxy_password",       "proxy_socks_addr", "proxy_socks_port",  "proxy_socks_username",
        "proxy_socks_password", "timeout",          "timeout_web",       "threads",
        "threads_download",     "maximum_upload",   "showlog",           "exception_lansharedriver",
        "exception_lanftp",     "include_lanftp",   "library_show_date", "library_show_size",
        "library_show_type",    "skin_type",        "skin_name"})
    EXPECT_TRUE(reread.Query(kOption, name).has_value()) << name;
  EXPECT_EQ(reread.Query(kOption, "timeout_web"), StoreValue::Number(30000));
}

TEST_F(SettingsTest, EveryValueRoundTripsIncludingTheCarriedOnes) {
  Settings s;
  s.proxy_used = 2;
  s.proxy_addr = "proxy.example";
  s.proxy_port = 3128;
  s.proxy_username = "hu";
  // The space and the quotes check that the text comes back unchanged by any quoting on the way.
  s.proxy_password = "hp \"secret\"";
  s.proxy_socks_addr = "127.0.0.1";
  s.proxy_socks_port = 1081;
  s.proxy_socks_username = "su";
  s.proxy_socks_password = "sp";
  s.timeout = 1;
  s.timeout_web = 2;
  s.threads = 3;
  s.threads_download = 4;
  s.maximum_upload = 6;
  // A negative number has to survive the store, whose numbers are built from uint32_t elsewhere in
  // these tests: -7 becomes 4294967289 and must read back as -7.
  s.showlog = -7;
  s.exception_lansharedriver = "C$;D$";
  s.exception_lanftp = "ftp.lan";
  s.include_lanftp = "ftp://a;ftp://b";
  s.library_show_date = 0;
  s.library_show_size = 0;
  s.library_show_type = 0;
  // With type 1 the name would have to be an existing file; type 0 lets "Blue" come back as it is.
  s.skin_type = 0;
  s.skin_name = "Blue";
  {
    // The scope closes the store and the box before the file is read again.
    SettingsStore store(StoreFile());
    store.CreateKey(kOption);
    SecretBox box(KeyFile());
    s.Save(store, box);
  }
  EXPECT_EQ(LoadFresh(), s);
}

TEST_F(SettingsTest, InvalidProxyChoiceLoadsAsNoProxy) {
  // Only the chosen proxy is checked, and it needs both an address and a port. Choice 1 with "h"
  // and port 0 becomes 0, while choice 2 with "s" and 1080 stays 2 although the HTTP fields are
  // empty. A choice outside 0 to 2, here 7, passes through unchanged.
  struct Case {
    int used;
    const char* addr;
    int port;
    const char* socksAddr;
    int socksPort;
    int expected;
  } cases[] = {
      {1, "", 8080, "s", 1080, 0}, {1, "h", 0, "s", 1080, 0}, {1, "h", 8080, "", 0, 1},
      {2, "h", 8080, "", 1080, 0}, {2, "h", 8080, "s", 0, 0}, {2, "", 0, "s", 1080, 2},
      {0, "", 0, "", 0, 0},        {7, "h", 1, "s", 1, 7},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(StoreFile());
    Put("proxy_used", StoreValue::Number(static_cast<uint32_t>(c.used)));
    Put("proxy_addr", StoreValue::Text(c.addr));
    Put("proxy_port", StoreValue::Number(static_cast<uint32_t>(c.port)));
    Put("proxy_socks_addr", StoreValue::Text(c.socksAddr));
    Put("proxy_socks_port", StoreValue::Number(static_cast<uint32_t>(c.socksPort)));
    EXPECT_EQ(LoadFresh().proxy_used, c.expected)
        << "used " << c.used << " addr '" << c.addr << "' port " << c.port << " socks '"
        << c.socksAddr << "' " << c.socksPort;
  }
}

TEST_F(SettingsTest, SkinFileThatDoesNotExistFallsBackToTheBuiltInSkin) {
  Put("skin_type", StoreValue::Number(1));
  Put("skin_name", StoreValue::Text((dir_ / "missing.smf").string()));
  Settings s = LoadFresh();
  EXPECT_EQ(s.skin_type, 0);
  EXPECT_EQ(s.skin_name, "SKINMAGIC_DEFAULT");

  ASSERT_TRUE(WriteFileAtomic(dir_ / "real.smf", "skin"));
  // Only the name is replaced. The type is still 1 in the store, because the fallback above
  // changed the loaded Settings and not the stored value.
  Put("skin_name", StoreValue::Text((dir_ / "real.smf").string()));
  s = LoadFresh();
  EXPECT_EQ(s.skin_type, 1);
  EXPECT_EQ(s.skin_name, (dir_ / "real.smf").string());
}

TEST_F(SettingsTest, ValuesOf256BytesOrOfTheWrongKindKeepTheirDefaults) {
  Put("proxy_addr", StoreValue::Text(std::string(254, 'a')));  // 255 bytes stored: taken
  Put("skin_name", StoreValue::Text(std::string(255, 'b')));   // 256 bytes stored: default
  // A plain password falls under the same limit, and a value that is too long is dropped whole,
  // not cut short.
  Put("proxy_password", StoreValue::Text(std::string(300, 'c')));
  Put("timeout_web", StoreValue::Text("123"));     // a text where a number belongs
  Put("proxy_socks_addr", StoreValue::Number(5));  // a number where a text belongs
  Settings s = LoadFresh();
  EXPECT_EQ(s.proxy_addr, std::string(254, 'a'));
  EXPECT_EQ(s.skin_name, "SKINMAGIC_DEFAULT");
  EXPECT_EQ(s.proxy_password, "");
  EXPECT_EQ(s.timeout_web, 30000);
  EXPECT_EQ(s.proxy_socks_addr, "");
}

TEST_F(SettingsTest, PlainPasswordIsReadAndSavedProtected) {
  Put("proxy_password", StoreValue::Text("plain-http-pw"));
  Put("proxy_socks_password", StoreValue::Text("plain-socks-pw"));
  // The remote password is migrated like the two proxy passwords, though it is not among the names
  // checked after start-up.
  Put("rpc_password", StoreValue::Text("plain-remote-pw"));
  {
    SettingsStore store(StoreFile());
    SecretBox box(KeyFile());
    Settings s;
    s.Load(store, box);
    EXPECT_EQ(s.proxy_password, "plain-http-pw");
    EXPECT_EQ(s.proxy_socks_password, "plain-socks-pw");
    EXPECT_EQ(s.rpc_password, "plain-remote-pw");
    s.Save(store, box);
  }
  // Searching the raw bytes finds a plain password anywhere in the file, not just under its own
  // name.
  auto raw = ReadFile(StoreFile());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("plain-http-pw"), std::string::npos);
  EXPECT_EQ(raw->find("plain-socks-pw"), std::string::npos);
  EXPECT_EQ(raw->find("plain-remote-pw"), std::string::npos);
  auto stored = SettingsStore(StoreFile()).Query(kOption, "proxy_password");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(SecretBox::IsProtected(stored->text));

  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Settings back = LoadFresh();
  EXPECT_EQ(back.proxy_password, "plain-http-pw");
  EXPECT_EQ(back.proxy_socks_password, "plain-socks-pw");
  EXPECT_EQ(back.rpc_password, "plain-remote-pw");
}

TEST_F(SettingsTest, ProtectedPasswordIsBoundToItsKeyAndItsName) {
  {
    SettingsStore store(StoreFile());
    store.CreateKey(kOption);
    SecretBox box(KeyFile());
    Settings s;
    s.proxy_password = "one";
    s.proxy_socks_password = "two";
    s.Save(store, box);
  }
  // A protected value moved to the other name does not open.
  {
    SettingsStore store(StoreFile());
    auto http = store.Query(kOption, "proxy_password");
    store.Set(kOption, "proxy_socks_password", *http);
  }
  Settings s = LoadFresh();
  // The untouched password still opens, so the key is good and the other one fails because of its
  // name alone.
  EXPECT_EQ(s.proxy_password, "one");
  EXPECT_EQ(s.proxy_socks_password, "");

  // Without the key nothing opens, and no ciphertext is ever taken for a password.
  std::filesystem::remove(KeyFile());
  s = LoadFresh();
  EXPECT_EQ(s.proxy_password, "");
}

TEST_F(SettingsTest, ASaveThatCannotBeWrittenSaysSoAndTheNextOneWritesIt) {
  SettingsStore store(StoreFile());
  SecretBox box(KeyFile());
  Settings s;
  s.Load(store, box);
  // A directory where the file goes: the write fails even for root, as a full disk would.
  std::filesystem::remove(StoreFile());
  std::filesystem::create_directory(StoreFile());
  s.timeout = 1234;
  EXPECT_FALSE(s.Save(store, box));
  EXPECT_TRUE(store.Unsaved());
  std::filesystem::remove(StoreFile());
  // Nothing in the settings changed since the failed attempt, so this passes only if the store
  // still counts the values as unwritten.
  EXPECT_TRUE(s.Save(store, box));
  EXPECT_FALSE(store.Unsaved());
  EXPECT_EQ(LoadFresh().timeout, 1234);
}

TEST_F(SettingsTest, AKeyFileThatIsAFifoIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading waits for a writer unless it is opened without blocking: the
  // start would hang here.
  ASSERT_EQ(::mkfifo(KeyFile().c_str(), 0600), 0);
  SecretBox box(KeyFile());
  // Without a usable key, Protect returns nothing instead of handing back the plain text.
  EXPECT_FALSE(box.Protect("secret", "proxy_password").has_value());
  EXPECT_FALSE(box.Unprotect("protected:1:AAAA", "proxy_password").has_value());
}

TEST(ProxyCode, FollowsTheChoiceAndTheUserName) {
  Settings s;
  s.proxy_addr = "h";
  s.proxy_port = 81;
  s.proxy_username = "hu";
  s.proxy_password = "hp";
  s.proxy_socks_addr = "s";
  s.proxy_socks_port = 1082;
  s.proxy_socks_username = "su";
  s.proxy_socks_password = "sp";

  s.proxy_used = 1;
  // The user name picks between two codes for each proxy: HTTP gives 4 with a name and 3 without,
  // SOCKS gives 2 with and 1 without.
  EXPECT_EQ(s.GetProxyCode(), (ProxyCode{4, "h", 81, "hu", "hp"}));
  s.proxy_used = 2;
  EXPECT_EQ(s.GetProxyCode(), (ProxyCode{2, "s", 1082, "su", "sp"}));
  // The passwords stay set, yet the codes below carry empty ones: a password is passed on only
  // along with a user name.
  s.proxy_username.clear();
  s.proxy_socks_username.clear();
  s.proxy_used = 1;
  EXPECT_EQ(s.GetProxyCode(), (ProxyCode{3, "h", 81, "", ""}));
  s.proxy_used = 2;
  EXPECT_EQ(s.GetProxyCode(), (ProxyCode{1, "s", 1082, "", ""}));
  // A choice other than 1 or 2 gives the empty code, even with both proxies filled in.
  s.proxy_used = 3;
  EXPECT_EQ(s.GetProxyCode(), (ProxyCode{0, "", 0, "", ""}));
}

}  // namespace
}  // namespace mirelune
