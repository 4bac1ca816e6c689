// Writes the resource block of a package file: the mirror of ResourceBlock.
//
// Resources are collected from memory or from files; a file resource is
// only noted (path and size) and streamed into the output when the block is
// written, so a large file is never held whole, unless it is to be
// deflated: that one is read and deflated when it is added. Write puts the
// header, the table and the data at the output stream's current position,
// which must be the end of the program image; the payload, when there is
// one, is expected to follow the block directly. This class writes blocks
// only; reading and checking them is ResourceBlock's job. The byte layout is
// in docs/package-format.md.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/packagefile/ResourceBlock.h"

namespace platform {

class ResourceBlockWriter {
 public:
  // Adds a resource held in memory. False, with the reason, when the type or
  // name is empty or too long, the pair is already present, or the table is
  // full.
  bool AddData(const std::string& sType, const std::string& sName, const std::string& sData, std::string& sError);
  // Adds a resource whose bytes are a file's, read when the block is written.
  // False, with the reason, as AddData, or when the file cannot be read.
  bool AddFile(const std::string& sType, const std::string& sName, const std::string& sPath, std::string& sError);
  // Adds a file's bytes deflated at the highest level, kept in memory until
  // the block is written. Bytes that deflating would not make smaller, and
  // a file larger than a reader inflates, are added as AddFile adds them.
  bool AddFileDeflated(const std::string& sType, const std::string& sName, const std::string& sPath,
                       std::string& sError);

  // Header, table and data, in bytes.
  std::uint64_t BlockSize() const;

  // Writes the block at the stream's position, which lies nImageSize bytes
  // from the start of the file. A payload of nPayloadSize bytes (0: none) is
  // recorded as starting right after the block. False, with the reason, when
  // writing fails or a file resource changed size since it was added.
  bool Write(std::ostream& out, std::uint64_t nImageSize, std::uint64_t nPayloadSize, std::string& sError) const;

  // The header and table Write puts first, for a payload whose size was
  // only known once it was written after the block.
  std::string BuildHeaderAndTable(std::uint64_t nImageSize, std::uint64_t nPayloadSize) const;

 private:
  struct PendingResource {
    std::string sType;
    std::string sName;
    std::string sData;      // the bytes as stored, when held in memory
    std::string sFilePath;  // else the file they are read from
    std::uint64_t nStoredSize = 0;
    ResourceStorage storage = ResourceStorage::kStored;
    std::uint64_t nSize = 0;   // the resource's own size
    std::uint32_t nCrc32 = 0;  // of its own bytes, when deflated
  };

  bool CheckNew(const std::string& sType, const std::string& sName, std::string& sError) const;
  std::uint64_t TableSize() const;
  static bool WriteFileResource(std::ostream& out, const PendingResource& resource, std::string& sError);

  std::vector<PendingResource> m_resources;
};

}  // namespace platform
