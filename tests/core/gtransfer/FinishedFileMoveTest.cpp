// The last move of a download: whatever name it is given, the file lands in its directory, under
// a safe name, and never over a file that is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "core/gtransfer/FinishedFileMove.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

TEST(FinishedFileMoveTest, NamesFromOutsideStayInTheDirectory) {
  test::TempDir root("move");
  const fs::path library = root / "a" / "b" / "library";
  struct Case {
    const char* name;
    const char* landed;  // the name in the library
  };
  const Case cases[] = {
      {"song.mp3", "song.mp3"},
      {"/tmp/X", "_tmp_X"},     // a URL's "%2Ftmp%2FX" decoded
      {"../../X", "_.._.._X"},  // "%2e%2e%2f%2e%2e%2fX" decoded
      {"..", "_"},
      {"a\\..\\b", "a_.._b"},
      {"song.mp3", "song 1.mp3"},  // taken: renumbered, the first one kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path partial = root / "partial";
    std::ofstream(partial) << c.name;
    const fs::path to = MoveWithoutReplacing(partial, library, c.name);
    ASSERT_FALSE(to.empty());
    EXPECT_EQ(to, library / c.landed);
    EXPECT_TRUE(fs::is_regular_file(to));
    EXPECT_FALSE(fs::exists(partial));
  }
  // Nothing went anywhere but the library.
  for (const auto& e : fs::recursive_directory_iterator(root.path())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), library) << e.path();
    }
  }
  std::ifstream first(library / "song.mp3");
  std::string text;
  std::getline(first, text);
  EXPECT_EQ(text, "song.mp3");
}

// A folder on another file system than the temporary directory (/dev/shm is a tmpfs), or empty.
fs::path OtherFileSystem(const fs::path& here) {
  struct stat a {
  }, b{};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    return {};
  std::string pattern = "/dev/shm/mirelune-move-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FinishedFileMoveTest, AcrossFileSystemsTheFinalNameOnlyEverHoldsTheWholeFile) {
  test::TempDir root("move");
  const fs::path library = OtherFileSystem(root.path());
  if (library.empty()) GTEST_SKIP() << "no second file system (/dev/shm) to move across";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{library};

  // A whole move: the bytes arrive, the download's file goes, no copy is left, a taken name is
  // renumbered.
  const std::string bytes(3 * 65536 + 17, 'x');
  for (const char* landed : {"clip.avi", "clip 1.avi"}) {
    const fs::path partial = root / "partial";
    std::ofstream(partial, std::ios::binary) << bytes;
    EXPECT_EQ(MoveWithoutReplacing(partial, library, "clip.avi"), library / landed);
    EXPECT_FALSE(fs::exists(partial));
  }
  EXPECT_EQ(Names(library), (std::vector<std::string>{"clip 1.avi", "clip.avi"}));
  EXPECT_EQ(fs::file_size(library / "clip 1.avi"), bytes.size());

  // Killed in the middle of the copy: the final name does not exist (or holds every byte), the
  // download still has its file, and the start's sweep takes the cut copy away.
  const fs::path big = root / "big";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string chunk(1 << 20, 'y');
    for (int i = 0; i < 256; ++i) out << chunk;
  }
  const uintmax_t size = fs::file_size(big);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MoveWithoutReplacing(big, library, "big.mkv");
    ::_exit(0);
  }
  // Whatever the move puts in the library first shows the copy is under way.
  bool copying = false;
  for (int i = 0; i < 4000 && !copying; ++i) {
    copying = Names(library).size() > 2;
    if (!copying) ::usleep(250);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(copying) << "the copy was never seen under way";
  const bool moved = fs::exists(library / "big.mkv");
  if (moved) {
    EXPECT_EQ(fs::file_size(library / "big.mkv"), size);
  } else {
    EXPECT_TRUE(fs::exists(big));
    EXPECT_EQ(fs::file_size(big), size);
  }
  EXPECT_EQ(RemoveMovingLeftovers(library), moved ? 0 : 1);
  for (const std::string& n : Names(library)) EXPECT_NE(n.rfind(".mirelune-moving-", 0), 0u) << n;
  // The download moves again, whole.
  if (fs::exists(big)) {
    EXPECT_EQ(MoveWithoutReplacing(big, library, "big.mkv"), library / "big.mkv");
    EXPECT_EQ(fs::file_size(library / "big.mkv"), size);
  }
}

TEST(FinishedFileMoveTest, TheSweepLeavesCopiesOfLiveProgramsAndOtherFiles) {
  test::TempDir dir("sweep");
  for (const std::string& n : {std::string(".mirelune-moving-999999999-0"),  // no such process
                               ".mirelune-moving-" + std::to_string(::getppid()) + "-3",  // alive
                               std::string("song.mp3"), std::string(".hidden")})
    std::ofstream(dir / n) << n;
  EXPECT_EQ(RemoveMovingLeftovers(dir.path()), 1);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{
                ".hidden", ".mirelune-moving-" + std::to_string(::getppid()) + "-3", "song.mp3"}));
}

}  // namespace
}  // namespace mirelune
