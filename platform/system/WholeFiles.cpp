/*
 * Reads whole files, writes whole files and moves exact byte counts through open descriptors.
 * Every failure returns false after FailFromErrno has recorded the errno. AppendToFile and
 * ReplaceFileContents share one writer that differs only in the extra open flag. The positioned
 * calls pass straight to the exact:: loops and record their errno the same way.
 */
#include "platform/system/WholeFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/system/ExactIo.h"
#include "platform/system/UniqueFd.h"
#include "platform/errors/LastError.h"

namespace platform {

namespace {

bool WriteToPath(const std::string& sPath, int nMode, const std::string& sBytes) {
  // O_CLOEXEC keeps the descriptor out of any program started by exec, and 0666 is reduced by the
  // umask. nMode adds either O_APPEND or O_TRUNC.
  UniqueFd file(::open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | nMode, 0666));
  if (!file) return FailFromErrno();
  // A failed write leaves its errno: the owner's close keeps it.
  if (!WriteAllBytes(file.Get(), sBytes.data(), sBytes.size())) return false;
  // A failing close can report a write error that was held back, so it counts as a failed write.
  return file.Close() || FailFromErrno();
}

}  // namespace

bool ReadWholeFile(const std::string& sPath, std::string& sBytes) {
  const UniqueFd file(::open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return FailFromErrno();
  std::string sRead;
  char buffer[8192];
  bool bOk = true;
  for (;;) {
    // EINTR falls through the chain and the loop simply reads again; any other error stops it.
    const ssize_t nGot = ::read(file.Get(), buffer, sizeof buffer);
    if (nGot > 0) {
      sRead.append(buffer, static_cast<std::size_t>(nGot));
    } else if (nGot == 0) {
      break;
    } else if (errno != EINTR) {
      bOk = false;
      break;
    }
  }
  if (!bOk) return FailFromErrno();
  // The swap happens only on success, so on failure the caller's sBytes keeps its earlier content.
  sBytes.swap(sRead);
  return true;
}

bool AppendToFile(const std::string& sPath, const std::string& sBytes) { return WriteToPath(sPath, O_APPEND, sBytes); }

bool ReplaceFileContents(const std::string& sPath, const std::string& sBytes) {
  return WriteToPath(sPath, O_TRUNC, sBytes);
}

bool WriteAllBytes(int nFd, const void* pData, std::size_t nSize) {
  return exact::WriteAll(nFd, pData, nSize) || FailFromErrno();
}

bool WriteAllBytesAt(int nFd, std::uint64_t nOffset, const void* pData, std::size_t nSize) {
  return exact::WriteAllAt(nFd, nOffset, pData, nSize) || FailFromErrno();
}

bool ReadExactAt(int nFd, std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
  return exact::ReadAt(nFd, nOffset, pBuffer, nSize) || FailFromErrno();
}

bool ReadUpTo(int nFd, void* pBuffer, std::size_t nSize, std::size_t& nRead) {
  char* p = static_cast<char*>(pBuffer);
  nRead = 0;
  while (nRead < nSize) {
    const ssize_t nDone = ::read(nFd, p + nRead, nSize - nRead);
    // A signal that arrives before any byte is read repeats the same request at the same nRead.
    if (nDone < 0 && errno == EINTR) continue;
    if (nDone < 0) return FailFromErrno();
    // End of file stops the loop early, and the result is still true, with nRead smaller than
    // nSize.
    if (nDone == 0) break;
    nRead += static_cast<std::size_t>(nDone);
  }
  return true;
}

}  // namespace platform
