// A Gnutella download read back from its state file without its partial file: whether its
// finished file is in the library already is found by the disk worker, and the answer comes
// back through the loop before anything starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/common/Base32.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gtransfer/DownloadShell.h"
#include "core/gtransfer/DownloadState.h"
#include "core/net/EventLoop.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

TEST(LibraryCheckTest, TheFinishedFileIsLookedForOffTheLoopBeforeTheDownloadResumes) {
  // The contents are one repeated letter, so the wrong file below has exactly the same length and
  // only its hash can tell it apart.
  const std::string content(300000, 'm');
  const Sha1Digest digest = Sha1Of(content);
  const std::string sha1 = Base32Encode(digest.data(), digest.size());
  const struct {
    const char* what;
    const char* inLibrary;  // the file the library holds, with its bytes
    std::string bytes;
    bool finished;
  } cases[] = {
      {"the very file", "song.mp3", content, true},
      {"a renumbered copy", "song 1.mp3", content, true},
      {"same length, other bytes", "song.mp3", std::string(300000, 'x'), false},
      {"nothing", nullptr, {}, false},
  };
  // Each case gets its own folder, loop and document, so no state file or library file carries
  // over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir work{"library-check"};
    ASSERT_TRUE(WriteFileAtomic(work / "WebCache.net", "http://127.0.0.1:1/none\n"));
    const fs::path library = work / "library";
    fs::create_directories(library);
    if (c.inLibrary != nullptr) {
      ASSERT_TRUE(WriteFileAtomic(library / c.inLibrary, c.bytes));
    }

    EventLoop loop;
    CGnuDoc doc(work.path().string() + "/");
    doc.SetDownloadPath(library.string());
    // The loop is attached before LoadBackup, since the worker's answer comes back through it.
    doc.AttachLoop(loop);
    DownloadState state;
    state.active = true;  // it had begun: its partial file went with the move
    state.name = "song.mp3";
    state.fileLength = static_cast<int64_t>(content.size());
    state.completed = state.fileLength;
    state.sha1 = sha1;
    state.search = "song";
    // The state file's name is built from the same name, length, search text and hash that the
    // state holds; changing one without the other would make the two disagree.
    const fs::path nfo =
        DownloadShell::PartialFolder(doc) /
        (PartialFileName(state.name, state.fileLength, state.search, sha1) + ".nfo");
    fs::create_directories(nfo.parent_path());
    ASSERT_TRUE(WriteDownloadState(nfo, state));

    std::unique_ptr<DownloadShell> shell = DownloadShell::LoadBackup(doc, nullptr, 7, "song.mp3");
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->CheckingLibrary()) << "the hashing is not done inside the call";
    // Starting and ticking while the look is still open must neither connect nor create a partial
    // file. The loop has not run yet, so the answer cannot have been delivered.
    shell->StartNow(0);
    shell->Tick();
    EXPECT_FALSE(shell->Active() && shell->ConnectionCount() > 0);
    EXPECT_FALSE(fs::exists(shell->Plan().PartialPath())) << "no fresh partial file meanwhile";

    // Bounded waiting: 500 turns of up to 10 ms, about five seconds, before the assertion below
    // reports a look that never ended.
    for (int i = 0; i < 500 && shell->CheckingLibrary(); ++i)
      loop.RunOnce(std::chrono::milliseconds(10));
    ASSERT_FALSE(shell->CheckingLibrary());
    EXPECT_EQ(shell->Finished(), c.finished);
    // The state file goes once the finished file is found. Otherwise it must stay, as the download
    // still needs it.
    EXPECT_EQ(fs::exists(nfo), !c.finished);
    if (c.finished) {
      // The path is that of the file actually found, so the renumbered copy is reported as "song
      // 1.mp3" and not under the name in the state.
      EXPECT_EQ(shell->FinalPath(), library / c.inLibrary);
      EXPECT_EQ(shell->StatusText(), "100%");
    } else {
      // A file of the right name and length but with other bytes counts the same as an empty
      // library.
      EXPECT_TRUE(shell->FinalPath().empty());
      EXPECT_TRUE(shell->Active()) << "it goes on as it was";
    }
    shell.reset();
  }
}

// A download given up while its look in the library runs waits for nothing and keeps its state
// file for the next resume.
TEST(LibraryCheckTest, ALookGivenUpLeavesTheStateFile) {
  test::TempDir work{"library-check"};
  ASSERT_TRUE(WriteFileAtomic(work / "WebCache.net", "http://127.0.0.1:1/none\n"));
  const std::string content(1 << 20, 'q');
  const Sha1Digest digest = Sha1Of(content);
  fs::create_directories(work / "library");
  // The library holds the exact file, so an uncancelled look would end in Finished. This is what
  // gives the checks after Cancel their meaning.
  ASSERT_TRUE(WriteFileAtomic(work / "library" / "tune.ogg", content));
  EventLoop loop;
  CGnuDoc doc(work.path().string() + "/");
  doc.SetDownloadPath((work / "library").string());
  doc.AttachLoop(loop);
  DownloadState state;
  state.active = true;
  state.name = "tune.ogg";
  state.fileLength = static_cast<int64_t>(content.size());
  state.sha1 = Base32Encode(digest.data(), digest.size());
  // The search text is empty here because state.search was never set; the name has to follow the
  // state.
  const fs::path nfo = DownloadShell::PartialFolder(doc) /
                       (PartialFileName(state.name, state.fileLength, "", state.sha1) + ".nfo");
  fs::create_directories(nfo.parent_path());
  ASSERT_TRUE(WriteDownloadState(nfo, state));
  std::unique_ptr<DownloadShell> shell = DownloadShell::LoadBackup(doc, nullptr, 3, "tune.ogg");
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->CheckingLibrary());
  // Cancel ends the checking state at once, with no turn of the loop in between.
  shell->Cancel();
  EXPECT_FALSE(shell->CheckingLibrary());
  EXPECT_FALSE(shell->Finished());
  // These turns give a late answer from the worker the chance to arrive; it must not turn the
  // cancelled download into a finished one.
  for (int i = 0; i < 5; ++i) loop.RunOnce(std::chrono::milliseconds(5));
  EXPECT_FALSE(shell->Finished()) << "no result after it was given up";
  // Contrast with the finished case above, where the state file is removed.
  EXPECT_TRUE(fs::exists(nfo));
}

}  // namespace
}  // namespace mirelune
