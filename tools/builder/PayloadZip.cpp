#include "PayloadZip.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "BuilderTexts.h"

namespace builder {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kDirectoryEntrySize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxCommentSize = 0xFFFF;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint32_t kZip64Marker16 = 0xFFFF;
constexpr std::size_t kCopyChunk = 64 * 1024;

std::uint32_t GetLe(const std::string& s, std::uint64_t nPos, int nBytes) {
  std::uint32_t v = 0;
  for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[nPos + i]);
  return v;
}

void SetLe32(std::string& s, std::uint64_t nPos, std::uint64_t nValue) {
  for (int i = 0; i < 4; ++i) s[nPos + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

bool ReadAt(std::ifstream& in, std::uint64_t nOffset, std::string& sOut, std::uint64_t nSize) {
  sOut.assign(static_cast<std::size_t>(nSize), '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(nOffset));
  in.read(&sOut[0], static_cast<std::streamsize>(nSize));
  return static_cast<std::uint64_t>(in.gcount()) == nSize;
}

// The folder's entries, sorted, so that a package is built the same way
// every time.
bool ListPayload(const fs::path& folder, std::vector<fs::path>& entries, std::string& sError) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      return sError = std::string(kMsgPayloadLink) + it->path().string(), false;
    }
    entries.push_back(it->path());
  }
  if (ec) return sError = std::string(kMsgZipFailed) + folder.string() + ": " + ec.message(), false;
  if (entries.empty()) return sError = std::string(kMsgEmptyPayload) + folder.string(), false;
  std::sort(entries.begin(), entries.end());
  return true;
}

bool AddPayloadEntry(zip_t* pZip, const fs::path& folder, const fs::path& entry,
                     std::string& sError) {
  struct stat info;
  if (lstat(entry.c_str(), &info) != 0) return sError = "cannot read " + entry.string(), false;
  std::string sName = entry.lexically_relative(folder).generic_string();
  zip_int64_t nIndex;
  if (S_ISDIR(info.st_mode)) {
    nIndex = zip_dir_add(pZip, sName.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* pSource = zip_source_file(pZip, entry.c_str(), 0, 0);
    nIndex = pSource ? zip_file_add(pZip, sName.c_str(), pSource, ZIP_FL_ENC_UTF_8) : -1;
    if (nIndex < 0 && pSource) zip_source_free(pSource);
    if (nIndex >= 0 &&
        zip_set_file_compression(pZip, static_cast<zip_uint64_t>(nIndex), ZIP_CM_DEFLATE, 0) != 0) {
      nIndex = -1;
    }
  }
  std::uint32_t nAttributes = static_cast<std::uint32_t>(info.st_mode & 0xFFFF) << 16;
  if (nIndex < 0 || zip_file_set_external_attributes(pZip, static_cast<zip_uint64_t>(nIndex), 0,
                                                     ZIP_OPSYS_UNIX, nAttributes) != 0) {
    return sError = std::string(kMsgZipFailed) + sName + ": " + zip_strerror(pZip), false;
  }
  return true;
}

}  // namespace

