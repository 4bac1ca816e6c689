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

bool RunLock::OpenFileIn(const HeldFolder& folder, const std::wstring& sName)
{
    Close();
    const std::string sNarrow = WideToUtf8(sName);
    if (folder.Descriptor() < 0 || sNarrow.empty() || sNarrow.find('/') != std::string::npos) {
        SetLastError(kErrorInvalidName);
        return false;
    }
    m_nDescriptor = openat(folder.Descriptor(), sNarrow.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (m_nDescriptor < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // Only a plain file is a lock file: a planted pipe or device is not.
    // And only one nobody else can open, since whoever can open it can take
    // the lock and hold the run up.
    struct stat st {};
    if (fstat(m_nDescriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        Close();
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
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
    }
    return nResult == 0;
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
}

}  // namespace platform
