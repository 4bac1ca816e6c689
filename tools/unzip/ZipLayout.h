// The zip archive's own records, read and written byte by byte: the end
// records (classic and zip64), the central directory's entries and the local
// headers.
//
// The unzip tool reads these to hold each entry's local header against the
// central directory; the builder reads them to move an archive behind the
// resource block, rewriting every offset (in zip64 form where an offset no
// longer fits 32 bits), and writes with them the archive of a payload
// folder, its central directory made from the local headers read back. Data
// is never compressed or decompressed here: the extractor and the writer do
// that. Reads go through pread on a descriptor the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ziplayout {

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;  // "the value is in the zip64 extra"
constexpr std::uint16_t kMarker16 = 0xFFFF;
// The host of "version made by" (its high byte) whose external attributes
// hold a Unix mode in their high 16 bits.
constexpr std::uint16_t kMadeOnUnix = 3;

struct EndRecords {
  std::uint64_t nEndOffset = 0;  // the classic end record
  std::string sComment;          // the archive comment
  bool bZip64 = false;           // a zip64 end record and locator precede it
  std::uint64_t nZip64EndOffset = 0;
  std::uint64_t nEntryCount = 0;
  std::uint64_t nDirectoryOffset = 0;
  std::uint64_t nDirectorySize = 0;
};

// Finds the end records of the archive at the end of a file of nFileSize
// bytes: the last end record whose directory lies before it. One disk only.
// False, with the reason, when there is none.
bool ReadEndRecords(int nFd, std::uint64_t nFileSize, EndRecords& end, std::string& sWhy);

struct DirectoryEntry {
  std::uint16_t nMadeBy = 0;
  std::uint16_t nNeeded = 0;
  std::uint16_t nFlags = 0;
  std::uint16_t nMethod = 0;
  std::uint16_t nTime = 0;
  std::uint16_t nDate = 0;
  std::uint32_t nCrc = 0;
  std::uint64_t nCompressedSize = 0;
  std::uint64_t nSize = 0;
  std::uint64_t nLocalOffset = 0;
  std::uint32_t nDiskStart = 0;
  std::uint16_t nInternal = 0;
  std::uint32_t nExternal = 0;
  std::string sName;
  std::string sExtra;  // the extra fields without the zip64 one
  std::string sComment;
  // Which values the entry kept in the zip64 extra; they stay there when it
  // is written again.
  bool bSizeIn64 = false;
  bool bCompressedIn64 = false;
  bool bOffsetIn64 = false;
  bool bDiskIn64 = false;
};

// Parses the entry at pData; the bytes used, or 0 when it is malformed.
std::size_t ParseDirectoryEntry(const char* pData, std::size_t nAvail, DirectoryEntry& entry);

// The entry's bytes; a value that does not fit 32 bits goes into the zip64
// extra field.
std::string WriteDirectoryEntry(const DirectoryEntry& entry);

// The end records for a directory; the zip64 end record and its locator are
// written when bZip64 or when a value needs them.
std::string WriteEndRecords(std::uint64_t nEntryCount, std::uint64_t nDirectoryOffset, std::uint64_t nDirectorySize,
                            const std::string& sComment, bool bZip64);

// The extended timestamp extra field (0x5455) with a modification time
// alone, as a local header and the directory both carry it.
std::string TimestampExtra(std::int64_t nTime);
// The modification time an entry stores: its extended timestamp's where it
// has one, else its MS-DOS time and date read as local time. False when
// neither gives one.
bool StoredTime(const DirectoryEntry& entry, std::int64_t& nTime);

// Reads the central directory one entry at a time, in large pieces.
class DirectoryReader {
 public:
  DirectoryReader(int nFd, const EndRecords& end);
  // False at the end (Error() empty) or on a malformed entry (Error() set).
  // A directory whose bytes end before the entries counted is malformed.
  bool Next(DirectoryEntry& entry);
  // After the last entry counted: false with Error() set when the directory
  // goes on past it (more entries than counted, or bytes that are none), so
  // that a count that is too low cannot leave entries silently unread.
  bool Finish();
  const std::string& Error() const { return m_sError; }
  // Where the entry the last Next returned begins in the file, for
  // ReadDirectoryEntryAt.
  std::uint64_t EntryOffset() const { return m_nEntryOffset; }

 private:
  bool Fill(std::size_t nWanted);
  bool ParseNext(DirectoryEntry& entry);
  std::string CountsText(std::uint64_t nFound) const;

  int m_nFd;
  std::uint64_t m_nNextOffset;  // file offset of the next unread byte
  std::uint64_t m_nEndOffset;   // the directory's end
  std::uint64_t m_nCount;       // entries the end record counts
  std::uint64_t m_nLeft;        // entries still to read
  std::vector<char> m_vBuffer;
  std::size_t m_nStart = 0;   // the next entry's position in the buffer
  std::size_t m_nLength = 0;  // bytes held in the buffer
  std::uint64_t m_nEntryOffset = 0;
  std::string m_sError;
};

// Reads and parses the one directory entry at nOffset; false when it cannot
// be read or is malformed.
bool ReadDirectoryEntryAt(int nFd, std::uint64_t nOffset, DirectoryEntry& entry);

struct LocalHeader {
  std::uint16_t nFlags = 0;
  std::uint16_t nMethod = 0;
  std::uint32_t nCrc = 0;
  std::uint64_t nCompressedSize = 0;
  std::uint64_t nSize = 0;
  std::uint64_t nDataOffset = 0;  // where the entry's data begins
  std::size_t nNameSize = 0;      // the name's length as the header states it
  std::string sName;              // its bytes, when asked for
};

// A local header for the entry (needed version, flags, method, time, date,
// CRC, sizes, name, its other extra fields). With bZip64Sizes both sizes go
// into a zip64 extra, as a writer does that learns them only after the
// data: the header is then written again with them at the same length.
std::string WriteLocalHeader(const DirectoryEntry& entry, bool bZip64Sizes);

// Parses the local header at pData into entry (needed version, flags,
// method, time, date, CRC, sizes from its zip64 extra where it marks them,
// with bSizeIn64 and bCompressedIn64 set so; name; other extra fields),
// leaving the fields a local header lacks as they were. Returns the header's
// length. 0 when it is not a local header (nNeeded 0) or when more than
// nAvail bytes are needed to parse it (nNeeded says how many).
std::size_t ParseLocalHeader(const char* pData, std::size_t nAvail, DirectoryEntry& entry, std::size_t& nNeeded);

// Reads the local header at nOffset, sizes from its zip64 extra where it
// marks them. False when there is no local header signature there or the
// header is cut short. With nNameBytes, up to that many bytes of the name
// are read with the fixed part, in the same read, into sName.
bool ReadLocalHeader(int nFd, std::uint64_t nOffset, LocalHeader& header, std::size_t nNameBytes = 0);

}  // namespace ziplayout
