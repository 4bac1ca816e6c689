/*
 * Finishes a built package in place: the header bytes go at nImageSize, then SealPackageDigests
 * reads and writes the same descriptor through two lambdas to fill in the digests, given
 * nImageSize and the size fstat reported. Each step runs only if the one before succeeded, and the
 * first failure's errno becomes the reason.
 */
#include "PackageSeal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/WholeFiles.h"
#include "platform/system/UniqueFd.h"

namespace builder {

bool SealPackage(const std::string& sPath, std::uint64_t nImageSize, const std::string& sHeader, std::string& sError) {
  platform::UniqueFd file(open(sPath.c_str(), O_RDWR | O_CLOEXEC));
  const int nFd = file.Get();
  struct stat info {};
  bool bOk =
      nFd >= 0 && fstat(nFd, &info) == 0 && platform::WriteAllBytesAt(nFd, nImageSize, sHeader.data(), sHeader.size());
  const platform::PackageReader read = [nFd](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    return platform::ReadExactAt(nFd, nOffset, pBuffer, nSize);
  };
  const platform::PackageWriter write = [nFd](std::uint64_t nOffset, const void* pData, std::size_t nSize) {
    return platform::WriteAllBytesAt(nFd, nOffset, pData, nSize);
  };
  bOk = bOk && platform::SealPackageDigests(read, write, nImageSize, static_cast<std::uint64_t>(info.st_size));
  // Taken before Close, which may set errno itself; when open failed, this is open's error.
  int nError = errno;
  if (file && !file.Close()) {
    // A close that fails after everything else held is the reason to name.
    if (bOk) nError = errno;
    bOk = false;
  }
  if (!bOk) sError = kMsgCannotWrite + sPath + ": " + std::strerror(nError);
  return bOk;
}

}  // namespace builder
