// The bytes a package file is read from, as the package format sees them.
//
// The format only reads ranges of bytes and asks how many there are; where
// they come from (a file held open, the running program's own image, a
// buffer in a test) is its caller's business. So the format opens nothing
// and depends on no file layer: the system layer implements this over an
// open descriptor (platform/system/PackageFile.h). Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly nSize bytes at nOffset; false when the bytes end first or
  // cannot be read. Called from several threads at once (the digest's).
  virtual bool ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const = 0;
  // How many bytes there are now (0 when that cannot be told): a file may
  // grow or shrink after it was opened.
  virtual std::uint64_t Size() const = 0;
};

}  // namespace platform
