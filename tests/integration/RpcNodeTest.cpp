// mirelune-node's remote control driven by the real transmission-remote and by a stdlib-Python
// client: jobs of every kind listed, torrents added from a file, a magnet link and web
// addresses, stopped, started, their files skipped and removed; the login, the session-id
// handshake and the whitelist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/FileUtil.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune::test {
namespace {

struct RemoteRun {
  std::string out;
  int status;
};

class RpcNodeTest : public ::testing::Test {
 protected:
  // The node's settings before its start: the remote control's login and whitelist.
  void Configure(const std::string& name, const std::map<std::string, std::string>& texts) {
    const fs::path home = root_.path() / (name + "-home");
    fs::create_directories(home);
    SettingsStore store(home / "settings.reg");
    store.CreateKey(Settings::kOptionKey);
    for (const auto& [key, value] : texts) store.SetText(Settings::kOptionKey, key, value);
  }
  std::unique_ptr<NodeProcess> StartNode(const std::string& name) {
    rpcPort_ = FreePort();
    auto node = std::make_unique<NodeProcess>(root_.path(), name, FreePort(), 100);
    node->AddArguments({"--rpc-port", std::to_string(rpcPort_)});
    EXPECT_TRUE(node->Start()) << node->Stderr();
    return node;
  }
  RemoteRun Remote(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/transmission-remote",
                                     "127.0.0.1:" + std::to_string(rpcPort_)};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess remote(argv, {{"HOME", root_.path().string()}}, root_.path());
    const int status = remote.Wait(std::chrono::seconds(30));
    return {remote.Stdout() + remote.Stderr(), status};
  }
  // The -l line of a job ("" when not listed).
  std::string ListLine(const std::string& name, std::vector<std::string> login = {}) {
    login.push_back("-l");
    const std::string out = Remote(login).out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(name) != std::string::npos) return line;
    return {};
  }
  // The id transmission-remote shows first on the job's -l line.
  std::string IdOf(const std::string& name) {
    std::istringstream words(ListLine(name));
    std::string id;
    words >> id;
    if (!id.empty() && id.back() == '*') id.pop_back();  // the mark of a job with an error
    return id;
  }
  // A two-file torrent made by mktorrent.
  fs::path MakeTorrent(const std::string& name) {
    const fs::path folder = root_.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "one.bin") << std::string(40000, 'a');
    std::ofstream(folder / "two.bin") << std::string(70000, 'b');
    const fs::path torrent = root_.path() / (name + ".torrent");
    Subprocess mk({"/usr/bin/mktorrent", "-a", "http://127.0.0.1:1/announce", "-o",
                   torrent.string(), folder.string()},
                  {}, root_.path());
    EXPECT_EQ(mk.Wait(), 0) << mk.Stderr();
    return torrent;
  }

  TempDir root_{"rpcnode"};
  uint16_t rpcPort_ = 0;
};

