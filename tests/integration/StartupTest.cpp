// The programs started as a user starts them: single instance, first start, signals, files
// named on the command line (and handed over by a later start).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/media/PlaylistFile.h"
#include "core/settings/SettingsStore.h"
#include "core/transfers/DownloadListFile.h"
#include "support/ProgramPath.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

// Starts the GUI and the headless node as child processes and judges them by exit codes, printed
// text and the files they leave. Copies within a test share one home directory, which is how a
// later start finds the running one. The tests therefore wait for a line of output that shows the
// first copy is up before they start another, and read what is saved on shutdown only after the
// process has ended.
const std::string kGui = test::ProgramPath("mirelune");
const std::string kNode = test::ProgramPath("mirelune-node");

// googletest builds a new fixture for each test, so every test begins with empty directories and
// no copy from another test can hold its home. Settings and the hand-over socket live in home_;
// lists, playlists and tones live in work_.
class StartupTest : public ::testing::Test {
 protected:
  // The trace must be on because the tests wait for its lines on stderr. The noninteractive flag
  // lets a refused copy exit instead of waiting on its box, and the offscreen platform lets Qt run
  // without a display.
  std::map<std::string, std::string> Env() const {
    return {{"MIRELUNE_HOME", home_.path().string()},
            {"MIRELUNE_TRACE", "1"},
            {"MIRELUNE_LOOPBACK_ONLY", "1"},
            {"MIRELUNE_NONINTERACTIVE", "1"},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }
  // A tone in the working directory, made with ffmpeg.
  bool MakeTone(const std::string& name) {
    // The name is relative and lands in work_, the child's working directory. The tone lasts 30
    // seconds.
    test::Subprocess ffmpeg({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                             "lavfi", "-i", "sine=frequency=440:duration=30", name},
                            {}, logs_.path(), work_.path());
    return ffmpeg.Wait() == 0;
  }
  // The whole settings file as text. A missing file gives an empty string, so searches for a key
  // in it fail.
  std::string Store() const {
    std::ifstream in(home_.path() / "settings.reg");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  test::TempDir home_{"home"};
  test::TempDir work_{"work"};
  test::TempDir logs_{"logs"};
};

TEST_F(StartupTest, VersionIsPrinted) {
  for (const std::string& program : {kGui, kNode}) {
    test::Subprocess p({program, "--version"}, Env(), logs_.path());
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stdout(), "Mirelune 1.25\n");
  }
}

TEST_F(StartupTest, SecondCopyIsRefusedWhileTheFirstRunsOnAndSigtermShutsDownInOrder) {
  test::Subprocess first({kGui}, Env(), logs_.path(), work_.path());
  // Without this wait the second copy could get ahead of the first, and the wrong one would be
  // refused.
  ASSERT_TRUE(test::WaitFor([&] {
    return first.Stderr().find("CMainFrame shown") != std::string::npos;
  })) << first.Stderr();

  test::Subprocess second({kGui}, Env(), logs_.path(), work_.path());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Stderr().find("Mirelune already run."), std::string::npos);
  // The refusal has to come before the main window is shown, not after.
  EXPECT_EQ(second.Stderr().find("CMainFrame shown"), std::string::npos);
  // The headless node is the same program for this purpose.
  test::Subprocess node({kNode}, Env(), logs_.path(), work_.path());
  EXPECT_EQ(node.Wait(), 1);
  EXPECT_NE(node.Stderr().find("Mirelune already run."), std::string::npos);
  EXPECT_TRUE(first.Alive());

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Stderr();
  EXPECT_NE(first.Stderr().find("CGnuDoc stopped"), std::string::npos);

