// The whole way of a Gnutella download through the windows: the application's P2P controller in
// this process, two mirelune-node sources on their own loopback addresses sharing one file, a
// search in the Search tab, its result (one row for both sources) handed over to the Transfers
// list, the job running and completing, and the file showing in the Library tab.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QComboBox>

#include "GuiTestSupport.h"
#include "core/app/AppCore.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/session/EngineSession.h"
#include "gui/SearchTestSupport.h"
#include "gui/library/CLibraryListview.h"
#include "gui/library/CViewLibrary.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CSearchListview.h"
#include "gui/search/CSearchView.h"
#include "gui/search/CSearchView_Panel.h"
#include "gui/search/CViewSearch.h"
#include "gui/transfers/CDownloadListview.h"
#include "gui/transfers/CViewTransfers.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/Subprocess.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NodeProcess;

template <class Pred>
bool WaitFor(Pred done, int ms) {
  return test::SearchTabFixture::WaitFor(std::move(done), ms);
}

// MIRELUNE_HOME points at `home` while it lives.
class HomeDirectory {
 public:
  explicit HomeDirectory(const fs::path& home) {
    if (const char* old = std::getenv("MIRELUNE_HOME")) saved_ = old;
    fs::create_directories(home);
    ::setenv("MIRELUNE_HOME", home.c_str(), 1);
  }
  ~HomeDirectory() {
    if (saved_.empty()) {
      ::unsetenv("MIRELUNE_HOME");
    } else {
      ::setenv("MIRELUNE_HOME", saved_.c_str(), 1);
    }
  }

 private:
  std::string saved_;
};

TEST(TransfersEndToEnd, AResultFromTwoNodesDownloadsIntoTheLibrary) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir root("transfers-e2e");
  const std::string kName = "moon walk.mp3";
  std::string content(3 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : content) c = static_cast<char>(random());
  const fs::path shared = root.path() / "shared";
  fs::create_directories(shared);
  ASSERT_TRUE(WriteFileAtomic(shared / kName, content));

  // Two sources, each on its own address, sharing the same file.
  // One tick a second: a finished upload stays listed for half a minute, long enough to ask.
  NodeProcess a(root.path(), "a", test::FreePort(), 1000);
  NodeProcess b(root.path(), "b", test::FreePort(), 1000);
  a.AddArguments({"--bind", "127.0.0.2"});
  b.AddArguments({"--bind", "127.0.0.3"});
  for (NodeProcess* node : {&a, &b}) {
    ASSERT_TRUE(node->Start()) << node->Stderr();
    node->Lines("share " + shared.string());
  }
  for (NodeProcess* node : {&a, &b})
    ASSERT_TRUE(test::WaitFor([&] { return node->Has("hashed", "hashed\t1\t1"); }, 60s))
        << node->Stderr();

  // The application as the program starts it, with its own per-user and working directories.
  HomeDirectory home(root.path() / "app-home");
  const fs::path work = root.path() / "app-work";
  fs::create_directories(work);
  ASSERT_TRUE(WriteFileAtomic(work / "WebCache.net", "http://127.0.0.1:1/none\n"));
  EventLoop loop;
  QtEventLoopBridge bridge{loop};
  AppCore core;
  EngineSession session(loop, core);
  SessionOptions options;
  options.currentDirectory = work.string();
  options.announcedAddress = "127.0.0.1";
  options.announcedPort = std::to_string(test::FreePort());
  TransferTiming timing;
  timing.idle = 200ms;
  timing.poll = 200ms;
  options.timing = timing;
  ASSERT_EQ(session.Start(options), EngineSession::StartResult::kStarted);
  CGnuDoc* doc = core.GnuDoc();
  ASSERT_NE(doc, nullptr);
  auto frame = std::make_unique<CMainFrame>(loop, core.libraryDirectory,
                                            std::make_unique<test::FakeTrayHost>(true),
                                            test::SilentPlayerOptions());
  frame->OpenTabs("", session);
  // The window shows the session's list, which the session alone starts and stops.
  ASSERT_EQ(&frame->TransfersView()->Jobs(), session.Jobs());
  frame->show();

  for (NodeProcess* node : {&a, &b}) node->Lines("connect 127.0.0.1:" + core.announcedPort);
  ASSERT_TRUE(WaitFor([&] { return doc->ConnectedNodeCount() == 2; }, 30000))
      << a.Stderr() << b.Stderr();

  // The search, as the user starts it in the Search tab.
  CSearchBar& bar = *frame->SearchView()->Bar();
  bar.KeywordBox()->setEditText(QStringLiteral("moon walk"));
  bar.TypeBox()->setCurrentIndex(1);
  bar.OnStartSearch();
  CSearchView_Panel* panel = frame->SearchView()->View()->CurrentPanel();
  ASSERT_NE(panel, nullptr);
  CSearchListview& results = *panel->List();
  ASSERT_TRUE(WaitFor([&] { return results.Model()->Count() == 1; }, 30000))
      << a.Stderr() << b.Stderr();
  EXPECT_EQ(results.Model()->Cell(0, 0), kName);

  // Handed over, the row lands in the Transfers list, runs and completes.
  results.DownloadHighlighted(0);
  CViewTransfers& transfers = *frame->TransfersView();
  ASSERT_EQ(transfers.Jobs().Count(), 1);
  bool sawRunning = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (transfers.Jobs().Count() != 1) return true;
        if (transfers.Jobs().Row(0).StateImage() == TransferRow::kFailed) return true;
        sawRunning = sawRunning || transfers.List()->StateImageOf(0) == TransferRow::kRunning;
        return transfers.Jobs().Row(0).progress == "completed";
      },
      120000))
      << transfers.Jobs().Row(0).progress << " / " << transfers.Jobs().Row(0).hosts;
  ASSERT_EQ(transfers.Jobs().Count(), 1);
  EXPECT_TRUE(sawRunning);
  // The file came from the sources (on loopback the first one may well send all of it).
  uint64_t sent = 0;
  for (NodeProcess* node : {&a, &b}) {
    for (const std::string& line : node->Lines("uploads")) {
      std::vector<std::string> f;
      std::stringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() >= 3 && f[1] == kName) sent += std::stoull(f[2]);
    }
  }
  EXPECT_GE(sent, content.size());
  EXPECT_EQ(transfers.List()->StateImageOf(0), TransferRow::kCompleted);
  EXPECT_EQ(transfers.List()->Model()->Cell(0, TransferRow::kColProgress), "completed");

  // The file is in the library, byte for byte, and the Library tab lists it.
  const fs::path arrived = fs::path(core.libraryDirectory) / kName;
  EXPECT_TRUE(ReadFile(arrived.string(), 8u << 20).value_or("") == content);
  ASSERT_NE(frame->LibraryView(), nullptr);
  const CListModelEx& library = *frame->LibraryView()->List()->Model();
  bool listed = false;
  for (int r = 0; r < library.Count(); ++r) listed = listed || library.Cell(r, 0) == kName;
  EXPECT_TRUE(listed);

  // The window goes first; the session's list outlives it and is saved when the session stops.
  frame.reset();
  EXPECT_EQ(session.Jobs()->Count(), 1);
  session.Stop();
  EXPECT_EQ(a.Quit(), 0);
  EXPECT_EQ(b.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
