/*
 * Keeps each thread's last error number and maps C library errno values onto the Windows error
 * numbers of ErrorCodes.h. SetLastErrorFromErrno joins the two, so it must run right after the
 * failing call, before anything else can change errno.
 */
#include "platform/errors/LastError.h"

#include <cerrno>

#include "platform/errors/ErrorCodes.h"

namespace platform {
namespace {
// Thread-local, so one thread's failure never shows in another thread's GetLastError; each thread
// starts at success.
thread_local std::uint32_t t_nLastError = kErrorSuccess;
}  // namespace

std::uint32_t GetLastError() { return t_nLastError; }

void SetLastError(std::uint32_t nCode) { t_nLastError = nCode; }

std::uint32_t ErrorFromErrno(int nErrno) {
  switch (nErrno) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EROFS:
      return kErrorWriteProtect;
    case ETXTBSY:
      return kErrorSharingViolation;
    case EBUSY:
      return kErrorBusy;
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ELOOP:
      return kErrorCantResolveFilename;
    case ECHILD:
      return kErrorWaitNoChildren;
    case EIO:
      return kErrorIoDevice;
    case EFBIG:
      return kErrorFileTooLarge;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrorBadNetPath;
    default:
      // Any errno not listed above, EAGAIN for one, becomes kErrorInvalidParameter, the same
      // number EINVAL gives.
      return kErrorInvalidParameter;
  }
}

void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

}  // namespace platform