bool ZipPayloadFolder(const std::string& sFolder, const std::string& sZipPath,
                      std::string& sError) {
  std::vector<fs::path> entries;
  if (!ListPayload(sFolder, entries, sError)) return false;
  int nError = 0;
  zip_t* pZip = zip_open(sZipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &nError);
  if (!pZip) {
    zip_error_t error;
    zip_error_init_with_code(&error, nError);
    sError = std::string(kMsgZipFailed) + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  for (const fs::path& entry : entries) {
    if (!AddPayloadEntry(pZip, sFolder, entry, sError)) {
      zip_discard(pZip);
      return false;
    }
  }
  if (zip_close(pZip) != 0) {
    sError = std::string(kMsgZipFailed) + zip_strerror(pZip);
    zip_discard(pZip);
    return false;
  }
  return true;
}

bool PayloadArchive::ReadEndRecord(std::ifstream& in, std::string& sError) {
  std::uint64_t nTail = std::min<std::uint64_t>(m_nFileSize, kEndRecordSize + kMaxCommentSize);
  std::string sTail;
  if (nTail < kEndRecordSize || !ReadAt(in, m_nFileSize - nTail, sTail, nTail)) {
    return sError = std::string(kMsgBadZip) + m_sPath, false;
  }
  // The end record is the last signature whose comment reaches the file's end.
  for (std::uint64_t nPos = nTail - kEndRecordSize + 1; nPos-- > 0;) {
    if (GetLe(sTail, nPos, 4) == kEndSignature &&
        nPos + kEndRecordSize + GetLe(sTail, nPos + 20, 2) == nTail) {
      m_nEndOffset = m_nFileSize - nTail + nPos;
      m_sEndRecord = sTail.substr(static_cast<std::size_t>(nPos));
      return true;
    }
  }
  return sError = std::string(kMsgBadZip) + m_sPath, false;
}

bool PayloadArchive::Open(const std::string& sPath, std::string& sError) {
  m_sPath = sPath;
  std::ifstream in(sPath, std::ios::binary);
  if (!in) return sError = std::string(kMsgMissingFile) + sPath, false;
  in.seekg(0, std::ios::end);
  m_nFileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  if (!ReadEndRecord(in, sError)) return false;
  std::string sLocator;
  if (m_nEndOffset >= kZip64LocatorSize &&
      ReadAt(in, m_nEndOffset - kZip64LocatorSize, sLocator, 4) &&
      GetLe(sLocator, 0, 4) == kZip64LocatorSignature) {
    return sError = std::string(kMsgZip64) + sPath, false;
  }
  const std::string& e = m_sEndRecord;
  m_nEntryCount = GetLe(e, 10, 2);
  std::uint64_t nDirectorySize = GetLe(e, 12, 4);
  m_nDirectoryOffset = GetLe(e, 16, 4);
  if (m_nEntryCount == kZip64Marker16 || nDirectorySize == kZip64Marker32 ||
      m_nDirectoryOffset == kZip64Marker32) {
    return sError = std::string(kMsgZip64) + sPath, false;
  }
  // One disk, and the directory sits right before the end record.
  if (GetLe(e, 4, 2) != 0 || GetLe(e, 6, 2) != 0 || GetLe(e, 8, 2) != m_nEntryCount ||
      m_nDirectoryOffset + nDirectorySize != m_nEndOffset ||
      !ReadAt(in, m_nDirectoryOffset, m_sDirectory, nDirectorySize)) {
    return sError = std::string(kMsgBadZip) + sPath, false;
  }
  return CheckCentralDirectory(sError);
}

bool PayloadArchive::CheckCentralDirectory(std::string& sError) {
  std::uint64_t nPos = 0;
  std::uint64_t nSize = m_sDirectory.size();
  for (std::uint64_t i = 0; i < m_nEntryCount; ++i) {
    if (nSize - nPos < kDirectoryEntrySize || GetLe(m_sDirectory, nPos, 4) != kDirectorySignature) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
    if (GetLe(m_sDirectory, nPos + 20, 4) == kZip64Marker32 ||
        GetLe(m_sDirectory, nPos + 24, 4) == kZip64Marker32 ||
        GetLe(m_sDirectory, nPos + 42, 4) == kZip64Marker32 ||
        GetLe(m_sDirectory, nPos + 34, 2) == kZip64Marker16) {
      return sError = std::string(kMsgZip64) + m_sPath, false;
    }
    std::uint64_t nLocal = GetLe(m_sDirectory, nPos + 42, 4);
    if (GetLe(m_sDirectory, nPos + 34, 2) != 0 || nLocal + kLocalHeaderSize > m_nDirectoryOffset) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
    std::uint64_t nVariable = GetLe(m_sDirectory, nPos + 28, 2) + GetLe(m_sDirectory, nPos + 30, 2) +
                              GetLe(m_sDirectory, nPos + 32, 2);
    nPos += kDirectoryEntrySize;
    if (nSize - nPos < nVariable) return sError = std::string(kMsgBadZip) + m_sPath, false;
    nPos += nVariable;
  }
  if (nPos != nSize) return sError = std::string(kMsgBadZip) + m_sPath, false;
  return true;
}

bool PayloadArchive::CopyRelocated(std::ostream& out, std::uint64_t nStartOffset,
                                   std::string& sError) const {
  if (nStartOffset + m_nDirectoryOffset >= kZip64Marker32) return sError = kMsgTooLarge, false;
  std::string sDirectory = m_sDirectory;
  std::uint64_t nPos = 0;
  for (std::uint64_t i = 0; i < m_nEntryCount; ++i) {
    SetLe32(sDirectory, nPos + 42, GetLe(sDirectory, nPos + 42, 4) + nStartOffset);
    nPos += kDirectoryEntrySize + GetLe(sDirectory, nPos + 28, 2) + GetLe(sDirectory, nPos + 30, 2) +
            GetLe(sDirectory, nPos + 32, 2);
  }
  std::string sEnd = m_sEndRecord;
  SetLe32(sEnd, 16, m_nDirectoryOffset + nStartOffset);

  std::ifstream in(m_sPath, std::ios::binary);
  if (!in) return sError = std::string(kMsgMissingFile) + m_sPath, false;
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t nLeft = m_nDirectoryOffset;
  while (nLeft > 0) {
    std::streamsize nWant = static_cast<std::streamsize>(std::min<std::uint64_t>(nLeft, buffer.size()));
    in.read(buffer.data(), nWant);
    if (in.gcount() != nWant) return sError = std::string(kMsgBadZip) + m_sPath, false;
    out.write(buffer.data(), nWant);
    nLeft -= static_cast<std::uint64_t>(nWant);
  }
  out.write(sDirectory.data(), static_cast<std::streamsize>(sDirectory.size()));
  out.write(sEnd.data(), static_cast<std::streamsize>(sEnd.size()));
  if (!out) return sError = "cannot write the payload", false;
  return true;
}

}  // namespace builder
