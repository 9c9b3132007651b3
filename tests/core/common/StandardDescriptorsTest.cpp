// Descriptors 0 to 2 stay taken: a free one gets /dev/null, one in use is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/StandardDescriptors.h"

namespace mirelune {
namespace {

bool IsDevNull(int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

TEST(StandardDescriptorsTest, AFreeStandardInputGetsDevNullAndTheNextSocketCannotTakeIt) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::close(0), 0);  // what a faulty library did

  EXPECT_EQ(GuardStandardDescriptors(), 1);
  EXPECT_TRUE(IsDevNull(0));
  const int next = ::open("/dev/null", O_RDONLY);
  EXPECT_GT(next, 2) << "a new descriptor must not land on 0 to 2";
  ::close(next);
  // Nothing free: nothing changes.
  EXPECT_EQ(GuardStandardDescriptors(), 0);

  ::dup2(saved, 0);
  ::close(saved);
}

}  // namespace
}  // namespace mirelune