  // First start left every key and both directories behind.
  std::string store = Store();
  EXPECT_NE(store.find("[Software\\Mirelune\\Directory]"), std::string::npos);
  EXPECT_NE(store.find("[Software\\Mirelune\\P2pOption]"), std::string::npos);
  EXPECT_NE(store.find("\"skin_name\"=\"SKINMAGIC_DEFAULT\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(work_ / "TempDirctory"));
  EXPECT_TRUE(std::filesystem::is_directory(work_ / "SSLibrary"));
  // The tabs saved their lists on the way out: the playlist index and the library's sort.
  EXPECT_TRUE(std::filesystem::exists(work_ / "~myplaylist~"));
  EXPECT_NE(store.find("\"library_sort_item_state\""), std::string::npos);

  // The lock went with the first copy.
  test::Subprocess again({kGui}, Env(), logs_.path(), work_.path());
  ASSERT_TRUE(
      test::WaitFor([&] { return again.Stderr().find("CMainFrame shown") != std::string::npos; }));
  // The first copy was ended with SIGTERM and this one with SIGINT, so both signals are seen to
  // give exit code 0.
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0);
}

TEST_F(StartupTest, SignalEndsASecondCopyWaitingOnItsAlreadyRunBox) {
  test::Subprocess first({kGui}, Env(), logs_.path(), work_.path());
  ASSERT_TRUE(test::WaitFor([&] {
    return first.Stderr().find("CMainFrame shown") != std::string::npos;
  })) << first.Stderr();

  // Without MIRELUNE_NONINTERACTIVE the second copy waits on its box for a click.
  std::map<std::string, std::string> interactive = Env();
  // Only this one setting differs from the first copy's environment; home stays the same, so the
  // second copy still meets the first.
  interactive["MIRELUNE_NONINTERACTIVE"] = "0";
  // Each signal gets its own second copy, while the first runs on through both rounds.
  for (int signo : {SIGTERM, SIGINT}) {
    test::Subprocess second({kGui}, interactive, logs_.path(), work_.path());
    ASSERT_TRUE(test::WaitFor([&] {
      return second.Stderr().find("Mirelune already run.") != std::string::npos;
    })) << second.Stderr();
    // The message alone does not show that the box is waiting, since a noninteractive copy prints
    // it too and then exits.
    EXPECT_TRUE(second.Alive()) << "the box should wait for a click";
    second.Signal(signo);
    // A signal ends the wait but the start still counts as refused, hence 1 and not the 0 of an
    // orderly shutdown.
    EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 1) << "signal " << signo << "\n"
                                                        << second.Stderr();
  }
  EXPECT_TRUE(first.Alive());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Stderr();
}

