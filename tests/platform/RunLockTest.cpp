#include "platform/system/RunLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/windows/ErrorCodes.h"
#include "platform/system/HeldFolder.h"

namespace fs = std::filesystem;

namespace {

// Whether anyone holds a lock on the folder, asked through a descriptor of
// its own.
bool IsLockedElsewhere(const std::string& sFolder) {
  const int nFd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nFd < 0) return false;
  const bool bLocked = flock(nFd, LOCK_EX | LOCK_NB) != 0;
  close(nFd);
  return bLocked;
}

// A held folder's lock lasts while a program this process started runs
// exactly when it is shared with children, whatever this process closes.
TEST(RunLock, AHeldFolderLockSharedWithChildrenLastsWhileAChildRuns) {
  std::string sTemplate = (fs::temp_directory_path() / "updpkg-runlock-XXXXXX").string();
  ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
  const std::string sFolder = sTemplate;
  for (const bool bShared : {true, false}) {
    platform::HeldFolder held;
    ASSERT_TRUE(held.OpenOwn(std::wstring(sFolder.begin(), sFolder.end())));
    platform::RunLock lock;
    ASSERT_TRUE(lock.OpenHeld(held, bShared));
    ASSERT_TRUE(lock.TryLock(true));
    EXPECT_TRUE(IsLockedElsewhere(sFolder));
    // The pipe's end closes on the child's exec: from then on the child
    // holds only what it inherits.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) > 0) {
    }
    close(fds[0]);
    lock.Close();
    held.Close();
    EXPECT_EQ(IsLockedElsewhere(sFolder), bShared) << bShared;
    kill(nChild, SIGKILL);
    waitpid(nChild, nullptr, 0);
    EXPECT_FALSE(IsLockedElsewhere(sFolder)) << bShared;
  }
  fs::remove_all(sFolder);
}

}  // namespace
