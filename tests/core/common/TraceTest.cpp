// Trace output: off unless MIRELUNE_TRACE=1, whole lines even from many threads. Each case runs
// in a freshly started child process because the switch is read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Trace.h"

namespace mirelune {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // The child was started by the shared main(), which made its own MIRELUNE_HOME; exiting
  // skips main's cleanup, so remove that directory here.
  [[noreturn]] static void ExitChild(int code) {
    std::error_code ec;
    if (const char* home = std::getenv("MIRELUNE_HOME")) std::filesystem::remove_all(home, ec);
    std::exit(code);
  }
};

TEST_F(TraceTest, WritesFormattedLinesOnlyWhenEnabled) {
  EXPECT_EXIT(
      {
        setenv("MIRELUNE_TRACE", "1", 1);
        Trace("query file size");
        Trace("%d of %s", 42, "bytes");
        Trace("%s", std::string(600, 'L').c_str());  // longer than the stack buffer
        ExitChild(TraceEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^query file size\n42 of bytes\nL{600}\n$");

  for (const char* off : {"0", "yes", ""}) {
    EXPECT_EXIT(
        {
          setenv("MIRELUNE_TRACE", off, 1);
          Trace("hidden");
          ExitChild(TraceEnabled() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "^$")
        << off;
  }
}

TEST_F(TraceTest, LinesFromManyThreadsStayWhole) {
  EXPECT_EXIT(
      {
        setenv("MIRELUNE_TRACE", "1", 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Trace("thread %d line %03d %s", t, i, "--------------");
          });
        }
        for (auto& th : threads) th.join();
        ExitChild(0);
      },
      ::testing::ExitedWithCode(0), "^((thread [0-3] line [0-9]{3} -{14}\n){200}){4}$");
}

}  // namespace
}  // namespace mirelune
