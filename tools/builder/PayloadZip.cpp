#include "PayloadZip.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "ArchiveSource.h"
#include "BuilderTexts.h"
#include "EntryRules.h"
#include "PackageSink.h"
#include "UnzipTexts.h"

namespace builder {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr std::size_t kCheckBuffer = 256 * 1024;
// A file's mode decides nothing about whether it can be extracted.
constexpr unsigned kCheckFileMode = 0644;

// Paths in the order of their components: '/' sorts before every other
// character.
bool ComponentLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The folder's entries as names relative to it, sorted, so that a package
// is built the same way every time. Plain strings: a path object per entry
// would cost several times the memory with a million files.
bool ListPayload(const fs::path& folder, std::vector<std::string>& entries, std::string& sError) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      return sError = std::string(kMsgPayloadLink) + it->path().string(), false;
    }
    entries.push_back(it->path().lexically_relative(folder).generic_string());
  }
  if (ec) return sError = std::string(kMsgZipFailed) + folder.string() + ": " + ec.message(), false;
  if (entries.empty()) return sError = std::string(kMsgEmptyPayload) + folder.string(), false;
  entries.shrink_to_fit();
  std::sort(entries.begin(), entries.end(), ComponentLess);
  return true;
}

bool AddPayloadEntry(zip_t* pZip, const std::string& sFolder, const std::string& sName, const ZipSettings& settings,
                     std::string& sError) {
  const std::string sPath = sFolder + "/" + sName;
  struct stat info;
  if (lstat(sPath.c_str(), &info) != 0) return sError = "cannot read " + sPath, false;
  zip_int64_t nIndex;
  if (S_ISDIR(info.st_mode)) {
    nIndex = zip_dir_add(pZip, sName.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* pSource = zip_source_file(pZip, sPath.c_str(), 0, 0);
    nIndex = pSource ? zip_file_add(pZip, sName.c_str(), pSource, ZIP_FL_ENC_UTF_8) : -1;
    if (nIndex < 0 && pSource) zip_source_free(pSource);
    if (nIndex >= 0 &&
        zip_set_file_compression(pZip, static_cast<zip_uint64_t>(nIndex), settings.bStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 settings.bStore ? 0 : static_cast<zip_uint32_t>(settings.nLevel)) != 0) {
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

bool ZipPayloadFolderInto(const std::string& sFolder, int nFd, std::uint64_t nStart, const ZipSettings& settings,
                          std::uint64_t& nEnd, std::string& sError) {
  std::vector<std::string> entries;
  if (!ListPayload(sFolder, entries, sError)) return false;
  PackageSink sink(nFd, nStart);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* pSource = sink.MakeSource(&error);
  zip_t* pZip = pSource ? zip_open_from_source(pSource, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (!pZip) {
    if (pSource) zip_source_free(pSource);
    sError = std::string(kMsgZipFailed) + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  for (const std::string& sEntry : entries) {
    if (!AddPayloadEntry(pZip, sFolder, sEntry, settings, sError)) {
      zip_discard(pZip);
      return false;
    }
  }
  if (zip_close(pZip) != 0) {
    sError = std::string(kMsgZipFailed) + zip_strerror(pZip);
    zip_discard(pZip);
    return false;
  }
  nEnd = sink.End();
  return true;
}

PayloadArchive::~PayloadArchive() {
  if (m_nFd >= 0) close(m_nFd);
}

bool PayloadArchive::Open(const std::string& sPath, std::string& sError) {
  m_sPath = sPath;
  m_nFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (m_nFd < 0 || fstat(m_nFd, &info) != 0) return sError = std::string(kMsgMissingFile) + sPath, false;
  m_nFileSize = static_cast<std::uint64_t>(info.st_size);
  std::string sWhy;
  if (!ziplayout::ReadEndRecords(m_nFd, m_nFileSize, m_end, sWhy)) {
    return sError = std::string(kMsgBadZip) + sPath, false;
  }
  // The directory sits right before the end records.
  const std::uint64_t nRecords = m_end.bZip64 ? m_end.nZip64EndOffset : m_end.nEndOffset;
  if (m_end.nDirectoryOffset + m_end.nDirectorySize != nRecords) {
    return sError = std::string(kMsgBadZip) + sPath, false;
  }
  if (m_end.nEntryCount == 0) return sError = std::string(kMsgEmptyPayloadZip) + sPath, false;
  return ReadDirectory(sError) && CheckEntries(sError);
}

bool PayloadArchive::ReadDirectory(std::string& sError) {
  ziplayout::DirectoryReader reader(m_nFd, m_end);
  m_vEntries.resize(static_cast<std::size_t>(m_end.nEntryCount));
  for (ziplayout::DirectoryEntry& entry : m_vEntries) {
    if (!reader.Next(entry) || entry.nDiskStart != 0 ||
        entry.nLocalOffset + kLocalHeaderSize > m_end.nDirectoryOffset) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
  }
  return true;
}

bool PayloadArchive::CheckEntries(std::string& sError) {
  std::string sWhy;
  zip_t* pArchive = unzip::OpenArchiveOnDescriptor(m_nFd, m_nFileSize, sWhy);
  if (pArchive == nullptr) return sError = std::string(kMsgBadZip) + m_sPath + ": " + sWhy, false;
  bool bOk = zip_get_num_entries(pArchive, 0) == static_cast<zip_int64_t>(m_vEntries.size());
  if (!bOk) sWhy = std::string(unzip::kMsgDirectory) + ": " + m_sPath;
  std::vector<char> vBuffer(kCheckBuffer);
  const auto discard = [](const char*, std::size_t, std::string&) { return true; };
  unzip::EntryPlan plan;
  std::vector<unzip::LocalSpan> vSpans;
  std::vector<bool> vIsFile(m_vEntries.size());
  for (std::size_t i = 0; bOk && i < m_vEntries.size(); ++i) {
    const ziplayout::DirectoryEntry& entry = m_vEntries[i];
    std::uint64_t nData = 0;
    bOk = unzip::PlanEntry(pArchive, i, entry, kCheckFileMode, plan, sWhy) &&
          unzip::CheckLocalHeader(m_nFd, unzip::FactsOf(entry), plan.sName, sWhy, &nData);
    vSpans.push_back({entry.nLocalOffset, nData + entry.nCompressedSize, i});
    vIsFile[i] = plan.eKind == unzip::EntryKind::File;
  }
  // Before any data is read: overlapping entries would inflate one piece of
  // data once for each.
  std::uint64_t nOverlapping = 0;
  if (bOk && unzip::FindOverlap(vSpans, m_end.nDirectoryOffset, nOverlapping)) {
    sWhy = unzip::Describe(unzip::kMsgOverlapEntry, m_vEntries[nOverlapping].sName);
    bOk = false;
  }
  for (std::size_t i = 0; bOk && i < m_vEntries.size(); ++i) {
    bOk = !vIsFile[i] || unzip::CopyEntryData(pArchive, i, m_vEntries[i].nSize, vBuffer, discard,
                                              m_vEntries[i].sName, sWhy);
  }
  zip_discard(pArchive);
  return bOk || (sError = kMsgBadEntry + sWhy, false);
}

std::uint64_t PayloadArchive::Relocate(std::uint64_t nStartOffset, std::string& sError) {
  m_sRelocatedTail.clear();
  for (const ziplayout::DirectoryEntry& entry : m_vEntries) {
    ziplayout::DirectoryEntry moved = entry;
    moved.nLocalOffset += nStartOffset;
    const std::string sEntry = ziplayout::WriteDirectoryEntry(moved);
    if (sEntry.empty()) return sError = std::string(kMsgBadZip) + m_sPath, 0;
    m_sRelocatedTail += sEntry;
  }
  m_sRelocatedTail += ziplayout::WriteEndRecords(m_vEntries.size(), m_end.nDirectoryOffset + nStartOffset,
                                                 m_sRelocatedTail.size(), m_end.sComment, m_end.bZip64);
  return m_end.nDirectoryOffset + m_sRelocatedTail.size();
}

bool PayloadArchive::CopyRelocated(std::ostream& out, std::string& sError) const {
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t nDone = 0;
  while (nDone < m_end.nDirectoryOffset) {
    const std::size_t nWant =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_end.nDirectoryOffset - nDone, buffer.size()));
    if (!ziplayout::ReadAt(m_nFd, nDone, buffer.data(), nWant)) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
    out.write(buffer.data(), static_cast<std::streamsize>(nWant));
    nDone += nWant;
  }
  out.write(m_sRelocatedTail.data(), static_cast<std::streamsize>(m_sRelocatedTail.size()));
  if (!out) return sError = "cannot write the payload", false;
  return true;
}

}  // namespace builder
