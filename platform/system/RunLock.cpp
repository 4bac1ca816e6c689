#include "platform/system/RunLock.h"

#include "platform/windows/ErrorCodes.h"
#include "platform/windows/LastError.h"
#include "platform/system/Process.h"
#include "platform/text/TextCodec.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kRetryStep(20);

}  // namespace

RunLock::~RunLock()
{
    Close();
}

bool RunLock::OpenFolder(const std::wstring& sPath)
{
    Close();
    m_nDescriptor = open(WideToUtf8(sPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_nDescriptor < 0) {
        SetLastErrorFromErrno();
    }
    return m_nDescriptor >= 0;
}

bool RunLock::OpenHeld(const HeldFolder& folder, bool bSharedWithChildren)
{
    Close();
    if (folder.Descriptor() < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    m_nDescriptor = fcntl(folder.Descriptor(), bSharedWithChildren ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (m_nDescriptor < 0) {
        SetLastErrorFromErrno();
    }
    return m_nDescriptor >= 0;
}

namespace {

// How long a run waits for another that is replacing a lock file.
constexpr int kReplaceWaitMs = 2000;

// Opens the lock file sName in nFolder, created owner-only when missing,
// never through a link and never waiting on a pipe: the descriptor, or -1
// when what has the name is not this user's own private plain file with one
// name. Whoever else can open it could take the lock and hold the run up,
// and a pipe, a link or a folder is no lock file at all.
int OpenPrivateLockFile(int nFolder, const std::string& sName) {
    const int nFd = openat(nFolder, sName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (nFd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_nlink != 1) {
        close(nFd);
        return -1;
    }
    return nFd;
}

// Puts a new private file in the place of sName, whatever non-folder is
// there, in one rename: the name never lacks a file, so no run takes a lock
// on a file another has just replaced by name.
bool ReplaceWithPrivateFile(int nFolder, const std::string& sName) {
    const std::string sTemporary = "." + sName + ".new." + std::to_string(getpid());
    unlinkat(nFolder, sTemporary.c_str(), 0);
    const int nFd = openat(nFolder, sTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0) {
        return false;
    }
    const bool bPlaced = fchmod(nFd, 0600) == 0 && renameat(nFolder, sTemporary.c_str(), nFolder, sName.c_str()) == 0;
    close(nFd);
    if (!bPlaced) {
        unlinkat(nFolder, sTemporary.c_str(), 0);
    }
    return bPlaced;
}

// Takes nFd's exclusive lock, waiting at most nMilliseconds.
bool LockWithin(int nFd, int nMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
    return true;
}

}  // namespace

bool RunLock::OpenFileIn(const HeldFolder& folder, const std::wstring& sName)
{
    Close();
    const std::string sNarrow = WideToUtf8(sName);
    if (folder.Descriptor() < 0 || sNarrow.empty() || sNarrow.find('/') != std::string::npos) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    m_nDescriptor = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
    if (m_nDescriptor >= 0) {
        m_nFolder = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
        m_sName = sNarrow;
        return true;
    }
    // Anything else is replaced by a private file, one run at a time: the
    // replacing run holds the folder's own lock, checks the name again under
    // it (another may have replaced it meanwhile) and replaces it by one
    // rename. A run that gets neither refuses: without its lock file, runs
    // of the package would overlap.
    const int nGuard = openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nGuard >= 0 && LockWithin(nGuard, kReplaceWaitMs)) {
        m_nDescriptor = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
        if (m_nDescriptor < 0 && ReplaceWithPrivateFile(folder.Descriptor(), sNarrow)) {
            m_nDescriptor = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
        }
    }
    if (nGuard >= 0) {
        close(nGuard);
    }
    if (m_nDescriptor < 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    m_nFolder = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
    m_sName = sNarrow;
    return true;
}

bool RunLock::IsStillNamed() const
{
    if (m_nFolder < 0) {
        return true;
    }
    struct stat held {}, named {};
    return fstat(m_nDescriptor, &held) == 0 &&
           fstatat(m_nFolder, m_sName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool RunLock::TryLock(bool bExclusive)
{
    if (m_nDescriptor < 0) {
        return false;
    }
    int nResult;
    do {
        nResult = flock(m_nDescriptor, (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    if (nResult != 0) {
        const int nErrno = errno;
        SetLastErrorFromErrno();
        errno = nErrno;
        return false;
    }
    // A lock on a file whose name was given to a new file meanwhile keeps
    // nobody out: the lock is taken again on the file the name holds now.
    if (!IsStillNamed()) {
        flock(m_nDescriptor, LOCK_UN);
        close(m_nDescriptor);
        m_nDescriptor = OpenPrivateLockFile(m_nFolder, m_sName);
        if (m_nDescriptor < 0) {
            SetLastError(kErrorAccessDenied);
            errno = EACCES;
            return false;
        }
        return TryLock(bExclusive);
    }
    return true;
}

bool RunLock::Lock(bool bExclusive, std::uint32_t nMilliseconds)
{
    if (m_nDescriptor < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    for (;;) {
        if (TryLock(bExclusive)) {
            return true;
        }
        if (errno != EWOULDBLOCK ||
            (nMilliseconds != kWaitInfinite && std::chrono::steady_clock::now() >= deadline)) {
            return false;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
}

void RunLock::Unlock()
{
    if (m_nDescriptor >= 0) {
        flock(m_nDescriptor, LOCK_UN);
    }
}

void RunLock::Close()
{
    if (m_nDescriptor >= 0) {
        close(m_nDescriptor);
        m_nDescriptor = -1;
    }
    if (m_nFolder >= 0) {
        close(m_nFolder);
        m_nFolder = -1;
    }
    m_sName.clear();
}

}  // namespace platform
