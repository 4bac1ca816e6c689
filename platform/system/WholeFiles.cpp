#include "platform/system/WholeFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool WriteToPath(const std::string& sPath, int nMode, const std::string& sBytes) {
  const int nFd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | nMode, 0666);
  if (nFd < 0) return false;
  bool bOk = WriteAllBytes(nFd, sBytes.data(), sBytes.size());
  const int nSaved = errno;
  if (::close(nFd) != 0 && bOk) return false;
  errno = nSaved;
  return bOk;
}

}  // namespace

bool ReadWholeFile(const std::string& sPath, std::string& sBytes) {
  const int nFd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (nFd < 0) return false;
  std::string sRead;
  char buffer[8192];
  bool bOk = true;
  for (;;) {
    const ssize_t nGot = ::read(nFd, buffer, sizeof buffer);
    if (nGot > 0) {
      sRead.append(buffer, static_cast<std::size_t>(nGot));
    } else if (nGot == 0) {
      break;
    } else if (errno != EINTR) {
      bOk = false;
      break;
    }
  }
  ::close(nFd);
  if (bOk) sBytes.swap(sRead);
  return bOk;
}

bool AppendToFile(const std::string& sPath, const std::string& sBytes) {
  return WriteToPath(sPath, O_APPEND, sBytes);
}

bool ReplaceFileContents(const std::string& sPath, const std::string& sBytes) {
  return WriteToPath(sPath, O_TRUNC, sBytes);
}

void CloseFileHandle(int nFd) {
  if (nFd >= 0) ::close(nFd);
}

bool WriteAllBytes(int nFd, const void* pData, std::size_t nSize) {
  const char* p = static_cast<const char*>(pData);
  while (nSize > 0) {
    const ssize_t nDone = ::write(nFd, p, nSize);
    if (nDone < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (nDone == 0) {
      errno = EIO;
      return false;
    }
    p += nDone;
    nSize -= static_cast<std::size_t>(nDone);
  }
  return true;
}

}  // namespace platform
