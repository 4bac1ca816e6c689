/*
 * Reads and writes the zip structures that extraction and packaging rely on. ReadEndRecords scans
 * the file's tail for an end record, follows a zip64 locator when one sits just before it, and
 * fills EndRecords. A DirectoryReader built from those records streams central entries through a
 * bounded buffer with Next, and Finish then checks the end record's count against what the
 * directory really holds. Parsing splits zip64 extras out of other extras, and the Write functions
 * put them back, so an entry read and written again keeps its fields. Local headers are checked
 * with ReadLocalHeader, and StoredTime derives a file time from an entry.
 */
#include "ZipLayout.h"

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/system/ExactIo.h"
#include "platform/system/LittleEndian.h"

namespace ziplayout {

namespace {

// Each signature is read as 4 little-endian bytes at the start of its record.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kTimestampExtraId = 0x5455;
// Fixed sizes of records before their variable parts; with the largest comment the tail searched
// is 22 + 65535 = 65557 bytes.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Version = 45;
// The directory buffer is capped at 1 MiB; a smaller directory gets a buffer of its exact size.
constexpr std::size_t kDirectoryBuffer = 1024 * 1024;

using platform::AppendLe;
using platform::ReadLe;
using platform::exact::ReadAt;

// One end-record candidate at nPos of the tail read from nTailOffset.
bool TryEndRecord(int nFd, const std::string& sTail, std::uint64_t nTailOffset, std::size_t nPos, EndRecords& end) {
  // A signature inside a comment usually fails this check: with a 100-byte tail, nPos 70 and a
  // 10-byte comment, 70 + 22 + 10 = 102 > 100 and the candidate is refused.
  const char* p = sTail.data() + nPos;
  const std::size_t nComment = static_cast<std::size_t>(ReadLe(p + 20, 2));
  if (nPos + kEndSize + nComment > sTail.size()) return false;
  end = EndRecords();
  end.nEndOffset = nTailOffset + nPos;
  end.sComment.assign(p + kEndSize, nComment);
  std::uint64_t nDisk = ReadLe(p + 4, 2), nDirectoryDisk = ReadLe(p + 6, 2);
  std::uint64_t nOnDisk = ReadLe(p + 8, 2);
  end.nEntryCount = ReadLe(p + 10, 2);
  end.nDirectorySize = ReadLe(p + 12, 4);
  end.nDirectoryOffset = ReadLe(p + 16, 4);
  // The directory must end before the end record, or before the zip64 record when there is one.
  std::uint64_t nDirectoryEnd = end.nEndOffset;
  char locator[kZip64LocatorSize];
  // The locator is looked for only exactly 20 bytes before the end record.
  if (end.nEndOffset >= kZip64LocatorSize && ReadAt(nFd, end.nEndOffset - kZip64LocatorSize, locator, sizeof locator) &&
      ReadLe(locator, 4) == kZip64LocatorSignature) {
    char record[kZip64EndSize];
    const std::uint64_t nRecord = ReadLe(locator + 8, 8);
    // A locator naming another disk, more than one disk, or a record that would not fit before it
    // rejects the whole candidate; there is no falling back to the 32-bit fields.
    if (ReadLe(locator + 4, 4) != 0 || ReadLe(locator + 16, 4) > 1 ||
        end.nEndOffset < kZip64LocatorSize + kZip64EndSize ||
        nRecord > end.nEndOffset - kZip64LocatorSize - kZip64EndSize || !ReadAt(nFd, nRecord, record, sizeof record) ||
        ReadLe(record, 4) != kZip64EndSignature) {
      return false;
    }
    end.bZip64 = true;
    end.nZip64EndOffset = nRecord;
    // The zip64 values replace every 16- and 32-bit value read above, whether or not those held
    // markers.
    nDisk = ReadLe(record + 16, 4);
    nDirectoryDisk = ReadLe(record + 20, 4);
    nOnDisk = ReadLe(record + 24, 8);
    end.nEntryCount = ReadLe(record + 32, 8);
    end.nDirectorySize = ReadLe(record + 40, 8);
    end.nDirectoryOffset = ReadLe(record + 48, 8);
    nDirectoryEnd = nRecord;
  }
  // Only a single-disk archive whose on-disk count equals its total passes. The offset is checked
  // first, so the size check's subtraction cannot wrap.
  if (nDisk != 0 || nDirectoryDisk != 0 || nOnDisk != end.nEntryCount || end.nDirectoryOffset > nDirectoryEnd ||
      end.nDirectorySize > nDirectoryEnd - end.nDirectoryOffset) {
    return false;
  }
  // A non-empty directory must start with a directory signature, so a candidate whose offsets
  // count from another base is refused.
  char signature[4];
  return end.nEntryCount == 0 ||
         (ReadAt(nFd, end.nDirectoryOffset, signature, 4) && ReadLe(signature, 4) == kDirectorySignature);
}

// The zip64 extra's values, in their fixed order, each present only when
// the 32-bit field holds the marker.
bool ReadZip64Extra(const char* p, std::size_t nLength, DirectoryEntry& entry) {
  // take fails when a value would run past the field; with only the offset marked, 8 bytes are
  // read from position 0.
  std::size_t nPos = 0;
  auto take = [&](std::uint64_t& nValue, int nBytes) {
    if (nPos + static_cast<std::size_t>(nBytes) > nLength) return false;
    nValue = ReadLe(p + nPos, nBytes);
    nPos += static_cast<std::size_t>(nBytes);
    return true;
  };
  std::uint64_t nDisk = 0;
  if ((entry.bSizeIn64 && !take(entry.nSize, 8)) || (entry.bCompressedIn64 && !take(entry.nCompressedSize, 8)) ||
      (entry.bOffsetIn64 && !take(entry.nLocalOffset, 8)) || (entry.bDiskIn64 && !take(nDisk, 4))) {
    return false;
  }
  entry.nDiskStart = static_cast<std::uint32_t>(nDisk);
  return true;
}

// The fields a local header and a central entry share, in the same order:
// flags, method, time, date, CRC and the two sizes; p is at the flags.
void ReadEntryFacts(const char* p, DirectoryEntry& entry) {
  // Marks are set only when a 32-bit field holds the marker; the local header and the central
  // entry share this layout.
  entry.nFlags = static_cast<std::uint16_t>(ReadLe(p, 2));
  entry.nMethod = static_cast<std::uint16_t>(ReadLe(p + 2, 2));
  entry.nTime = static_cast<std::uint16_t>(ReadLe(p + 4, 2));
  entry.nDate = static_cast<std::uint16_t>(ReadLe(p + 6, 2));
  entry.nCrc = static_cast<std::uint32_t>(ReadLe(p + 8, 4));
  entry.nCompressedSize = ReadLe(p + 12, 4);
  entry.nSize = ReadLe(p + 16, 4);
  entry.bSizeIn64 = entry.nSize == kMarker32;
  entry.bCompressedIn64 = entry.nCompressedSize == kMarker32;
}

// A value the caller moves into a zip64 extra is written as the marker.
void PutEntryFacts(std::string& s, const DirectoryEntry& entry, bool bCompressedIn64, bool bSizeIn64) {
  AppendLe(s, entry.nFlags, 2);
  AppendLe(s, entry.nMethod, 2);
  AppendLe(s, entry.nTime, 2);
  AppendLe(s, entry.nDate, 2);
  AppendLe(s, entry.nCrc, 4);
  AppendLe(s, bCompressedIn64 ? kMarker32 : entry.nCompressedSize, 4);
  AppendLe(s, bSizeIn64 ? kMarker32 : entry.nSize, 4);
}

// Takes the values the entry marks out of the first zip64 extra field and
// keeps every other field as it is. False when a marked value is missing.
bool SplitExtras(const char* pExtra, std::size_t nExtra, DirectoryEntry& entry) {
  // Only the first zip64 field is consumed; any later one is kept in sExtra with the other fields.
  entry.sExtra.clear();
  bool bFoundZip64 = false;
  std::size_t nPos = 0;
  while (nPos + 4 <= nExtra) {
    const std::size_t nId = ReadLe(pExtra + nPos, 2), nLength = ReadLe(pExtra + nPos + 2, 2);
    // A field whose length runs past the end stops the walk, and its bytes are kept raw below.
    if (nPos + 4 + nLength > nExtra) break;
    if (nId == kZip64ExtraId && !bFoundZip64) {
      if (!ReadZip64Extra(pExtra + nPos + 4, nLength, entry)) return false;
      bFoundZip64 = true;
    } else {
      entry.sExtra.append(pExtra + nPos, 4 + nLength);
    }
    nPos += 4 + nLength;
  }
  if (nPos < nExtra) entry.sExtra.append(pExtra + nPos, nExtra - nPos);
  const bool bMarked = entry.bSizeIn64 || entry.bCompressedIn64 || entry.bOffsetIn64 || entry.bDiskIn64;
  // A zip64 field with nothing marked reads nothing and is dropped; marks without any zip64 field
  // fail.
  return bFoundZip64 || !bMarked;
}

}  // namespace

bool ReadEndRecords(int nFd, std::uint64_t nFileSize, EndRecords& end, std::string& sWhy) {
  // The tail is the whole file when the file is shorter than 65557 bytes.
  const std::size_t nTail = static_cast<std::size_t>(std::min<std::uint64_t>(nFileSize, kEndSize + kMaxComment));
  std::string sTail(nTail, '\0');
  if (nTail < kEndSize || !ReadAt(nFd, nFileSize - nTail, &sTail[0], nTail)) {
    sWhy = "no end record";
    return false;
  }
  // The scan runs backward from the last place a 22-byte record can start (65535 for a full tail)
  // down to 0, so the passing candidate nearest the end wins.
  for (std::size_t nPos = nTail - kEndSize + 1; nPos-- > 0;) {
    if (ReadLe(sTail.data() + nPos, 4) == kEndSignature && TryEndRecord(nFd, sTail, nFileSize - nTail, nPos, end)) {
      return true;
    }
  }
  sWhy = "no end record";
  return false;
}

// Returns the bytes used, or 0 for short input, a wrong signature or a missing marked value.
std::size_t ParseDirectoryEntry(const char* p, std::size_t nAvail, DirectoryEntry& entry) {
  if (nAvail < kDirectoryEntrySize || ReadLe(p, 4) != kDirectorySignature) return 0;
  const std::size_t nName = ReadLe(p + 28, 2), nExtra = ReadLe(p + 30, 2), nComment = ReadLe(p + 32, 2);
  const std::size_t nTotal = kDirectoryEntrySize + nName + nExtra + nComment;
  if (nAvail < nTotal) return 0;
  // Reset first, so no field of an earlier entry carries over.
  entry = DirectoryEntry();
  entry.nMadeBy = static_cast<std::uint16_t>(ReadLe(p + 4, 2));
  entry.nNeeded = static_cast<std::uint16_t>(ReadLe(p + 6, 2));
  ReadEntryFacts(p + 8, entry);
  entry.nDiskStart = static_cast<std::uint32_t>(ReadLe(p + 34, 2));
  entry.nInternal = static_cast<std::uint16_t>(ReadLe(p + 36, 2));
  entry.nExternal = static_cast<std::uint32_t>(ReadLe(p + 38, 4));
  entry.nLocalOffset = ReadLe(p + 42, 4);
  entry.bOffsetIn64 = entry.nLocalOffset == kMarker32;
  entry.bDiskIn64 = entry.nDiskStart == kMarker16;
  entry.sName.assign(p + kDirectoryEntrySize, nName);
  // The comment follows the name and the extra field.
  entry.sComment.assign(p + kDirectoryEntrySize + nName + nExtra, nComment);
  return SplitExtras(p + kDirectoryEntrySize + nName, nExtra, entry) ? nTotal : 0;
}

// A value goes to the zip64 extra when it was marked on reading or no longer fits. For example, a
// local offset of 5 GiB gives a 12-byte extra, and the offset field then holds the marker.
std::string WriteDirectoryEntry(const DirectoryEntry& entry) {
  const bool bSize = entry.bSizeIn64 || entry.nSize >= kMarker32;
  const bool bCompressed = entry.bCompressedIn64 || entry.nCompressedSize >= kMarker32;
  const bool bOffset = entry.bOffsetIn64 || entry.nLocalOffset >= kMarker32;
  const bool bDisk = entry.bDiskIn64 || entry.nDiskStart >= kMarker16;
  std::string sZip64;
  if (bSize) AppendLe(sZip64, entry.nSize, 8);
  // This order matches ReadZip64Extra.
  if (bCompressed) AppendLe(sZip64, entry.nCompressedSize, 8);
  if (bOffset) AppendLe(sZip64, entry.nLocalOffset, 8);
  if (bDisk) AppendLe(sZip64, entry.nDiskStart, 4);
  std::string sExtra;
  if (!sZip64.empty()) {
    AppendLe(sExtra, kZip64ExtraId, 2);
    AppendLe(sExtra, sZip64.size(), 2);
    sExtra += sZip64;
  }
  sExtra += entry.sExtra;
  // An empty result means the extras cannot fit their 16-bit length; the caller must take it as
  // failure.
  if (sExtra.size() > 0xFFFF) return std::string();
  // The version needed is raised only when a zip64 value is written.
  const std::uint16_t nNeeded = sZip64.empty() ? entry.nNeeded : std::max<std::uint16_t>(entry.nNeeded, kZip64Version);
  std::string s;
  AppendLe(s, kDirectorySignature, 4);
  AppendLe(s, entry.nMadeBy, 2);
  AppendLe(s, nNeeded, 2);
  PutEntryFacts(s, entry, bCompressed, bSize);
  AppendLe(s, entry.sName.size(), 2);
  AppendLe(s, sExtra.size(), 2);
  AppendLe(s, entry.sComment.size(), 2);
  AppendLe(s, bDisk ? kMarker16 : entry.nDiskStart, 2);
  AppendLe(s, entry.nInternal, 2);
  AppendLe(s, entry.nExternal, 4);
  AppendLe(s, bOffset ? kMarker32 : entry.nLocalOffset, 4);
  return s + entry.sName + sExtra + entry.sComment;
}

std::string WriteEndRecords(std::uint64_t nEntryCount, std::uint64_t nDirectoryOffset, std::uint64_t nDirectorySize,
                            const std::string& sComment, bool bZip64) {
  // Zip64 records are forced whenever a count, offset or size reaches its marker.
  bZip64 = bZip64 || nEntryCount >= kMarker16 || nDirectoryOffset >= kMarker32 || nDirectorySize >= kMarker32;
  std::string s;
  if (bZip64) {
    // The zip64 record is taken to follow the directory at once; the locator points there.
    const std::uint64_t nRecord = nDirectoryOffset + nDirectorySize;
    AppendLe(s, kZip64EndSignature, 4);
    // The size field counts the bytes after its own first 12.
    AppendLe(s, kZip64EndSize - 12, 8);
    AppendLe(s, (3u << 8) | kZip64Version, 2);  // made on Unix
    AppendLe(s, kZip64Version, 2);
    AppendLe(s, 0, 4);
    AppendLe(s, 0, 4);
    AppendLe(s, nEntryCount, 8);
    AppendLe(s, nEntryCount, 8);
    AppendLe(s, nDirectorySize, 8);
    AppendLe(s, nDirectoryOffset, 8);
    AppendLe(s, kZip64LocatorSignature, 4);
    AppendLe(s, 0, 4);
    AppendLe(s, nRecord, 8);
    AppendLe(s, 1, 4);
  }
  AppendLe(s, kEndSignature, 4);
  AppendLe(s, 0, 2);
  AppendLe(s, 0, 2);
  // The 32-bit record holds the marker wherever the value does not fit, so readers know to look
  // for the zip64 record.
  AppendLe(s, std::min<std::uint64_t>(nEntryCount, kMarker16), 2);
  AppendLe(s, std::min<std::uint64_t>(nEntryCount, kMarker16), 2);
  AppendLe(s, std::min<std::uint64_t>(nDirectorySize, kMarker32), 4);
  AppendLe(s, std::min<std::uint64_t>(nDirectoryOffset, kMarker32), 4);
  AppendLe(s, sComment.size(), 2);
  return s + sComment;
}

// m_nLeft counts the entries the end record promises that are not yet read.
DirectoryReader::DirectoryReader(int nFd, const EndRecords& end)
    : m_nFd(nFd),
      m_nNextOffset(end.nDirectoryOffset),
      m_nEndOffset(end.nDirectoryOffset + end.nDirectorySize),
      m_nCount(end.nEntryCount),
      m_nLeft(end.nEntryCount),
      m_vBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(end.nDirectorySize, kDirectoryBuffer))) {}