TEST_F(RpcNodeTest, TransmissionRemoteDrivesJobsOfEveryKind) {
  auto node = StartNode("node");
  const fs::path torrent = MakeTorrent("album");
  EXPECT_EQ(Remote({"-a", torrent.string()}).status, 0);
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=tune";
  EXPECT_EQ(Remote({"-a", magnet}).status, 0);
  // The same torrent again is the job there already, not a second one.
  EXPECT_EQ(Remote({"-a", torrent.string()}).status, 0);
  // Jobs of the other kinds share the id space.
  ASSERT_EQ(node->Field("resumedownload song.mp3", "download").size(), 2u);

  // Web addresses: a torrent served by a web server becomes a torrent job, a file a web link.
  const fs::path served = root_.path() / "served";
  fs::create_directories(served);
  const fs::path other = MakeTorrent("second");
  fs::copy_file(other, served / "second.torrent");
  std::ofstream(served / "clip.bin") << std::string(5000, 'c');
  const uint16_t webPort = FreePort();
  Subprocess web({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  served.string(), std::to_string(webPort)},
                 {}, root_.path());
  const std::string base = "http://127.0.0.1:" + std::to_string(webPort) + "/";
  ASSERT_TRUE(WaitFor(
      [&] {
        return Remote({"-a", base + "second.torrent"}).status == 0;
      },
      20s))
      << Remote({"-a", base + "second.torrent"}).out;
  EXPECT_EQ(Remote({"-a", base + "clip.bin"}).status, 0);
  // An address the server does not have is an error, not a job.
  const RemoteRun missing = Remote({"-a", base + "missing.bin"});
  EXPECT_NE(missing.out.find("404"), std::string::npos) << missing.out;

  const std::string list = Remote({"-l"}).out;
  for (const char* name : {"album", "tune", "song.mp3", "second", "clip.bin"})
    EXPECT_NE(list.find(name), std::string::npos) << name << " in\n" << list;
  EXPECT_EQ(Remote({"-l"}).out.find("album"), Remote({"-l"}).out.rfind("album")) << list;

  const std::string album = IdOf("album");
  ASSERT_FALSE(album.empty());
  const std::string files = Remote({"-t", album, "-f"}).out;
  EXPECT_NE(files.find("one.bin"), std::string::npos) << files;
  EXPECT_NE(files.find("two.bin"), std::string::npos) << files;

  // -G skips a file, -g wants it again; -f shows the choice.
  auto wantedColumn = [&](const std::string& file) {
    std::istringstream lines(Remote({"-t", album, "-f"}).out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(file) != std::string::npos)
        return line.find(" No ") != std::string::npos ? "No" : "Yes";
    return "missing";
  };
  const std::string twoIndex = files.find("two.bin") < files.find("one.bin") ? "0" : "1";
  EXPECT_EQ(Remote({"-t", album, "-G", twoIndex}).status, 0);
  EXPECT_STREQ(wantedColumn("two.bin"), "No");
  EXPECT_STREQ(wantedColumn("one.bin"), "Yes");
  EXPECT_EQ(Remote({"-t", album, "-g", twoIndex}).status, 0);
  EXPECT_STREQ(wantedColumn("two.bin"), "Yes");

  // -S holds the job, -s lets it go on.
  ASSERT_TRUE(WaitFor([&] { return ListLine("album").find("Stopped") == std::string::npos; }, 10s));
  EXPECT_EQ(Remote({"-t", album, "-S"}).status, 0);
  EXPECT_NE(ListLine("album").find("Stopped"), std::string::npos);
  EXPECT_EQ(Remote({"-t", album, "-s"}).status, 0);
  EXPECT_EQ(ListLine("album").find("Stopped"), std::string::npos);

  // Verify opens the torrent again; reannounce asks its trackers; both leave it listed.
  EXPECT_EQ(Remote({"-t", album, "-v"}).status, 0);
  EXPECT_EQ(Remote({"-t", album, "--reannounce"}).status, 0);
  EXPECT_NE(ListLine("album"), "");

  // A session setting reaches the engine and the settings file; a folder elsewhere is refused.
  const uint16_t peerPort = FreePort();
  EXPECT_EQ(Remote({"-p", std::to_string(peerPort)}).status, 0);
  const std::string other2 = MakeTorrent("third").string();
  const RemoteRun elsewhere = Remote({"-a", other2, "-w", root_.path().string()});
  EXPECT_NE(elsewhere.out.find("download-dir"), std::string::npos) << elsewhere.out;
  EXPECT_EQ(ListLine("third"), "");

  const RemoteRun info = Remote({"-si"});
  EXPECT_NE(info.out.find("Listenport: " + std::to_string(peerPort)), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("RPC version: 16"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Download directory: " + (node->Work() / "SSLibrary").string()),
            std::string::npos)
      << info.out;
  const RemoteRun stats = Remote({"-st"});
  EXPECT_EQ(stats.status, 0);
  EXPECT_NE(stats.out.find("Started 1 times"), std::string::npos) << stats.out;

  // The Python client checks every field's type over these jobs.
  Subprocess client(
      {"/usr/bin/python3", ProgramPath("rpc_client.py"), std::to_string(rpcPort_), "5"}, {},
      root_.path());
  EXPECT_EQ(client.Wait(std::chrono::seconds(60)), 0) << client.Stdout() << client.Stderr();
  EXPECT_NE(client.Stdout().find("all checks ok"), std::string::npos) << client.Stdout();

  // A finished web link removed with its data: its file leaves the library.
  const fs::path clip = node->Work() / "SSLibrary" / "clip.bin";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(clip); }, 20s))
      << Remote({"-l"}).out << Remote({"-t", IdOf("clip.bin"), "-i"}).out << node->Stderr();
  ASSERT_TRUE(WaitFor([&] { return ListLine("clip.bin").find("100%") != std::string::npos; }, 10s));
  EXPECT_EQ(Remote({"-t", IdOf("clip.bin"), "--remove-and-delete"}).status, 0);
  EXPECT_EQ(ListLine("clip.bin"), "");
  EXPECT_FALSE(fs::exists(clip));

  // -r removes the job; the node's own list no longer has it either.
  EXPECT_EQ(Remote({"-t", album, "-r"}).status, 0);
  EXPECT_EQ(ListLine("album"), "");
  EXPECT_FALSE(node->Has("jobs", "album"));
  EXPECT_EQ(node->Quit(), 0);
}

