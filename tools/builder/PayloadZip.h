// The payload zip of a package: made from a folder, and copied after the
// resource block with its offsets moved to the whole package file.
//
// Only plain zip archives are carried: one disk, no prefix before the first
// entry, no zip64 records. The archive's entries are streamed; only its
// central directory is held in memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace builder {

// Zips a folder into a new archive at sZipPath (deflated, Unix permissions
// kept so executable bits survive). False, with the reason, for an empty
// folder, a link or special file inside it, or a libzip failure.
bool ZipPayloadFolder(const std::string& sFolder, const std::string& sZipPath, std::string& sError);

class PayloadArchive {
 public:
  // Reads and checks the end record and the central directory.
  bool Open(const std::string& sPath, std::string& sError);

  std::uint64_t Size() const { return m_nFileSize; }

  // Writes the archive to out, where it starts nStartOffset bytes into the
  // file: the entries as they are, then the central directory and end
  // record with every offset moved by nStartOffset.
  bool CopyRelocated(std::ostream& out, std::uint64_t nStartOffset, std::string& sError) const;

 private:
  bool ReadEndRecord(std::ifstream& in, std::string& sError);
  bool CheckCentralDirectory(std::string& sError);

  std::string m_sPath;
  std::uint64_t m_nFileSize = 0;
  std::uint64_t m_nEndOffset = 0;        // where the end record starts
  std::string m_sEndRecord;              // the end record with its comment
  std::uint64_t m_nDirectoryOffset = 0;  // where the central directory starts
  std::uint64_t m_nEntryCount = 0;
  std::string m_sDirectory;              // the central directory's bytes
};

}  // namespace builder