// Unread bytes are moved to the front, then as much is read as fits without passing the
// directory's end; true when nWanted bytes are buffered.
bool DirectoryReader::Fill(std::size_t nWanted) {
  if (m_nLength - m_nStart >= nWanted) return true;
  std::memmove(m_vBuffer.data(), m_vBuffer.data() + m_nStart, m_nLength - m_nStart);
  m_nLength -= m_nStart;
  m_nStart = 0;
  const std::size_t nRead =
      static_cast<std::size_t>(std::min<std::uint64_t>(m_vBuffer.size() - m_nLength, m_nEndOffset - m_nNextOffset));
  if (!ReadAt(m_nFd, m_nNextOffset, m_vBuffer.data() + m_nLength, nRead)) return false;
  m_nLength += nRead;
  m_nNextOffset += nRead;
  return m_nLength >= nWanted;
}

namespace {

// 1 gives "1 entry", 2 gives "2 entries".
std::string Entries(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

std::string DirectoryReader::CountsText(std::uint64_t nFound) const {
  return "its end record counts " + Entries(m_nCount) + ", the central directory holds " + Entries(nFound);
}

// The fixed 46 bytes come first, to learn the name, extra and comment lengths that size the whole
// entry.
bool DirectoryReader::ParseNext(DirectoryEntry& entry) {
  if (!Fill(kDirectoryEntrySize)) {
    m_sError = "central directory cut short";
    return false;
  }
  const char* p = m_vBuffer.data() + m_nStart;
  const std::size_t nTotal = kDirectoryEntrySize + ReadLe(p + 28, 2) + ReadLe(p + 30, 2) + ReadLe(p + 32, 2);
  // An entry is at most 46 + 3 × 65535 = 196651 bytes, so this fails only when the buffer was
  // sized to a smaller directory that the entry would overrun.
  if (nTotal > m_vBuffer.size() || !Fill(nTotal)) {
    m_sError = "central directory cut short";
    return false;
  }
  const std::size_t nUsed = ParseDirectoryEntry(m_vBuffer.data() + m_nStart, m_nLength - m_nStart, entry);
  if (nUsed == 0) {
    m_sError = "malformed central directory entry";
    return false;
  }
  // m_nNextOffset lies just past the buffered bytes; this is taken before m_nStart moves on.
  m_nEntryOffset = m_nNextOffset - m_nLength + m_nStart;
  m_nStart += nUsed;
  return true;
}

// Returns false with no error once every counted entry is read, and with both counts when the
// directory's bytes run out first.
bool DirectoryReader::Next(DirectoryEntry& entry) {
  if (m_nLeft == 0) return false;
  if (m_nStart == m_nLength && m_nNextOffset == m_nEndOffset) {
    m_sError = CountsText(m_nCount - m_nLeft);
    return false;
  }
  if (!ParseNext(entry)) return false;
  --m_nLeft;
  return true;
}

// Meant for after Next returns false; an error Next already set is kept.
bool DirectoryReader::Finish() {
  if (m_nLeft != 0) {
    if (m_sError.empty()) m_sError = CountsText(m_nCount - m_nLeft);
    return false;
  }
  // Whatever follows is counted as far as it reads as entries, so that the
  // refusal names both counts.
  const std::uint64_t nLeftBytes = m_nEndOffset - m_nNextOffset + (m_nLength - m_nStart);
  std::uint64_t nMore = 0;
  DirectoryEntry entry;
  // Each extra entry that parses adds to the count; the first one that does not gives the byte
  // message instead.
  while (m_nStart != m_nLength || m_nNextOffset != m_nEndOffset) {
    if (!ParseNext(entry)) {
      m_sError = "its end record counts " + Entries(m_nCount) + ", the central directory goes on for " +
                 std::to_string(nLeftBytes) + " bytes past them";
      return false;
    }
    ++nMore;
  }
  if (nMore == 0) return true;
  m_sError = CountsText(m_nCount + nMore);
  return false;
}

// Two reads: the fixed part, to learn the lengths, then the whole entry; true only when the parse
// uses exactly that many bytes.
bool ReadDirectoryEntryAt(int nFd, std::uint64_t nOffset, DirectoryEntry& entry) {
  char fixed[kDirectoryEntrySize];
  if (!ReadAt(nFd, nOffset, fixed, sizeof fixed)) return false;
  std::string sWhole(kDirectoryEntrySize + ReadLe(fixed + 28, 2) + ReadLe(fixed + 30, 2) + ReadLe(fixed + 32, 2), '\0');
  return ReadAt(nFd, nOffset, &sWhole[0], sWhole.size()) &&
         ParseDirectoryEntry(sWhole.data(), sWhole.size(), entry) == sWhole.size();
}

// A 5-byte field: the flag byte 1, then the time cut to its low 32 bits as a signed value.
std::string TimestampExtra(std::int64_t nTime) {
  std::string s;
  AppendLe(s, kTimestampExtraId, 2);
  AppendLe(s, 5, 2);
  s += '\x01';
  AppendLe(s, static_cast<std::uint32_t>(static_cast<std::int32_t>(nTime)), 4);
  return s;
}

// A timestamp extra wins over the date and time fields, which are read as local time.
bool StoredTime(const DirectoryEntry& entry, std::int64_t& nTime) {
  for (std::size_t i = 0; i + 4 <= entry.sExtra.size();) {
    const char* p = entry.sExtra.data() + i;
    const std::size_t nId = ReadLe(p, 2), nSize = ReadLe(p + 2, 2);
    if (i + 4 + nSize > entry.sExtra.size()) break;
    // Flags, then the modification time (seconds since 1970, UTC) when its
    // bit is set.
    if (nId == kTimestampExtraId && nSize >= 5 && (p[4] & 1) != 0) {
      // Sign-extended, so times before 1970 come out negative.
      nTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadLe(p + 5, 4)));
      return true;
    }
    i += 4 + nSize;
  }
  // A zero date counts as no time.
  if (entry.nDate == 0) return false;
  std::tm parts{};
  // The year field counts from 1980, so a field of 44 gives tm_year 124, which is 2024; seconds
  // are stored halved.
  parts.tm_year = ((entry.nDate >> 9) & 0x7F) + 80;
  parts.tm_mon = ((entry.nDate >> 5) & 0x0F) - 1;
  parts.tm_mday = entry.nDate & 0x1F;
  parts.tm_hour = (entry.nTime >> 11) & 0x1F;
  parts.tm_min = (entry.nTime >> 5) & 0x3F;
  parts.tm_sec = (entry.nTime & 0x1F) * 2;
  // mktime decides daylight saving itself and normalises out-of-range fields such as a day of 0.
  parts.tm_isdst = -1;
  const std::time_t nLocal = std::mktime(&parts);
  if (nLocal == static_cast<std::time_t>(-1)) return false;
  nTime = static_cast<std::int64_t>(nLocal);
  return true;
}

