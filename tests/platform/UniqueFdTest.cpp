#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/UniqueFd.h"

namespace {

bool IsOpen(int nFd) { return fcntl(nFd, F_GETFD) != -1; }

// A failure path closes what it opened and still reports why it failed:
// the close must not change errno. A moved owner closes nothing, and the
// descriptor goes exactly once, with the last owner.
TEST(UniqueFd, ClosesOnceKeepingErrno) {
  int nFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nFd, 0);
  {
    platform::UniqueFd first(nFd);
    platform::UniqueFd second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    platform::UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(nFd));
    errno = ENOSPC;
    third.Reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(IsOpen(nFd));
  }
  nFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nFd, 0);
  platform::UniqueFd held(nFd);
  EXPECT_EQ(held.Release(), nFd);
  EXPECT_TRUE(IsOpen(nFd));  // given up, not closed
  EXPECT_TRUE(platform::UniqueFd(nFd).Close());
  EXPECT_FALSE(IsOpen(nFd));
}

}  // namespace
