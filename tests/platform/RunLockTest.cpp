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

#include "platform/errors/ErrorCodes.h"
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

// A lock file's lock counts only while its name still names the file
// locked: a run that opened the file before its name went to another file
// (replaced from outside, or given up by its holder, the lock still held)
// and locks it afterwards locks the file the name holds then.
TEST(RunLock, ALockCountsOnlyWhileItsNameNamesTheFileLocked) {
  std::string sTemplate = (fs::temp_directory_path() / "updpkg-runlock-XXXXXX").string();
  ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
  const std::string sFolder = sTemplate;
  const std::string sLockFile = sFolder + "/pkg.lock";
  platform::HeldFolder folder;
  ASSERT_TRUE(folder.OpenOwn(std::wstring(sFolder.begin(), sFolder.end())));
  {
    // Replaced from outside: a new private file renamed over the name.
    platform::RunLock early, holder;
    ASSERT_TRUE(early.OpenFileIn(folder, L"pkg.lock"));
    const int nNew = open((sFolder + "/new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(nNew, 0);
    close(nNew);
    ASSERT_EQ(rename((sFolder + "/new").c_str(), sLockFile.c_str()), 0);
    ASSERT_TRUE(holder.OpenFileIn(folder, L"pkg.lock"));
    ASSERT_TRUE(holder.TryLock(true));
    // The old file is free, but no longer the lock.
    EXPECT_FALSE(early.TryLock(true));
    holder.Close();
    EXPECT_TRUE(early.TryLock(true));
    EXPECT_FALSE(holder.OpenFileIn(folder, L"pkg.lock") && holder.TryLock(true));
  }
  {
    // Given up by its holder, which still holds the lock: the file is gone.
    platform::RunLock holder, waiting, next;
    ASSERT_TRUE(holder.OpenFileIn(folder, L"pkg.lock"));
    ASSERT_TRUE(holder.TryLock(true));
    ASSERT_TRUE(waiting.OpenFileIn(folder, L"pkg.lock"));
    EXPECT_FALSE(waiting.TryLock(true));
    holder.RemoveFile();
    EXPECT_FALSE(fs::exists(sLockFile));
    holder.Close();
    // A third run takes the name's new file before the waiting one tries
    // again.
    ASSERT_TRUE(next.OpenFileIn(folder, L"pkg.lock"));
    ASSERT_TRUE(next.TryLock(true));
    EXPECT_FALSE(waiting.TryLock(true));
    next.RemoveFile();
    next.Close();
    EXPECT_TRUE(waiting.TryLock(true));
    EXPECT_TRUE(fs::exists(sLockFile));
    // Only the name of the file held goes.
    platform::RunLock stale;
    ASSERT_TRUE(stale.OpenFileIn(folder, L"pkg.lock"));
    waiting.RemoveFile();
    ASSERT_TRUE(next.OpenFileIn(folder, L"pkg.lock"));
    stale.RemoveFile();
    EXPECT_TRUE(fs::exists(sLockFile));
  }
  fs::remove_all(sFolder);
}

}  // namespace