// With bZip64Sizes both size fields hold markers, and a 20-byte zip64 field (size, then compressed
// size) goes before the other extras.
std::string WriteLocalHeader(const DirectoryEntry& entry, bool bZip64Sizes) {
  std::string s;
  AppendLe(s, kLocalSignature, 4);
  AppendLe(s, bZip64Sizes ? std::max<std::uint16_t>(entry.nNeeded, kZip64Version) : entry.nNeeded, 2);
  PutEntryFacts(s, entry, bZip64Sizes, bZip64Sizes);
  AppendLe(s, entry.sName.size(), 2);
  AppendLe(s, (bZip64Sizes ? 20 : 0) + entry.sExtra.size(), 2);
  s += entry.sName;
  if (bZip64Sizes) {
    AppendLe(s, kZip64ExtraId, 2);
    AppendLe(s, 16, 2);
    AppendLe(s, entry.nSize, 8);
    AppendLe(s, entry.nCompressedSize, 8);
  }
  s += entry.sExtra;
  return s;
}

// Returns 0 with nNeeded set to the bytes required when the input is short, 0 with nNeeded 0 when
// the header is not one, and otherwise the header's length.
std::size_t ParseLocalHeader(const char* p, std::size_t nAvail, DirectoryEntry& entry, std::size_t& nNeeded) {
  nNeeded = kLocalHeaderSize;
  if (nAvail < kLocalHeaderSize) return 0;
  if (ReadLe(p, 4) != kLocalSignature) return nNeeded = 0;
  const std::size_t nName = ReadLe(p + 26, 2), nExtra = ReadLe(p + 28, 2);
  nNeeded = kLocalHeaderSize + nName + nExtra;
  if (nAvail < nNeeded) return 0;
  entry.nNeeded = static_cast<std::uint16_t>(ReadLe(p + 4, 2));
  ReadEntryFacts(p + 6, entry);
  // A local header has no offset or disk of its own to mark.
  entry.bOffsetIn64 = false;
  entry.bDiskIn64 = false;
  entry.sName.assign(p + kLocalHeaderSize, nName);
  if (!SplitExtras(p + kLocalHeaderSize + nName, nExtra, entry)) return nNeeded = 0;
  return nNeeded;
}