TEST_F(StartupTest, FilesOfALaterStartPlayInTheRunningCopy) {
  ASSERT_TRUE(MakeTone("first.wav"));
  ASSERT_TRUE(MakeTone("second tone.wav"));
  // The programs are given relative names, but the trace and the saved playlist hold full paths,
  // so the full paths are built here for comparison.
  const std::string first = (work_.path() / "first.wav").string();
  const std::string second = (work_.path() / "second tone.wav").string();

  // Relative names are taken from where the program was started.
  test::Subprocess running({kGui, "first.wav"}, Env(), logs_.path(), work_.path());
  ASSERT_TRUE(test::WaitFor([&] {
    return running.Stderr().find("player: opened " + first) != std::string::npos;
  })) << running.Stderr();
  const std::filesystem::path socket = home_.path() / "mirelune.socket";
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  // The mask keeps the permission bits of group and others: mode 0600 gives 0, while 0660 would
  // give 060 and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "only the user may hand files over";

  test::Subprocess later({kGui, "second tone.wav"}, Env(), logs_.path(), work_.path());
  // Exit code 0 tells a start that handed its file over from a refused one, which ends with 1.
  EXPECT_EQ(later.Wait(std::chrono::seconds(20)), 0) << later.Stderr();
  EXPECT_EQ(later.Stderr().find("already run"), std::string::npos) << later.Stderr();
  EXPECT_EQ(later.Stderr().find("CMainFrame shown"), std::string::npos);
  // The file must be opened by the first copy, so it is that copy's trace that is searched.
  EXPECT_TRUE(test::WaitFor([&] {
    return running.Stderr().find("player: opened " + second) != std::string::npos;
  })) << running.Stderr();

  // Without files a second start is refused as before.
  test::Subprocess plain({kGui}, Env(), logs_.path(), work_.path());
  EXPECT_EQ(plain.Wait(), 1);
  EXPECT_NE(plain.Stderr().find("Mirelune already run."), std::string::npos);

  running.Signal(SIGTERM);
  EXPECT_EQ(running.Wait(), 0) << running.Stderr();
  // Both went into the default playlist, which was saved on the way out; the socket is gone.
  const auto playlist = PlaylistFile::PathFor(work_.path(), "default playlist");
  ASSERT_TRUE(playlist);
  std::ifstream saved(*playlist, std::ios::binary);
  std::stringstream text;
  text << saved.rdbuf();
  // An exact comparison: full paths in the order they were handed in, each ended by CR LF, and
  // nothing else in the file.
  EXPECT_EQ(text.str(), first + "\r\n" + second + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(StartupTest, MagnetLinksOfAStartAndOfALaterStartLandInTheTransfersList) {
  const std::string first =
      "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=first%20film";
  const std::string second =
      "magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=second";
  const std::filesystem::path list = work_.path() / "TempDirctory" / kDownloadListName;
  // The list file follows the rows within a second.
  auto saved = [&] {
    std::vector<std::pair<std::string, std::string>> rows;
    // The list is read from disk again on each call, so the waits below see it grow. Rows of any
    // other kind are left out of the count.
    for (const SavedTransfer& row : ReadDownloadList(list).rows) {
      if (row.hit.kind == 6) rows.emplace_back(row.hit.name, row.hit.location);
    }
    return rows;
  };
  test::Subprocess running({kGui, first}, Env(), logs_.path(), work_.path());
  // Waiting for the first row to be saved before the second start fixes the order that the last
  // check relies on.
  ASSERT_TRUE(test::WaitFor([&] { return saved().size() == 1; })) << running.Stderr();

  test::Subprocess later({kGui, second}, Env(), logs_.path(), work_.path());
  EXPECT_EQ(later.Wait(std::chrono::seconds(20)), 0) << later.Stderr();
  ASSERT_TRUE(test::WaitFor([&] { return saved().size() == 2; })) << running.Stderr();

  running.Signal(SIGTERM);
  EXPECT_EQ(running.Wait(), 0) << running.Stderr();
  // The name is the decoded dn value, so "first%20film" becomes "first film", while the location
  // keeps the link exactly as given. Both rows must still be in the file after shutdown.
  EXPECT_EQ(saved(), (std::vector<std::pair<std::string, std::string>>{{"first film", first},
                                                                       {"second", second}}));
}

TEST_F(StartupTest, NodeStartedElsewhereKeepsTheFirstWorkingDirectory) {
  {
    // This first run, with work_ as its working directory, must end before the next start, or that
    // one would be refused as a second copy.
    test::Subprocess node({kNode}, Env(), logs_.path(), work_.path());
    ASSERT_TRUE(
        test::WaitFor([&] { return node.Stdout().find("node running") != std::string::npos; }));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.Wait(), 0);
  }
  test::TempDir elsewhere("elsewhere");
  test::Subprocess node({kNode}, Env(), logs_.path(), elsewhere.path());
  ASSERT_TRUE(
      test::WaitFor([&] { return node.Stdout().find("node running") != std::string::npos; }));
  // The slash after the path makes the directory match in full, not just as the beginning of a
  // longer name.
  EXPECT_NE(node.Stdout().find("node running in " + work_.path().string() + "/"), std::string::npos)
      << node.Stdout();
  // The library directory must not appear where the second run was started.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "SSLibrary"));
  node.Signal(SIGTERM);
  EXPECT_EQ(node.Wait(), 0);
}

}  // namespace
}  // namespace mirelune
