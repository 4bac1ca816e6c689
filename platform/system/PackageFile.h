// Package files on disk, opened for the package format to read.
//
// The format (platform/packagefile/) reads through a ByteSource and opens
// nothing; this is that source over one open descriptor, and the opening of
// a file by its path for it. The descriptor is opened once and every later
// read goes through it, so a path renamed or replaced afterwards changes
// nothing read. It reads only: the builder writes package files itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/packagefile/ByteSource.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/UniqueFd.h"

namespace platform {

// The bytes of a file held open.
class DescriptorBytes final : public ByteSource {
 public:
  explicit DescriptorBytes(UniqueFd file) : m_file(std::move(file)) {}
  bool ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const override;
  std::uint64_t Size() const override;

 private:
  UniqueFd m_file;
};

// The file at sPath opened for reading, links followed; null, with the last
// error set, when it cannot be opened.
std::shared_ptr<const ByteSource> OpenFileBytes(const std::string& sPath);

// block.Open of the file at sPath.
bool OpenResourceBlock(ResourceBlock& block, const std::string& sPath);

// ReadElfImageSize of the file at sPath.
bool ReadElfImageSize(const std::string& sPath, std::uint64_t& nSize, std::string& sError);

}  // namespace platform
