#include "ZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "BuilderTexts.h"
#include "PayloadZip.h"
#include "PieceTable.h"
#include "PiecedDeflate.h"
#include "ZipLayout.h"
#include "platform/system/ExactIo.h"
#include "platform/system/WholeFiles.h"

namespace builder {
namespace {

constexpr std::size_t kPendingLimit = 1024 * 1024;
// A file up to this size is deflated whole; a larger one streams in pieces
// of it. The buffers are allocated once and only touched as far as files
// reach, so a payload of small files keeps a small footprint.
constexpr std::size_t kWholeLimit = 8 * 1024 * 1024;
constexpr std::size_t kReadBackPiece = 1024 * 1024;
// A file this large may pass 4 GiB, deflated or not, by the time it is read:
// its local header keeps room for zip64 sizes.
constexpr std::uint64_t kZip64From = 0xF0000000;
constexpr std::uint16_t kVersionMadeBy = (ziplayout::kMadeOnUnix << 8) | 63;
constexpr std::uint16_t kNeededVersion = 20;
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr int kSampleLevel = 1;
// A large file is judged by samples spread over its whole length, the first
// at its start and the last at its end: 4 MiB in all, less than the first
// buffer that was once judged alone, so data that does not shrink costs no
// more than it did.
constexpr std::size_t kSampleSize = 256 * 1024;
constexpr std::uint64_t kSampleCount = 16;

// libdeflate's level for the zip level asked. Its levels 8 and 9 may come
// out larger than 6; its near-optimal ones (10 to 12) are the smallest, as 8
// and 9 promise.
int WholeFileLevel(int nLevel) { return nLevel >= 8 ? 10 + 2 * (nLevel - 8) : nLevel; }

// The deflate option bits of the general purpose flags, as zippers set them
// for the level used (maximum, normal, fast, super fast).
std::uint16_t DeflateFlags(int nLevel) {
  if (nLevel >= 8) return 2;
  if (nLevel == 2) return 4;
  if (nLevel == 1) return 6;
  return 0;
}

// The entry's MS-DOS time and date in local time, as zip readers show them;
// times before 1980 become its first second.
void SetDosTime(std::time_t nTime, ziplayout::DirectoryEntry& entry) {
  std::tm parts{};
  if (localtime_r(&nTime, &parts) == nullptr || parts.tm_year < 80) {
    entry.nTime = 0;
    entry.nDate = (1 << 5) | 1;
    return;
  }
  const int nYear = std::min(parts.tm_year - 80, 127);
  entry.nTime = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
  entry.nDate = static_cast<std::uint16_t>((nYear << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
}

void StartEntry(const std::string& sName, const struct stat& info, ziplayout::DirectoryEntry& entry) {
  entry = ziplayout::DirectoryEntry();
  entry.sName = sName;
  entry.nMadeBy = kVersionMadeBy;
  entry.nNeeded = kNeededVersion;
  const bool bAscii = std::all_of(sName.begin(), sName.end(), [](char c) { return (c & 0x80) == 0; });
  if (!bAscii) entry.nFlags |= kFlagUtf8;
  // The exact time in UTC beside the MS-DOS one, whose local two-second
  // steps readers turn back into a time only approximately.
  SetDosTime(info.st_mtime, entry);
  entry.sExtra = ziplayout::TimestampExtra(info.st_mtime);
}

}  // namespace

ZipWriter::ZipWriter(int nFd, std::uint64_t nStart, const ZipSettings& settings)
    : m_nFd(nFd),
      m_nStart(nStart),
      m_nLevel(settings.nLevel),
      m_bStore(settings.bStore),
      m_nPosition(nStart),
      m_nPendingAt(nStart),
      m_pIn(new char[kWholeLimit]),
      m_pOut(new char[kWholeLimit]),
      m_pStream(new z_stream()) {
  m_vPending.reserve(kPendingLimit);
}

ZipWriter::~ZipWriter() {
  if (m_bStreamReady) deflateEnd(m_pStream.get());
  if (m_pWhole != nullptr) libdeflate_free_compressor(m_pWhole);
  if (m_pSample != nullptr) libdeflate_free_compressor(m_pSample);
}

bool ZipWriter::Fail(const std::string& sWhat, int nErrno, std::string& sError) {
  sError = std::string(kMsgZipFailed) + sWhat + (nErrno != 0 ? std::string(": ") + std::strerror(nErrno) : "");
  return false;
}

bool ZipWriter::Begin(std::string& sError) {
  m_vPending.clear();
  m_vModes.clear();
  m_nPosition = m_nPendingAt = m_nStart;
  if (ftruncate(m_nFd, static_cast<off_t>(m_nStart)) != 0) return Fail(kMsgZipWrite, errno, sError);
  return true;
}

bool ZipWriter::WriteAt(const char* pData, std::size_t nSize, std::uint64_t nOffset, std::string& sError) {
  if (!platform::WriteAllBytesAt(m_nFd, nOffset, pData, nSize)) return Fail(kMsgZipWrite, errno, sError);
  return true;
}

bool ZipWriter::Flush(std::string& sError) {
  if (!WriteAt(m_vPending.data(), m_vPending.size(), m_nPendingAt, sError)) return false;
  m_vPending.clear();
  m_nPendingAt = m_nPosition;
  return true;
}

bool ZipWriter::Put(const char* pData, std::size_t nSize, std::string& sError) {
  if (m_vPending.size() + nSize > kPendingLimit && !Flush(sError)) return false;
  if (nSize < kPendingLimit) {
    m_vPending.insert(m_vPending.end(), pData, pData + nSize);
    m_nPosition += nSize;
    return true;
  }
  // A large piece goes straight from the caller's buffer.
  if (!WriteAt(pData, nSize, m_nPosition, sError)) return false;
  m_nPosition += nSize;
  m_nPendingAt = m_nPosition;
  return true;
}

// Bytes already handed to Put, written again in place: the part still
// pending is changed in memory, the rest in the file.
bool ZipWriter::Rewrite(std::uint64_t nOffset, const std::string& sBytes, std::string& sError) {
  std::size_t nOnDisk = 0;
  if (nOffset < m_nPendingAt) {
    nOnDisk = static_cast<std::size_t>(std::min<std::uint64_t>(sBytes.size(), m_nPendingAt - nOffset));
    if (!WriteAt(sBytes.data(), nOnDisk, nOffset, sError)) return false;
  }
  if (nOnDisk < sBytes.size()) {
    std::memcpy(m_vPending.data() + (nOffset + nOnDisk - m_nPendingAt), sBytes.data() + nOnDisk,
                sBytes.size() - nOnDisk);
  }
  return true;
}

bool ZipWriter::AddFolder(const std::string& sName, const struct stat& info, std::string& sError) {
  ziplayout::DirectoryEntry entry;
  StartEntry(sName, info, entry);
  m_vModes.push_back(static_cast<std::uint16_t>(info.st_mode & 0xFFFF));
  const std::string sHeader = ziplayout::WriteLocalHeader(entry, false);
  return Put(sHeader.data(), sHeader.size(), sError);
}

// Deflated in one call into a buffer one byte smaller than the data: a
// result that does not fit is no smaller, and the file is stored.
bool ZipWriter::ShrinksWhole(std::size_t nSize, std::size_t& nDeflated) {
  if (nSize == 0) return false;
  if (m_pWhole == nullptr) m_pWhole = libdeflate_alloc_compressor(WholeFileLevel(m_nLevel));
  if (m_pWhole == nullptr) return false;
  nDeflated = libdeflate_deflate_compress(m_pWhole, m_pIn.get(), nSize, m_pOut.get(), nSize - 1);
  return nDeflated != 0;
}

// Samples across a large file, deflated fast: a file none of whose samples
// shrinks (already compressed, random) is stored whole, so none is deflated
// for nothing, while one that shrinks anywhere (a firmware image whose
// packed part is followed by padding) is deflated. Samples within the first
// buffer are taken from it; the others are read at their offsets, which
// leaves the file's position alone. A sample that cannot be read counts as
// shrinking: the file is then read as usual, which finds what went wrong.
bool ZipWriter::SamplesShrink(int nFileFd, std::uint64_t nSize) {
  if (m_pSample == nullptr) m_pSample = libdeflate_alloc_compressor(kSampleLevel);
  if (m_pSample == nullptr || nSize < kSampleSize) return true;
  char* const pRead = m_pOut.get();
  char* const pDeflated = m_pOut.get() + kSampleSize;
  for (std::uint64_t i = 0; i < kSampleCount; ++i) {
    const std::uint64_t nAt = (nSize - kSampleSize) * i / (kSampleCount - 1);
    const char* pSample = m_pIn.get() + nAt;
    if (nAt + kSampleSize > kWholeLimit) {
      if (!platform::ReadExactAt(nFileFd, nAt, pRead, kSampleSize)) return true;
      pSample = pRead;
    }
    if (libdeflate_deflate_compress(m_pSample, pSample, kSampleSize, pDeflated, kSampleSize - 1) != 0) return true;
  }
  return false;
}

bool ZipWriter::AddWholeFile(ziplayout::DirectoryEntry& entry, std::size_t nSize, std::string& sError) {
  entry.nCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, m_pIn.get(), nSize));
  entry.nSize = nSize;
  std::size_t nDeflated = 0;
  const bool bDeflate = !m_bStore && ShrinksWhole(nSize, nDeflated);
  entry.nMethod = bDeflate ? kMethodDeflate : kMethodStore;
  if (bDeflate) entry.nFlags |= DeflateFlags(m_nLevel);
  entry.nCompressedSize = bDeflate ? nDeflated : nSize;
  const std::string sHeader = ziplayout::WriteLocalHeader(entry, false);
  return Put(sHeader.data(), sHeader.size(), sError) &&
         Put(bDeflate ? m_pOut.get() : m_pIn.get(), static_cast<std::size_t>(entry.nCompressedSize), sError);
}

bool ZipWriter::DeflateChunk(const char* pData, std::size_t nSize, bool bLast, std::uint64_t& nWritten,
                             std::string& sError) {
  z_stream& stream = *m_pStream;
  if (!m_bStreamReady) {
    if (deflateInit2(&stream, m_nLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(kMsgZipDeflate, 0, sError);
    }
    m_bStreamReady = true;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData));
  stream.avail_in = static_cast<uInt>(nSize);
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(m_pOut.get());
    stream.avail_out = static_cast<uInt>(kWholeLimit);
    const int nResult = deflate(&stream, bLast ? Z_FINISH : Z_NO_FLUSH);
    if (nResult == Z_STREAM_ERROR) return Fail(kMsgZipDeflate, 0, sError);
    const std::size_t nOut = kWholeLimit - stream.avail_out;
    if (!Put(m_pOut.get(), nOut, sError)) return false;
    nWritten += nOut;
    if (bLast ? nResult == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  return true;
}

// One stream in pieces deflated side by side (PiecedDeflate.h), with the
// table of the pieces in the local header: written first with room for it,
// again with its sizes once the data is written.
bool ZipWriter::DeflateInPieces(ziplayout::DirectoryEntry& entry, int nFileFd, std::uint64_t nSize, bool bZip64,
                                std::string& sError) {
  ziplayout::PieceTable table;
  table.nPieceSize = PieceSizeFor(nSize, kPieceSize);
  table.vCompressed.assign(static_cast<std::size_t>(ziplayout::PieceCount(nSize, table.nPieceSize)), 0);
  const std::uint64_t nHeaderAt = m_nPosition;
  const auto header = [&](std::string& sHeader) {
    sHeader = ziplayout::WriteLocalHeader(entry, bZip64);
    return ziplayout::AppendLocalExtra(sHeader, ziplayout::WritePieceTable(table)) || Fail(kMsgZipDeflate, 0, sError);
  };
  std::string sHeader;
  if (!header(sHeader) || !Put(sHeader.data(), sHeader.size(), sError)) return false;
  PiecedSettings settings;
  settings.nLevel = m_nLevel;
  PiecedResult result;
  const auto sink = [this](const char* pData, std::size_t nBytes, std::string& sWhy) {
    return Put(pData, nBytes, sWhy);
  };
  if (!DeflatePieces(nFileFd, nSize, table.nPieceSize, settings, entry.sName, sink, result, sError)) return false;
  if (!bZip64 && result.nCompressedSize >= ziplayout::kMarker32) {
    return Fail(std::string(kMsgZipGrew) + entry.sName, 0, sError);
  }
  entry.nCrc = result.nCrc;
  entry.nSize = nSize;
  entry.nCompressedSize = result.nCompressedSize;
  table.vCompressed = result.vCompressed;
  return header(sHeader) && Rewrite(nHeaderAt, sHeader, sError);
}

bool ZipWriter::StreamFile(ziplayout::DirectoryEntry& entry, int nFileFd, std::size_t nFirst, bool bZip64,
                           std::uint64_t nExpected, std::string& sError) {
  const bool bDeflate = !m_bStore && SamplesShrink(nFileFd, nExpected);
  entry.nMethod = bDeflate ? kMethodDeflate : kMethodStore;
  if (bDeflate) {
    entry.nFlags |= DeflateFlags(m_nLevel);
    if (nExpected >= kPiecedFrom) return DeflateInPieces(entry, nFileFd, nExpected, bZip64, sError);
    if (m_bStreamReady && deflateReset(m_pStream.get()) != Z_OK) return Fail(kMsgZipDeflate, 0, sError);
  }
  const std::uint64_t nHeaderAt = m_nPosition;
  const std::string sHeader = ziplayout::WriteLocalHeader(entry, bZip64);
  if (!Put(sHeader.data(), sHeader.size(), sError)) return false;
  std::uint32_t nCrc = 0;
  std::uint64_t nSize = 0, nWritten = 0;
  for (std::size_t nChunk = nFirst; nChunk > 0;) {
    nCrc = static_cast<std::uint32_t>(libdeflate_crc32(nCrc, m_pIn.get(), nChunk));
    nSize += nChunk;
    if (bDeflate ? !DeflateChunk(m_pIn.get(), nChunk, false, nWritten, sError) : !Put(m_pIn.get(), nChunk, sError)) {
      return false;
    }
    if (!bDeflate) nWritten += nChunk;
    if (!platform::ReadUpTo(nFileFd, m_pIn.get(), kWholeLimit, nChunk)) return Fail(entry.sName, errno, sError);
  }
  if (bDeflate && !DeflateChunk(nullptr, 0, true, nWritten, sError)) return false;
  if (!bZip64 && (nSize >= ziplayout::kMarker32 || nWritten >= ziplayout::kMarker32)) {
    return Fail(std::string(kMsgZipGrew) + entry.sName, 0, sError);
  }
  entry.nCrc = nCrc;
  entry.nSize = nSize;
  entry.nCompressedSize = nWritten;
  return Rewrite(nHeaderAt, ziplayout::WriteLocalHeader(entry, bZip64), sError);
}

bool ZipWriter::AddFile(const std::string& sName, int nFileFd, const struct stat& info, std::string& sError) {
  ziplayout::DirectoryEntry entry;
  StartEntry(sName, info, entry);
  m_vModes.push_back(static_cast<std::uint16_t>(info.st_mode & 0xFFFF));
  std::size_t nFirst = 0;
  if (!platform::ReadUpTo(nFileFd, m_pIn.get(), kWholeLimit, nFirst)) return Fail(sName, errno, sError);
  if (nFirst < kWholeLimit) return AddWholeFile(entry, nFirst, sError);
  const bool bZip64 = static_cast<std::uint64_t>(info.st_size) >= kZip64From;
  return StreamFile(entry, nFileFd, nFirst, bZip64, static_cast<std::uint64_t>(info.st_size), sError);
}

// The central directory, made from the local headers read back in large
// pieces: each gives its entry's name, storage and where the next begins.
bool ZipWriter::WriteDirectory(std::uint64_t& nDirectorySize, std::string& sError) {
  const std::uint64_t nDirectoryAt = m_nPosition;
  char* pPiece = m_pIn.get();
  std::uint64_t nPieceAt = m_nStart;
  std::size_t nPieceSize = 0;
  std::uint64_t nAt = m_nStart;
  ziplayout::DirectoryEntry entry;
  for (const std::uint16_t nMode : m_vModes) {
    std::size_t nHeader = 0, nNeeded = 0;
    for (int nTry = 0; nHeader == 0 && nTry < 2; ++nTry) {
      const bool bInPiece = nAt >= nPieceAt && nAt - nPieceAt <= nPieceSize;
      if (bInPiece) {
        const std::size_t nOffset = static_cast<std::size_t>(nAt - nPieceAt);
        nHeader = ziplayout::ParseLocalHeader(pPiece + nOffset, nPieceSize - nOffset, entry, nNeeded);
        if (nHeader != 0 || nNeeded == 0) break;
      }
      nPieceAt = nAt;
      nPieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackPiece, nDirectoryAt - nAt));
      if (!platform::exact::ReadAt(m_nFd, nPieceAt, pPiece, nPieceSize)) return Fail(kMsgZipReadBack, errno, sError);
    }
    if (nHeader == 0) return Fail(kMsgZipReadBack, 0, sError);
    entry.nMadeBy = kVersionMadeBy;
    entry.nExternal = static_cast<std::uint32_t>(nMode) << 16;
    entry.nLocalOffset = nAt;
    const std::string sEntry = ziplayout::WriteDirectoryEntry(entry);
    if (!Put(sEntry.data(), sEntry.size(), sError)) return false;
    nAt += nHeader + entry.nCompressedSize;
  }
  if (nAt != nDirectoryAt) return Fail(kMsgZipReadBack, 0, sError);
  nDirectorySize = m_nPosition - nDirectoryAt;
  return true;
}

bool ZipWriter::Finish(std::uint64_t& nEnd, std::string& sError) {
  if (!Flush(sError)) return false;
  const std::uint64_t nDirectoryAt = m_nPosition;
  std::uint64_t nDirectorySize = 0;
  if (!WriteDirectory(nDirectorySize, sError)) return false;
  const std::string sEnd = ziplayout::WriteEndRecords(m_vModes.size(), nDirectoryAt, nDirectorySize, "", false);
  if (!Put(sEnd.data(), sEnd.size(), sError) || !Flush(sError)) return false;
  nEnd = m_nPosition;
  return true;
}

}  // namespace builder
