// For tests that change a built package on purpose (a hostile entry, a
// hostile description) to reach the check behind the package digest: seals
// the changed bytes again, as the builder does.
#pragma once

#include <cstring>
#include <string>

#include "platform/ResourceBlock.h"

namespace testsupport {

// sBytes is a whole package file whose block starts at nImageSize. False
// when the bytes are too short to hold one.
inline bool ResealPackage(std::string& sBytes, std::uint64_t nImageSize) {
  if (sBytes.size() < nImageSize + platform::kResourceHeaderSize) return false;
  const platform::PackageReader read = [&sBytes](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    if (nOffset > sBytes.size() || nSize > sBytes.size() - nOffset) return false;
    std::memcpy(pBuffer, sBytes.data() + nOffset, nSize);
    return true;
  };
  const platform::PackageWriter write = [&sBytes](std::uint64_t nOffset, const void* pData, std::size_t nSize) {
    if (nOffset > sBytes.size() || nSize > sBytes.size() - nOffset) return false;
    std::memcpy(&sBytes[nOffset], pData, nSize);
    return true;
  };
  return platform::SealPackageDigests(read, write, nImageSize, sBytes.size());
}

}  // namespace testsupport
