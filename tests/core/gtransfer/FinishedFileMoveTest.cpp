// The last move of a download: whatever name it is given, the file lands in its directory, under
// a safe name, and never over a file that is there.
#include <gtest/gtest.h>

#include <fstream>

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
      {"/tmp/X", "_tmp_X"},    // a URL's "%2Ftmp%2FX" decoded
      {"../../X", ".._.._X"},  // "%2e%2e%2f%2e%2e%2fX" decoded
      {"..", "_.."},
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

}  // namespace
}  // namespace mirelune
