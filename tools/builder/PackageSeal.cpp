#include "PackageSeal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "platform/ResourceBlock.h"

namespace builder {
namespace {

bool WriteAt(int nFd, std::uint64_t nOffset, const void* pData, std::size_t nSize) {
  const char* pAt = static_cast<const char*>(pData);
  while (nSize > 0) {
    const ssize_t nWritten = pwrite(nFd, pAt, nSize, static_cast<off_t>(nOffset));
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten == 0) errno = ENOSPC;
    if (nWritten <= 0) return false;
    pAt += nWritten;
    nOffset += static_cast<std::uint64_t>(nWritten);
    nSize -= static_cast<std::size_t>(nWritten);
  }
  return true;
}

bool ReadAt(int nFd, std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
  char* pAt = static_cast<char*>(pBuffer);
  while (nSize > 0) {
    const ssize_t nRead = pread(nFd, pAt, nSize, static_cast<off_t>(nOffset));
    if (nRead < 0 && errno == EINTR) continue;
    // The file ends too soon (it shrank meanwhile): no call failed, so
    // errno says nothing yet.
    if (nRead == 0) errno = EIO;
    if (nRead <= 0) return false;
    pAt += nRead;
    nOffset += static_cast<std::uint64_t>(nRead);
    nSize -= static_cast<std::size_t>(nRead);
  }
  return true;
}

}  // namespace

bool SealPackage(const std::string& sPath, std::uint64_t nImageSize, const std::string& sHeader,
                 std::string& sError) {
  const int nFd = open(sPath.c_str(), O_RDWR | O_CLOEXEC);
  struct stat info {};
  bool bOk = nFd >= 0 && fstat(nFd, &info) == 0 && WriteAt(nFd, nImageSize, sHeader.data(), sHeader.size());
  const platform::PackageReader read = [nFd](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    return ReadAt(nFd, nOffset, pBuffer, nSize);
  };
  const platform::PackageWriter write = [nFd](std::uint64_t nOffset, const void* pData, std::size_t nSize) {
    return WriteAt(nFd, nOffset, pData, nSize);
  };
  bOk = bOk && platform::SealPackageDigests(read, write, nImageSize, static_cast<std::uint64_t>(info.st_size));
  const int nError = errno;
  if (nFd >= 0 && close(nFd) != 0) bOk = false;
  if (!bOk) sError = kMsgCannotWrite + sPath + ": " + std::strerror(nError);
  return bOk;
}

}  // namespace builder
