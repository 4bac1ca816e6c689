#include "ZipLayout.h"

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ziplayout {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kTimestampExtraId = 0x5455;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Version = 45;
constexpr std::size_t kDirectoryBuffer = 1024 * 1024;

std::uint64_t Le(const char* p, int nBytes) {
  std::uint64_t v = 0;
  for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void PutLe(std::string& s, std::uint64_t v, int nBytes) {
  for (int i = 0; i < nBytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One end-record candidate at nPos of the tail read from nTailOffset.
bool TryEndRecord(int nFd, const std::string& sTail, std::uint64_t nTailOffset, std::size_t nPos,
                  EndRecords& end) {
  const char* p = sTail.data() + nPos;
  const std::size_t nComment = static_cast<std::size_t>(Le(p + 20, 2));
  if (nPos + kEndSize + nComment > sTail.size()) return false;
  end = EndRecords();
  end.nEndOffset = nTailOffset + nPos;
  end.sComment.assign(p + kEndSize, nComment);
  std::uint64_t nDisk = Le(p + 4, 2), nDirectoryDisk = Le(p + 6, 2);
  std::uint64_t nOnDisk = Le(p + 8, 2);
  end.nEntryCount = Le(p + 10, 2);
  end.nDirectorySize = Le(p + 12, 4);
  end.nDirectoryOffset = Le(p + 16, 4);
  std::uint64_t nDirectoryEnd = end.nEndOffset;
  char locator[kZip64LocatorSize];
  if (end.nEndOffset >= kZip64LocatorSize &&
      ReadAt(nFd, end.nEndOffset - kZip64LocatorSize, locator, sizeof locator) &&
      Le(locator, 4) == kZip64LocatorSignature) {
    char record[kZip64EndSize];
    const std::uint64_t nRecord = Le(locator + 8, 8);
    if (Le(locator + 4, 4) != 0 || Le(locator + 16, 4) > 1 ||
        end.nEndOffset < kZip64LocatorSize + kZip64EndSize ||
        nRecord > end.nEndOffset - kZip64LocatorSize - kZip64EndSize ||
        !ReadAt(nFd, nRecord, record, sizeof record) || Le(record, 4) != kZip64EndSignature) {
      return false;
    }
    end.bZip64 = true;
    end.nZip64EndOffset = nRecord;
    nDisk = Le(record + 16, 4);
    nDirectoryDisk = Le(record + 20, 4);
    nOnDisk = Le(record + 24, 8);
    end.nEntryCount = Le(record + 32, 8);
    end.nDirectorySize = Le(record + 40, 8);
    end.nDirectoryOffset = Le(record + 48, 8);
    nDirectoryEnd = nRecord;
  }
  if (nDisk != 0 || nDirectoryDisk != 0 || nOnDisk != end.nEntryCount ||
      end.nDirectoryOffset > nDirectoryEnd || end.nDirectorySize > nDirectoryEnd - end.nDirectoryOffset) {
    return false;
  }
  char signature[4];
  return end.nEntryCount == 0 ||
         (ReadAt(nFd, end.nDirectoryOffset, signature, 4) && Le(signature, 4) == kDirectorySignature);
}

// The zip64 extra's values, in their fixed order, each present only when
// the 32-bit field holds the marker.
bool ReadZip64Extra(const char* p, std::size_t nLength, DirectoryEntry& entry) {
  std::size_t nPos = 0;
  auto take = [&](std::uint64_t& nValue, int nBytes) {
    if (nPos + static_cast<std::size_t>(nBytes) > nLength) return false;
    nValue = Le(p + nPos, nBytes);
    nPos += static_cast<std::size_t>(nBytes);
    return true;
  };
  std::uint64_t nDisk = 0;
  if ((entry.bSizeIn64 && !take(entry.nSize, 8)) ||
      (entry.bCompressedIn64 && !take(entry.nCompressedSize, 8)) ||
      (entry.bOffsetIn64 && !take(entry.nLocalOffset, 8)) || (entry.bDiskIn64 && !take(nDisk, 4))) {
    return false;
  }
  entry.nDiskStart = static_cast<std::uint32_t>(nDisk);
  return true;
}

// The fields a local header and a central entry share, in the same order:
// flags, method, time, date, CRC and the two sizes; p is at the flags.
void ReadEntryFacts(const char* p, DirectoryEntry& entry) {
  entry.nFlags = static_cast<std::uint16_t>(Le(p, 2));
  entry.nMethod = static_cast<std::uint16_t>(Le(p + 2, 2));
  entry.nTime = static_cast<std::uint16_t>(Le(p + 4, 2));
  entry.nDate = static_cast<std::uint16_t>(Le(p + 6, 2));
  entry.nCrc = static_cast<std::uint32_t>(Le(p + 8, 4));
  entry.nCompressedSize = Le(p + 12, 4);
  entry.nSize = Le(p + 16, 4);
  entry.bSizeIn64 = entry.nSize == kMarker32;
  entry.bCompressedIn64 = entry.nCompressedSize == kMarker32;
}

void PutEntryFacts(std::string& s, const DirectoryEntry& entry, bool bCompressedIn64, bool bSizeIn64) {
  PutLe(s, entry.nFlags, 2);
  PutLe(s, entry.nMethod, 2);
  PutLe(s, entry.nTime, 2);
  PutLe(s, entry.nDate, 2);
  PutLe(s, entry.nCrc, 4);
  PutLe(s, bCompressedIn64 ? kMarker32 : entry.nCompressedSize, 4);
  PutLe(s, bSizeIn64 ? kMarker32 : entry.nSize, 4);
}

// Takes the values the entry marks out of the first zip64 extra field and
// keeps every other field as it is. False when a marked value is missing.
bool SplitExtras(const char* pExtra, std::size_t nExtra, DirectoryEntry& entry) {
  entry.sExtra.clear();
  bool bFoundZip64 = false;
  std::size_t nPos = 0;
  while (nPos + 4 <= nExtra) {
    const std::size_t nId = Le(pExtra + nPos, 2), nLength = Le(pExtra + nPos + 2, 2);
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
  return bFoundZip64 || !bMarked;
}

constexpr std::uint64_t kAtPosition = UINT64_MAX;

// The one loop of both exact writes: at nOffset, or at the file's position
// when nOffset is kAtPosition.
bool WriteEvery(int nFd, const char* pData, std::size_t nSize, std::uint64_t nOffset, std::size_t nPiece) {
  while (nSize > 0) {
    const std::size_t nWant = std::min(nSize, nPiece);
    const ssize_t nWritten = nOffset == kAtPosition ? write(nFd, pData, nWant)
                                                    : pwrite(nFd, pData, nWant, static_cast<off_t>(nOffset));
    if (nWritten < 0 && errno == EINTR) continue;
    // No call failed, so errno says nothing yet.
    if (nWritten == 0) errno = ENOSPC;
    if (nWritten <= 0) return false;
    pData += nWritten;
    nSize -= static_cast<std::size_t>(nWritten);
    if (nOffset != kAtPosition) nOffset += static_cast<std::uint64_t>(nWritten);
  }
  return true;
}

}  // namespace

bool ReadAt(int nFd, std::uint64_t nOffset, char* pData, std::size_t nSize) {
  while (nSize > 0) {
    const ssize_t nRead = pread(nFd, pData, nSize, static_cast<off_t>(nOffset));
    if (nRead < 0 && errno == EINTR) continue;
    // The archive ends too soon: no call failed, so errno says nothing yet.
    if (nRead == 0) errno = EIO;
    if (nRead <= 0) return false;
    pData += nRead;
    nSize -= static_cast<std::size_t>(nRead);
    nOffset += static_cast<std::uint64_t>(nRead);
  }
  return true;
}

bool WriteAll(int nFd, const char* pData, std::size_t nSize, std::size_t nPiece) {
  return WriteEvery(nFd, pData, nSize, kAtPosition, nPiece);
}

bool WriteAllAt(int nFd, const char* pData, std::size_t nSize, std::uint64_t nOffset, std::size_t nPiece) {
  return WriteEvery(nFd, pData, nSize, nOffset, nPiece);
}

bool ReadEndRecords(int nFd, std::uint64_t nFileSize, EndRecords& end, std::string& sWhy) {
  const std::size_t nTail = static_cast<std::size_t>(std::min<std::uint64_t>(nFileSize, kEndSize + kMaxComment));
  std::string sTail(nTail, '\0');
  if (nTail < kEndSize || !ReadAt(nFd, nFileSize - nTail, &sTail[0], nTail)) {
    sWhy = "no end record";
    return false;
  }
  for (std::size_t nPos = nTail - kEndSize + 1; nPos-- > 0;) {
    if (Le(sTail.data() + nPos, 4) == kEndSignature && TryEndRecord(nFd, sTail, nFileSize - nTail, nPos, end)) {
      return true;
    }
  }
  sWhy = "no end record";
  return false;
}

std::size_t ParseDirectoryEntry(const char* p, std::size_t nAvail, DirectoryEntry& entry) {
  if (nAvail < kDirectoryEntrySize || Le(p, 4) != kDirectorySignature) return 0;
  const std::size_t nName = Le(p + 28, 2), nExtra = Le(p + 30, 2), nComment = Le(p + 32, 2);
  const std::size_t nTotal = kDirectoryEntrySize + nName + nExtra + nComment;
  if (nAvail < nTotal) return 0;
  entry = DirectoryEntry();
  entry.nMadeBy = static_cast<std::uint16_t>(Le(p + 4, 2));
  entry.nNeeded = static_cast<std::uint16_t>(Le(p + 6, 2));
  ReadEntryFacts(p + 8, entry);
  entry.nDiskStart = static_cast<std::uint32_t>(Le(p + 34, 2));
  entry.nInternal = static_cast<std::uint16_t>(Le(p + 36, 2));
  entry.nExternal = static_cast<std::uint32_t>(Le(p + 38, 4));
  entry.nLocalOffset = Le(p + 42, 4);
  entry.bOffsetIn64 = entry.nLocalOffset == kMarker32;
  entry.bDiskIn64 = entry.nDiskStart == kMarker16;
  entry.sName.assign(p + kDirectoryEntrySize, nName);
  entry.sComment.assign(p + kDirectoryEntrySize + nName + nExtra, nComment);
  return SplitExtras(p + kDirectoryEntrySize + nName, nExtra, entry) ? nTotal : 0;
}

std::string WriteDirectoryEntry(const DirectoryEntry& entry) {
  const bool bSize = entry.bSizeIn64 || entry.nSize >= kMarker32;
  const bool bCompressed = entry.bCompressedIn64 || entry.nCompressedSize >= kMarker32;
  const bool bOffset = entry.bOffsetIn64 || entry.nLocalOffset >= kMarker32;
  const bool bDisk = entry.bDiskIn64 || entry.nDiskStart >= kMarker16;
  std::string sZip64;
  if (bSize) PutLe(sZip64, entry.nSize, 8);
  if (bCompressed) PutLe(sZip64, entry.nCompressedSize, 8);
  if (bOffset) PutLe(sZip64, entry.nLocalOffset, 8);
  if (bDisk) PutLe(sZip64, entry.nDiskStart, 4);
  std::string sExtra;
  if (!sZip64.empty()) {
    PutLe(sExtra, kZip64ExtraId, 2);
    PutLe(sExtra, sZip64.size(), 2);
    sExtra += sZip64;
  }
  sExtra += entry.sExtra;
  if (sExtra.size() > 0xFFFF) return std::string();
  const std::uint16_t nNeeded =
      sZip64.empty() ? entry.nNeeded : std::max<std::uint16_t>(entry.nNeeded, kZip64Version);
  std::string s;
  PutLe(s, kDirectorySignature, 4);
  PutLe(s, entry.nMadeBy, 2);
  PutLe(s, nNeeded, 2);
  PutEntryFacts(s, entry, bCompressed, bSize);
  PutLe(s, entry.sName.size(), 2);
  PutLe(s, sExtra.size(), 2);
  PutLe(s, entry.sComment.size(), 2);
  PutLe(s, bDisk ? kMarker16 : entry.nDiskStart, 2);
  PutLe(s, entry.nInternal, 2);
  PutLe(s, entry.nExternal, 4);
  PutLe(s, bOffset ? kMarker32 : entry.nLocalOffset, 4);
  return s + entry.sName + sExtra + entry.sComment;
}

std::string WriteEndRecords(std::uint64_t nEntryCount, std::uint64_t nDirectoryOffset,
                            std::uint64_t nDirectorySize, const std::string& sComment, bool bZip64) {
  bZip64 = bZip64 || nEntryCount >= kMarker16 || nDirectoryOffset >= kMarker32 ||
           nDirectorySize >= kMarker32;
  std::string s;
  if (bZip64) {
    const std::uint64_t nRecord = nDirectoryOffset + nDirectorySize;
    PutLe(s, kZip64EndSignature, 4);
    PutLe(s, kZip64EndSize - 12, 8);
    PutLe(s, (3u << 8) | kZip64Version, 2);  // made on Unix
    PutLe(s, kZip64Version, 2);
    PutLe(s, 0, 4);
    PutLe(s, 0, 4);
    PutLe(s, nEntryCount, 8);
    PutLe(s, nEntryCount, 8);
    PutLe(s, nDirectorySize, 8);
    PutLe(s, nDirectoryOffset, 8);
    PutLe(s, kZip64LocatorSignature, 4);
    PutLe(s, 0, 4);
    PutLe(s, nRecord, 8);
    PutLe(s, 1, 4);
  }
  PutLe(s, kEndSignature, 4);
  PutLe(s, 0, 2);
  PutLe(s, 0, 2);
  PutLe(s, std::min<std::uint64_t>(nEntryCount, kMarker16), 2);
  PutLe(s, std::min<std::uint64_t>(nEntryCount, kMarker16), 2);
  PutLe(s, std::min<std::uint64_t>(nDirectorySize, kMarker32), 4);
  PutLe(s, std::min<std::uint64_t>(nDirectoryOffset, kMarker32), 4);
  PutLe(s, sComment.size(), 2);
  return s + sComment;
}

DirectoryReader::DirectoryReader(int nFd, const EndRecords& end)
    : m_nFd(nFd),
      m_nNextOffset(end.nDirectoryOffset),
      m_nEndOffset(end.nDirectoryOffset + end.nDirectorySize),
      m_nCount(end.nEntryCount),
      m_nLeft(end.nEntryCount),
      m_vBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(end.nDirectorySize, kDirectoryBuffer))) {}

bool DirectoryReader::Fill(std::size_t nWanted) {
  if (m_nLength - m_nStart >= nWanted) return true;
  std::memmove(m_vBuffer.data(), m_vBuffer.data() + m_nStart, m_nLength - m_nStart);
  m_nLength -= m_nStart;
  m_nStart = 0;
  const std::size_t nRead = static_cast<std::size_t>(
      std::min<std::uint64_t>(m_vBuffer.size() - m_nLength, m_nEndOffset - m_nNextOffset));
  if (!ReadAt(m_nFd, m_nNextOffset, m_vBuffer.data() + m_nLength, nRead)) return false;
  m_nLength += nRead;
  m_nNextOffset += nRead;
  return m_nLength >= nWanted;
}

namespace {

std::string Entries(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

std::string DirectoryReader::CountsText(std::uint64_t nFound) const {
  return "its end record counts " + Entries(m_nCount) + ", the central directory holds " + Entries(nFound);
}

bool DirectoryReader::ParseNext(DirectoryEntry& entry) {
  if (!Fill(kDirectoryEntrySize)) {
    m_sError = "central directory cut short";
    return false;
  }
  const char* p = m_vBuffer.data() + m_nStart;
  const std::size_t nTotal = kDirectoryEntrySize + Le(p + 28, 2) + Le(p + 30, 2) + Le(p + 32, 2);
  if (nTotal > m_vBuffer.size() || !Fill(nTotal)) {
    m_sError = "central directory cut short";
    return false;
  }
  const std::size_t nUsed = ParseDirectoryEntry(m_vBuffer.data() + m_nStart, m_nLength - m_nStart, entry);
  if (nUsed == 0) {
    m_sError = "malformed central directory entry";
    return false;
  }
  m_nEntryOffset = m_nNextOffset - m_nLength + m_nStart;
  m_nStart += nUsed;
  return true;
}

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

bool ReadDirectoryEntryAt(int nFd, std::uint64_t nOffset, DirectoryEntry& entry) {
  char fixed[kDirectoryEntrySize];
  if (!ReadAt(nFd, nOffset, fixed, sizeof fixed)) return false;
  std::string sWhole(kDirectoryEntrySize + Le(fixed + 28, 2) + Le(fixed + 30, 2) + Le(fixed + 32, 2), '\0');
  return ReadAt(nFd, nOffset, &sWhole[0], sWhole.size()) &&
         ParseDirectoryEntry(sWhole.data(), sWhole.size(), entry) == sWhole.size();
}

std::string TimestampExtra(std::int64_t nTime) {
  std::string s;
  PutLe(s, kTimestampExtraId, 2);
  PutLe(s, 5, 2);
  s += '\x01';
  PutLe(s, static_cast<std::uint32_t>(static_cast<std::int32_t>(nTime)), 4);
  return s;
}

bool StoredTime(const DirectoryEntry& entry, std::int64_t& nTime) {
  for (std::size_t i = 0; i + 4 <= entry.sExtra.size();) {
    const char* p = entry.sExtra.data() + i;
    const std::size_t nId = Le(p, 2), nSize = Le(p + 2, 2);
    if (i + 4 + nSize > entry.sExtra.size()) break;
    // Flags, then the modification time (seconds since 1970, UTC) when its
    // bit is set.
    if (nId == kTimestampExtraId && nSize >= 5 && (p[4] & 1) != 0) {
      nTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(p + 5, 4)));
      return true;
    }
    i += 4 + nSize;
  }
  if (entry.nDate == 0) return false;
  std::tm parts{};
  parts.tm_year = ((entry.nDate >> 9) & 0x7F) + 80;
  parts.tm_mon = ((entry.nDate >> 5) & 0x0F) - 1;
  parts.tm_mday = entry.nDate & 0x1F;
  parts.tm_hour = (entry.nTime >> 11) & 0x1F;
  parts.tm_min = (entry.nTime >> 5) & 0x3F;
  parts.tm_sec = (entry.nTime & 0x1F) * 2;
  parts.tm_isdst = -1;
  const std::time_t nLocal = std::mktime(&parts);
  if (nLocal == static_cast<std::time_t>(-1)) return false;
  nTime = static_cast<std::int64_t>(nLocal);
  return true;
}

std::string WriteLocalHeader(const DirectoryEntry& entry, bool bZip64Sizes) {
  std::string s;
  PutLe(s, kLocalSignature, 4);
  PutLe(s, bZip64Sizes ? std::max<std::uint16_t>(entry.nNeeded, kZip64Version) : entry.nNeeded, 2);
  PutEntryFacts(s, entry, bZip64Sizes, bZip64Sizes);
  PutLe(s, entry.sName.size(), 2);
  PutLe(s, (bZip64Sizes ? 20 : 0) + entry.sExtra.size(), 2);
  s += entry.sName;
  if (bZip64Sizes) {
    PutLe(s, kZip64ExtraId, 2);
    PutLe(s, 16, 2);
    PutLe(s, entry.nSize, 8);
    PutLe(s, entry.nCompressedSize, 8);
  }
  s += entry.sExtra;
  return s;
}

std::size_t ParseLocalHeader(const char* p, std::size_t nAvail, DirectoryEntry& entry, std::size_t& nNeeded) {
  nNeeded = kLocalHeaderSize;
  if (nAvail < kLocalHeaderSize) return 0;
  if (Le(p, 4) != kLocalSignature) return nNeeded = 0;
  const std::size_t nName = Le(p + 26, 2), nExtra = Le(p + 28, 2);
  nNeeded = kLocalHeaderSize + nName + nExtra;
  if (nAvail < nNeeded) return 0;
  entry.nNeeded = static_cast<std::uint16_t>(Le(p + 4, 2));
  ReadEntryFacts(p + 6, entry);
  // A local header has no offset or disk of its own to mark.
  entry.bOffsetIn64 = false;
  entry.bDiskIn64 = false;
  entry.sName.assign(p + kLocalHeaderSize, nName);
  if (!SplitExtras(p + kLocalHeaderSize + nName, nExtra, entry)) return nNeeded = 0;
  return nNeeded;
}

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
  if (Le(p, 4) != kLocalSignature) return false;
  header.nFlags = static_cast<std::uint16_t>(Le(p + 6, 2));
  header.nMethod = static_cast<std::uint16_t>(Le(p + 8, 2));
  header.nCrc = static_cast<std::uint32_t>(Le(p + 14, 4));
  header.nCompressedSize = Le(p + 18, 4);
  header.nSize = Le(p + 22, 4);
  const std::size_t nName = Le(p + 26, 2), nExtra = Le(p + 28, 2);
  header.nDataOffset = nOffset + kLocalHeaderSize + nName + nExtra;
  header.nNameSize = nName;
  header.sName.assign(p + kLocalHeaderSize, std::min(nName, nRead - kLocalHeaderSize));
  if (header.nSize != kMarker32 && header.nCompressedSize != kMarker32) return true;
  std::string sExtra(nExtra, '\0');
  if (!ReadAt(nFd, nOffset + kLocalHeaderSize + nName, &sExtra[0], nExtra)) return false;
  for (std::size_t nPos = 0; nPos + 4 <= nExtra;) {
    const std::size_t nLength = Le(&sExtra[nPos + 2], 2);
    if (nPos + 4 + nLength > nExtra) break;
    if (Le(&sExtra[nPos], 2) == kZip64ExtraId) {
      const char* q = &sExtra[nPos + 4];
      // The local form should hold both sizes; a short one holds the marked ones.
      if (nLength >= 16) {
        header.nSize = Le(q, 8);
        header.nCompressedSize = Le(q + 8, 8);
      } else if (header.nSize == kMarker32 && nLength >= 8) {
        header.nSize = Le(q, 8);
      } else if (nLength >= 8) {
        header.nCompressedSize = Le(q, 8);
      }
      break;
    }
    nPos += 4 + nLength;
  }
  return true;
}

}  // namespace ziplayout