// nNameBytes sets how much of the name is read together with the fixed part.
bool ReadLocalHeader(int nFd, std::uint64_t nOffset, LocalHeader& header, std::size_t nNameBytes) {
  // The fixed part and the name in one read: the check reads every entry's.
  char stack[kLocalHeaderSize + 256];
  std::vector<char> heap;
  char* p = stack;
  if (kLocalHeaderSize + nNameBytes > sizeof stack) {
    heap.resize(kLocalHeaderSize + nNameBytes);
    p = heap.data();
  }
  // A header whose name would run past the file is cut short as a name
  // of other bytes; its fixed part alone is still read.
  std::size_t nRead = kLocalHeaderSize + nNameBytes;
  if (!ReadAt(nFd, nOffset, p, nRead)) {
    nRead = kLocalHeaderSize;
    if (!ReadAt(nFd, nOffset, p, nRead)) return false;
  }
  if (ReadLe(p, 4) != kLocalSignature) return false;
  header.nFlags = static_cast<std::uint16_t>(ReadLe(p + 6, 2));
  header.nMethod = static_cast<std::uint16_t>(ReadLe(p + 8, 2));
  header.nCrc = static_cast<std::uint32_t>(ReadLe(p + 14, 4));
  header.nCompressedSize = ReadLe(p + 18, 4);
  header.nSize = ReadLe(p + 22, 4);
  const std::size_t nName = ReadLe(p + 26, 2), nExtra = ReadLe(p + 28, 2);
  header.nDataOffset = nOffset + kLocalHeaderSize + nName + nExtra;
  header.nNameSize = nName;
  header.sName.assign(p + kLocalHeaderSize, std::min(nName, nRead - kLocalHeaderSize));
  // The extra field is read only when a size holds the marker.
  if (header.nSize != kMarker32 && header.nCompressedSize != kMarker32) return true;
  std::string sExtra(nExtra, '\0');
  if (!ReadAt(nFd, nOffset + kLocalHeaderSize + nName, &sExtra[0], nExtra)) return false;
  for (std::size_t nPos = 0; nPos + 4 <= nExtra;) {
    const std::size_t nLength = ReadLe(&sExtra[nPos + 2], 2);
    if (nPos + 4 + nLength > nExtra) break;
    // Only the first zip64 field is read; the loop stops after it.
    if (ReadLe(&sExtra[nPos], 2) == kZip64ExtraId) {
      const char* q = &sExtra[nPos + 4];
      // The local form should hold both sizes; a short one holds the marked ones.
      if (nLength >= 16) {
        header.nSize = ReadLe(q, 8);
        header.nCompressedSize = ReadLe(q + 8, 8);
      } else if (header.nSize == kMarker32 && nLength >= 8) {
        header.nSize = ReadLe(q, 8);
      } else if (nLength >= 8) {
        header.nCompressedSize = ReadLe(q, 8);
      }
      break;
    }
    nPos += 4 + nLength;
  }
  return true;
}

}  // namespace ziplayout