TEST_F(RpcNodeTest, LoginHandshakeAndWhitelistGuardEveryCall) {
  const std::string password = "s3cret-Pa55";
  Configure("guarded", {{"rpc_username", "ann"}, {"rpc_password", password}});
  auto node = StartNode("guarded");
  const std::string login = "ann:" + password;

  const RemoteRun ok = Remote({"-n", login, "-l"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  const RemoteRun wrong = Remote({"-n", "ann:nope", "-l"});
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.out.find("401"), std::string::npos) << wrong.out;
  EXPECT_NE(Remote({"-l"}).status, 0);
  EXPECT_NE(Remote({"-n", "bob:" + password, "-l"}).status, 0);
  EXPECT_EQ(Remote({"-n", login, "-a", "magnet:?xt=urn:btih:" + std::string(40, 'a')}).status, 0);
  EXPECT_NE(ListLine(std::string(40, 'a'), {"-n", login}), "");

  // With the right login but no session id: 409 and the id; curl sends no id of its own.
  const std::string url = "http://127.0.0.1:" + std::to_string(rpcPort_) + "/transmission/rpc";
  Subprocess curl(
      {"/usr/bin/curl", "-s", "-i", "-u", login, "-d", R"({"method":"session-get"})", url}, {},
      root_.path());
  ASSERT_EQ(curl.Wait(), 0);
  EXPECT_NE(curl.Stdout().find("HTTP/1.1 409"), std::string::npos) << curl.Stdout();
  EXPECT_NE(curl.Stdout().find("X-Transmission-Session-Id: "), std::string::npos);

  // A client from another address is refused before anything it sends is read.
  Subprocess outsider({"/usr/bin/curl", "-s", "-i", "--interface", "127.0.0.2", "-u", login, "-d",
                       R"({"method":"session-get"})", url},
                      {}, root_.path());
  outsider.Wait();
  EXPECT_NE(outsider.Stdout().find("HTTP/1.1 403"), std::string::npos) << outsider.Stdout();
  EXPECT_EQ(outsider.Stdout().find("X-Transmission-Session-Id"), std::string::npos);

  // The Python client with the login: the same checks pass.
  Subprocess client({"/usr/bin/python3", ProgramPath("rpc_client.py"), std::to_string(rpcPort_),
                     "1", "ann", password},
                    {}, root_.path());
  EXPECT_EQ(client.Wait(std::chrono::seconds(60)), 0) << client.Stdout() << client.Stderr();
  EXPECT_EQ(node->Quit(), 0) << node->Stderr();

  // The password is stored protected and never written in the clear, nor said by the node.
  std::ifstream in(root_.path() / "guarded-home" / "settings.reg", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("rpc_password"), std::string::npos);
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(node->Stderr().find(password), std::string::npos);
}

// The console switches the remote control off and on again while the node runs, on the port
// the start named; a word it does not know changes nothing.
TEST_F(RpcNodeTest, TheConsoleSwitchesTheRemoteControlOffAndOn) {
  auto node = StartNode("switched");
  const std::string running = "rpc\trunning\t127.0.0.1\t" + std::to_string(rpcPort_) + "\tno login";
  EXPECT_TRUE(node->Has("rpc", running)) << node->Lines("rpc")[0];
  EXPECT_TRUE(node->Has("rpc sideways", "error\tusage: rpc [on | off]"))
      << node->Lines("rpc sideways")[0];
  EXPECT_EQ(Remote({"-l"}).status, 0);

  EXPECT_TRUE(node->Has("rpc off", "rpc\toff"));
  const RemoteRun refused = Remote({"-l"});
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_TRUE(node->Has("rpc on", running));
  const RemoteRun served = Remote({"-l"});
  EXPECT_EQ(served.status, 0) << served.out;
  EXPECT_EQ(node->Quit(), 0) << node->Stderr();
}

}  // namespace
}  // namespace mirelune::test
