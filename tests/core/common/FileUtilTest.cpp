// Atomic whole-file writes and bounded whole-file reads on a real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(WriteFileAtomic, ReplacesContentWithModeAndLeavesNoTempFile) {
  test::TempDir dir;
  const fs::path file = dir / "state.nfo";
  ASSERT_TRUE(WriteFileAtomic(file, "old content, longer than the new one"));
  const std::string fresh = "new\0bytes"s;
  ASSERT_TRUE(WriteFileAtomic(file, fresh, 0600));

  EXPECT_EQ(ReadFile(file), fresh);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state.nfo"});
}

TEST(WriteFileAtomic, FailsCleanly) {
  test::TempDir dir;
  // Missing directory: nothing to create the temp file in.
  EXPECT_FALSE(WriteFileAtomic(dir / "no-such-dir/file", "x"));
  EXPECT_TRUE(Names(dir.path()).empty());

  // A directory in the way: the rename fails, the directory and its content stay.
  fs::create_directory(dir / "taken");
  ASSERT_TRUE(WriteFileAtomic(dir / "taken/inner", "keep"));
  EXPECT_FALSE(WriteFileAtomic(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(ReadFile(dir / "taken/inner"), "keep");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});

  EXPECT_FALSE(WriteFileAtomic("", "x"));
}

TEST(ReadFile, WholeFileOrNothing) {
  test::TempDir dir;
  const fs::path file = dir / "data";
  ASSERT_TRUE(WriteFileAtomic(file, std::string(100, 'z')));

  EXPECT_EQ(ReadFile(file, 100), std::string(100, 'z'));
  EXPECT_FALSE(ReadFile(file, 99)) << "over the limit must fail, not come back cut";
  EXPECT_FALSE(ReadFile(dir / "missing"));
  EXPECT_FALSE(ReadFile(dir.path())) << "a directory is not a file";

  ASSERT_TRUE(WriteFileAtomic(file, ""));
  EXPECT_EQ(ReadFile(file), "") << "an empty file is content, not an error";

  // A FIFO must not block the reader waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadFile(dir / "fifo"));
}

}  // namespace
}  // namespace mirelune
