#include "PayloadZip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipWriter.h"

namespace builder {

namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr std::size_t kCheckBuffer = 256 * 1024;
// A file's mode decides nothing about whether it can be extracted.
constexpr unsigned kCheckFileMode = 0644;

// One folder of the walk: held open, with its entries' names sorted (byte
// order, so that a package is built the same way every time) and the next
// one to take. Only the folders on the way down are held, never the tree's
// names.
struct WalkLevel {
  int nFd = -1;
  std::string sPrefix;  // the folder's name in the archive with its '/', "" at the top
  std::vector<std::string> vNames;
  std::size_t nNext = 0;
};

bool ListNames(int nFd, std::vector<std::string>& vNames) {
  const int nListFd = dup(nFd);
  DIR* pDir = nListFd >= 0 ? fdopendir(nListFd) : nullptr;
  if (pDir == nullptr) {
    if (nListFd >= 0) close(nListFd);
    return false;
  }
  errno = 0;
  while (const dirent* pEntry = readdir(pDir)) {
    const std::string sName = pEntry->d_name;
    if (sName != "." && sName != "..") vNames.push_back(sName);
  }
  const int nErrno = errno;
  closedir(pDir);
  std::sort(vNames.begin(), vNames.end());
  errno = nErrno;
  return nErrno == 0;
}

bool Refuse(const char* pMessage, const std::string& sDetail, std::string& sError) {
  sError = pMessage + sDetail;
  return false;
}

bool FailOn(const std::string& sPath, std::string& sError) {
  return Refuse(kMsgZipFailed, sPath + ": " + std::strerror(errno), sError);
}

// The entry named by the level's next name: a folder is added and becomes
// the next level, a file is added; anything else, or anything that changes
// its type between the look and the opening, is refused.
bool AddNextEntry(std::vector<WalkLevel>& levels, const std::string& sFolder, ZipWriter& writer,
                  std::string& sError) {
  WalkLevel& level = levels.back();
  const std::string sName = level.vNames[level.nNext++];
  const std::string sEntry = level.sPrefix + sName;
  const std::string sPath = sFolder + "/" + sEntry;
  std::string sWhy;
  if (!unzip::CheckEntryName(sEntry, sWhy)) return Refuse(kMsgBadEntry, sWhy, sError);
  struct stat info;
  if (fstatat(level.nFd, sName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FailOn(sPath, sError);
  const bool bFolder = S_ISDIR(info.st_mode);
  if (!bFolder && !S_ISREG(info.st_mode)) return Refuse(kMsgPayloadLink, sPath, sError);
  if (sEntry.size() + (bFolder ? 1 : 0) > ziplayout::kMarker16) return Refuse(kMsgZipFailed, kMsgZipNameLength + sPath, sError);
  const int nFd = openat(level.nFd, sName.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (bFolder ? O_DIRECTORY : 0));
  if (nFd < 0) return errno == ELOOP || errno == ENOTDIR ? Refuse(kMsgPayloadLink, sPath, sError) : FailOn(sPath, sError);
  struct stat opened;
  if (fstat(nFd, &opened) != 0 || (opened.st_mode & S_IFMT) != (info.st_mode & S_IFMT)) {
    close(nFd);
    return Refuse(kMsgPayloadLink, sPath, sError);
  }
  if (!bFolder) {
    const bool bAdded = writer.AddFile(sEntry, nFd, opened, sError);
    close(nFd);
    return bAdded;
  }
  WalkLevel next;
  next.nFd = nFd;
  next.sPrefix = sEntry + "/";
  levels.push_back(std::move(next));
  return writer.AddFolder(levels.back().sPrefix, opened, sError) &&
         (ListNames(nFd, levels.back().vNames) || FailOn(sPath, sError));
}

bool WalkInto(const std::string& sFolder, ZipWriter& writer, std::string& sError) {
  std::vector<WalkLevel> levels(1);
  levels[0].nFd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool bOk = levels[0].nFd >= 0 && ListNames(levels[0].nFd, levels[0].vNames);
  if (!bOk) FailOn(sFolder, sError);
  if (bOk && levels[0].vNames.empty()) bOk = Refuse(kMsgEmptyPayload, sFolder, sError);
  bOk = bOk && writer.Begin(sError);
  while (bOk && !levels.empty()) {
    if (levels.back().nNext < levels.back().vNames.size()) {
      bOk = AddNextEntry(levels, sFolder, writer, sError);
      continue;
    }
    close(levels.back().nFd);
    levels.pop_back();
  }
  for (const WalkLevel& level : levels) {
    if (level.nFd >= 0) close(level.nFd);
  }
  return bOk;
}

// The archive just written, read back the way the package's unzip tool will
// read it: each entry planned by the tool's rules, its local header held
// against the central directory, the local records one right after the
// other up to the directory (so none overlaps another), and every file's
// data inflated against its size and CRC. Nothing is held per entry.
bool CheckWrittenPayload(int nFd, std::uint64_t nStart, std::uint64_t nEnd, std::string& sError) {
  ziplayout::EndRecords end;
  std::string sWhy;
  if (!ziplayout::ReadEndRecords(nFd, nEnd, end, sWhy)) return Refuse(kMsgZipFailed, kMsgZipReadBack, sError);
  ziplayout::DirectoryReader reader(nFd, end);
  unzip::EntryReader data(kCheckBuffer);
  const auto discard = [](const char*, std::size_t, std::string&) { return true; };
  ziplayout::DirectoryEntry entry;
  unzip::EntryPlan plan;
  std::uint64_t nNext = nStart, nCount = 0;
  for (; reader.Next(entry); ++nCount) {
    const unzip::StoredFacts facts = unzip::FactsOf(entry);
    std::uint64_t nData = 0;
    if (!unzip::PlanDirectoryEntry(entry, kCheckFileMode, plan, sWhy) ||
        !unzip::CheckLocalHeader(nFd, facts, plan.sName, sWhy, &nData)) {
      return Refuse(kMsgBadEntry, sWhy, sError);
    }
    if (entry.nLocalOffset != nNext) {
      return Refuse(kMsgBadEntry, unzip::Describe(unzip::kMsgOverlapEntry, plan.sName), sError);
    }
    nNext = nData + entry.nCompressedSize;
    if (plan.eKind == unzip::EntryKind::File && !data.Read(nFd, nData, facts, discard, plan.sName, sWhy)) {
      return Refuse(kMsgBadEntry, sWhy, sError);
    }
  }
  if (!reader.Error().empty() || nCount != end.nEntryCount || nNext != end.nDirectoryOffset) {
    return Refuse(kMsgZipFailed, kMsgZipReadBack, sError);
  }
  return true;
}

}  // namespace

bool ZipPayloadFolderInto(const std::string& sFolder, int nFd, std::uint64_t nStart, const ZipSettings& settings,
                          std::uint64_t& nEnd, std::string& sError) {
  ZipWriter writer(nFd, nStart, settings);
  return WalkInto(sFolder, writer, sError) && writer.Finish(nEnd, sError) &&
         CheckWrittenPayload(nFd, nStart, nEnd, sError);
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
  unzip::EntryPlan plan;
  std::vector<unzip::LocalSpan> vSpans;
  std::vector<std::uint64_t> vDataOffsets(m_vEntries.size());
  std::vector<bool> vIsFile(m_vEntries.size());
  bool bOk = true;
  for (std::size_t i = 0; bOk && i < m_vEntries.size(); ++i) {
    const ziplayout::DirectoryEntry& entry = m_vEntries[i];
    bOk = unzip::PlanDirectoryEntry(entry, kCheckFileMode, plan, sWhy) &&
          unzip::CheckLocalHeader(m_nFd, unzip::FactsOf(entry), plan.sName, sWhy, &vDataOffsets[i]);
    vSpans.push_back({entry.nLocalOffset, vDataOffsets[i] + entry.nCompressedSize, i});
    vIsFile[i] = plan.eKind == unzip::EntryKind::File;
  }
  // Before any data is read: overlapping entries would inflate one piece of
  // data once for each.
  std::uint64_t nOverlapping = 0;
  if (bOk && unzip::FindOverlap(vSpans, m_end.nDirectoryOffset, nOverlapping)) {
    sWhy = unzip::Describe(unzip::kMsgOverlapEntry, m_vEntries[nOverlapping].sName);
    bOk = false;
  }
  unzip::EntryReader reader(kCheckBuffer);
  const auto discard = [](const char*, std::size_t, std::string&) { return true; };
  for (std::size_t i = 0; bOk && i < m_vEntries.size(); ++i) {
    bOk = !vIsFile[i] || reader.Read(m_nFd, vDataOffsets[i], unzip::FactsOf(m_vEntries[i]), discard,
                                     m_vEntries[i].sName, sWhy);
  }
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
