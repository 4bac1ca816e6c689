/*
 * Gives the package format's readers a byte source over one descriptor opened once, and opens
 * files by path for them, so every read and size check after opening goes through that same
 * descriptor.
 */
#include "platform/system/PackageFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/system/WholeFiles.h"
#include "platform/errors/LastError.h"

namespace platform {

bool DescriptorBytes::ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const {
  return ReadExactAt(m_file.Get(), nOffset, pBuffer, nSize);
}

std::uint64_t DescriptorBytes::Size() const {
  struct stat st {};
  // A failed fstat and a zero or negative size both come back as 0, so an unreadable file looks
  // empty.
  return fstat(m_file.Get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::shared_ptr<const ByteSource> OpenFileBytes(const std::string& sPath) {
  UniqueFd file(open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  return std::make_shared<DescriptorBytes>(std::move(file));
}

bool OpenResourceBlock(ResourceBlock& block, const std::string& sPath) {
  return block.Open(OpenFileBytes(sPath), sPath);
}

bool ReadElfImageSize(const std::string& sPath, std::uint64_t& nSize, std::string& sError) {
  const std::shared_ptr<const ByteSource> pBytes = OpenFileBytes(sPath);
  if (!pBytes) {
    // OpenFileBytes has already set the last error from errno; sError adds the path.
    sError = "cannot open " + sPath;
    return false;
  }
  return ReadElfImageSize(*pBytes, nSize, sError);
}

}  // namespace platform
