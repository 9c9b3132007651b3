// mirelune-node's commands for the maker's site and the recommendation mail, against a local
// home server (python3 -m http.server) and a local mail server (aiosmtpd): the upgrade check
// answers while the node goes on, and the mail arrives with the installer's address.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "core/common/FileUtil.h"
#include "core/net/TestPeers.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

// Runs a real node process against servers started on loopback ports and checks what its console
// answers, what the mail server stored and what the settings file holds. One test writes the
// settings file before the node starts, the other sets the same kind of values through console
// commands. In both, the servers must be listening and the mail folder must exist before the node
// is asked to send, and the settings have to be in place before the command that uses them.
TEST(SiteCommandsNodeTest, UpgradeCheckAndRecommendationMail) {
  // Declared first, so it is destroyed last, after the servers and the node that work inside it.
  TempDir root("site");
  // The server's root is www, so this folder answers under /home/mirelune/, the path the mailed
  // installer address also carries.
  const fs::path www = root.path() / "www" / "home" / "mirelune";
  fs::create_directories(www);
  ASSERT_TRUE(WriteFileAtomic(www / "mirepage.html", "<html>start</html>"));
  // The reply below is derived from these two lines: 1.30 is passed on as it stands and counts as
  // newer, and "faster search" comes back in capitals.
  ASSERT_TRUE(WriteFileAtomic(www / "qozversion.html", "version=1.30\nupdate=faster search\n"));
  const uint16_t httpPort = FreePort();
  Subprocess web({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  (root.path() / "www").string(), std::to_string(httpPort)},
                 {}, root.path());
  ASSERT_TRUE(WaitForListener(httpPort, 20s)) << web.Stderr();
  const uint16_t smtpPort = FreePort();
  fs::create_directories(root.path() / "mail");
  Subprocess smtp({"/usr/bin/python3", ProgramPath("smtp_server.py"), "127.0.0.1",
                   std::to_string(smtpPort), "sender", "secret", (root.path() / "mail").string()},
                  {}, root.path());
  ASSERT_TRUE(WaitForListener(smtpPort, 20s)) << smtp.Stderr();

  NodeProcess node(root.path(), "node", FreePort(), 100);
  fs::create_directories(root.path() / "node-home");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Start. The port is written as eight hex digits, so 8080 would become dword:00001f90;
  // the port in home_server is written before std::hex and stays decimal.
  std::ofstream(root.path() / "node-home" / "settings.reg")
      << "[Software\\Mirelune\\Option]\n"
      << "\"home_server\"=\"http://127.0.0.1:" << httpPort << "\"\n"
      << "\"mail_server\"=\"127.0.0.1\"\n"
      << "\"mail_port\"=dword:" << std::hex << std::setw(8) << std::setfill('0') << smtpPort
      << std::dec << "\n"
      << "\"mail_username\"=\"sender\"\n"
      << "\"mail_password\"=\"secret\"\n";
  ASSERT_TRUE(node.Start()) << node.Stderr();

  EXPECT_EQ(node.Lines("checkupgrade"),
            (std::vector<std::string>{"reachable\t1", "version\t1.30", "features\tFASTER SEARCH",
                                      "newer\t1"}))
      << node.Stderr();
  EXPECT_EQ(node.Lines("tellfriend me@example.org you@example.org"),
            std::vector<std::string>{"sent"})
      << node.Stderr() << smtp.Stderr();
  const std::string mail = ReadFile(root.path() / "mail" / "mail-1").value_or("<none>");
  EXPECT_NE(mail.find("to: you@example.org"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Mirelune"), std::string::npos) << mail;
  EXPECT_NE(mail.find("http://127.0.0.1:" + std::to_string(httpPort) + "/home/mirelune/setup.exe"),
            std::string::npos)
      << mail;
  // A refused recipient is a failure with the server's reply.
  const std::vector<std::string> refused = node.Lines("tellfriend me@example.org nobody@example.org");
  // Stops here on any other count, because the next checks index refused[0].
  ASSERT_EQ(refused.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(refused[0].rfind("error\t", 0), 0u);
  EXPECT_NE(refused[0].find("550"), std::string::npos) << refused[0];
  // Two fields: the word error and its message.
  EXPECT_EQ(node.Field("tellfriend not-an-address x", "error").size(), 2u);
  EXPECT_EQ(node.Quit(), 0);
}

// The mail settings set from the console reach the store (the password protected) and the mail
// goes out with them; refused values change nothing.
TEST(SiteCommandsNodeTest, MailServerSetFromTheConsole) {
  TempDir root("sitemail");
  const uint16_t smtpPort = FreePort();
  fs::create_directories(root.path() / "mail");
  Subprocess smtp({"/usr/bin/python3", ProgramPath("smtp_server.py"), "127.0.0.1",
                   std::to_string(smtpPort), "sender", "secret", (root.path() / "mail").string()},
                  {}, root.path());
  ASSERT_TRUE(WaitForListener(smtpPort, 20s)) << smtp.Stderr();
  NodeProcess node(root.path(), "node", FreePort(), 100);
  ASSERT_TRUE(node.Start()) << node.Stderr();

  // With nothing configured, the host and user fields are empty, the port is 25 and no password is
  // set.
  EXPECT_EQ(node.Lines("mailserver"),
            std::vector<std::string>{"mailserver\t\t25\t\tnopassword"});
  EXPECT_EQ(node.Field("tellfriend me@example.org you@example.org", "error").size(), 2u);
  EXPECT_EQ(node.Field("mailserver bad!host 25", "error").size(), 2u);
  EXPECT_EQ(node.Field("homeserver example.org", "error").size(), 2u);
  const std::string port = std::to_string(smtpPort);
  // The reply says only that a password is set, not which.
  EXPECT_EQ(node.Lines("mailserver 127.0.0.1 " + port + " sender secret"),
            std::vector<std::string>{"mailserver\t127.0.0.1\t" + port + "\tsender\tpassword"});
  // This test starts no home server, so the mail has to go out without one answering.
  EXPECT_EQ(node.Lines("homeserver http://127.0.0.1:9"),
            std::vector<std::string>{"homeserver\thttp://127.0.0.1:9"});
  EXPECT_EQ(node.Lines("tellfriend me@example.org you@example.org"),
            std::vector<std::string>{"sent"})
      << node.Stderr() << smtp.Stderr();
  EXPECT_TRUE(fs::exists(root.path() / "mail" / "mail-1"));
  EXPECT_EQ(node.Quit(), 0);
  // Read after the node has exited, so its last writes are included. An unreadable file gives an
  // empty text, which the mail_server check catches before the search for the password could pass
  // on it.
  const std::string store = ReadFile(root.path() / "node-home" / "settings.reg").value_or("");
  EXPECT_NE(store.find("\"mail_server\"=\"127.0.0.1\""), std::string::npos) << store;
  EXPECT_EQ(store.find("secret"), std::string::npos) << store;
}

}  // namespace
}  // namespace mirelune::test
