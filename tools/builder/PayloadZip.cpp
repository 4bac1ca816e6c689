#include "PayloadZip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipWriter.h"
#include "platform/system/ExactIo.h"
#include "platform/system/UniqueFd.h"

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
  platform::UniqueFd fd;
  std::string sPrefix;  // the folder's name in the archive with its '/', "" at the top
  std::vector<std::string> vNames;
  std::size_t nNext = 0;
};

bool ListNames(int nFd, std::vector<std::string>& vNames) {
  platform::UniqueFd listFd(dup(nFd));
  DIR* pDir = listFd ? fdopendir(listFd.Get()) : nullptr;
  if (pDir == nullptr) return false;
  listFd.Release();  // the stream owns it now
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

// chmod +x as a umask of 022 leaves it: execute where the file may be read.
unsigned WithExecuteBits(unsigned nMode) {
  const unsigned nGiven = nMode | ((nMode & 0444) >> 2);
  return (nGiven & 0111) != 0 ? nGiven : nGiven | 0111;
}

// The path a started program's name is compared by: "." and doubled
// separators taken out.
std::string NormalName(const std::string& sName) {
  return std::filesystem::path(sName).lexically_normal().generic_string();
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
bool AddNextEntry(std::vector<WalkLevel>& levels, const std::string& sFolder, ZipWriter& writer, StartedFiles& started,
                  std::string& sError) {
  WalkLevel& level = levels.back();
  const std::string sName = level.vNames[level.nNext++];
  const std::string sEntry = level.sPrefix + sName;
  const std::string sPath = sFolder + "/" + sEntry;
  std::string sWhy;
  if (!unzip::CheckEntryName(sEntry, sWhy)) return Refuse(kMsgBadEntry, sWhy, sError);
  struct stat info;
  if (fstatat(level.fd.Get(), sName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FailOn(sPath, sError);
  const bool bFolder = S_ISDIR(info.st_mode);
  if (!bFolder && !S_ISREG(info.st_mode)) return Refuse(kMsgPayloadLink, sPath, sError);
  if (sEntry.size() + (bFolder ? 1 : 0) > ziplayout::kMarker16)
    return Refuse(kMsgZipFailed, kMsgZipNameLength + sPath, sError);
  const int nFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (bFolder ? O_DIRECTORY : 0);
  platform::UniqueFd opened(openat(level.fd.Get(), sName.c_str(), nFlags));
  if (!opened)
    return errno == ELOOP || errno == ENOTDIR ? Refuse(kMsgPayloadLink, sPath, sError) : FailOn(sPath, sError);
  struct stat now;
  if (fstat(opened.Get(), &now) != 0 || (now.st_mode & S_IFMT) != (info.st_mode & S_IFMT)) {
    return Refuse(kMsgPayloadLink, sPath, sError);
  }
  if (!bFolder) {
    if ((now.st_mode & 0111) == 0 && started.names.count(sEntry) != 0) {
      now.st_mode = (now.st_mode & ~07777u) | WithExecuteBits(now.st_mode & 07777);
      started.given.emplace_back(sEntry, now.st_mode & 07777);
    }
    return writer.AddFile(sEntry, opened.Get(), now, sError);
  }
  WalkLevel next;
  next.fd = std::move(opened);
  next.sPrefix = sEntry + "/";
  levels.push_back(std::move(next));
  WalkLevel& added = levels.back();
  return writer.AddFolder(added.sPrefix, now, sError) &&
         (ListNames(added.fd.Get(), added.vNames) || FailOn(sPath, sError));
}

bool WalkInto(const std::string& sFolder, ZipWriter& writer, StartedFiles& started, std::string& sError) {
  std::vector<WalkLevel> levels(1);
  levels[0].fd.Reset(open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool bOk = levels[0].fd && ListNames(levels[0].fd.Get(), levels[0].vNames);
  if (!bOk) FailOn(sFolder, sError);
  if (bOk && levels[0].vNames.empty()) bOk = Refuse(kMsgEmptyPayload, sFolder, sError);
  bOk = bOk && writer.Begin(sError);
  while (bOk && !levels.empty()) {
    if (levels.back().nNext < levels.back().vNames.size()) {
      bOk = AddNextEntry(levels, sFolder, writer, started, sError);
      continue;
    }
    levels.pop_back();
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
        !unzip::CheckLocalHeader(nFd, facts, plan.sName, sWhy, &nData, &entry.sName)) {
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
                          StartedFiles& started, std::uint64_t& nEnd, std::string& sError) {
  ZipWriter writer(nFd, nStart, settings);
  started.given.clear();
  return WalkInto(sFolder, writer, started, sError) && writer.Finish(nEnd, sError) &&
         CheckWrittenPayload(nFd, nStart, nEnd, sError);
}

bool PayloadArchive::Open(const std::string& sPath, std::string& sError) {
  m_sPath = sPath;
  m_fd.Reset(open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!m_fd || fstat(m_fd.Get(), &info) != 0) return sError = std::string(kMsgMissingFile) + sPath, false;
  m_nFileSize = static_cast<std::uint64_t>(info.st_size);
  std::string sWhy;
  if (!ziplayout::ReadEndRecords(m_fd.Get(), m_nFileSize, m_end, sWhy)) {
    return sError = std::string(kMsgBadZip) + sPath, false;
  }
  // The directory sits right before the end records.
  const std::uint64_t nRecords = m_end.bZip64 ? m_end.nZip64EndOffset : m_end.nEndOffset;
  if (m_end.nDirectoryOffset + m_end.nDirectorySize != nRecords) {
    return sError = std::string(kMsgBadZip) + sPath, false;
  }
  if (m_end.nEntryCount == 0) return sError = std::string(kMsgEmptyPayloadZip) + sPath, false;
  return CheckEntries(sError);
}

// One pass over the central directory: each entry as it comes, checked to
// lie on this disk before the directory. False at the end or on a bad entry
// (then sError is set).
bool PayloadArchive::ForEachEntry(const std::function<bool(std::uint64_t, const ziplayout::DirectoryEntry&)>& visit,
                                  std::string& sError) const {
  ziplayout::DirectoryReader reader(m_fd.Get(), m_end);
  ziplayout::DirectoryEntry entry;
  for (std::uint64_t i = 0; i < m_end.nEntryCount; ++i) {
    if (!reader.Next(entry)) break;
    if (entry.nDiskStart != 0 || entry.nLocalOffset + kLocalHeaderSize > m_end.nDirectoryOffset) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
    if (!visit(i, entry)) return false;
  }
  // The tool refuses a directory that does not hold exactly the entries its
  // end record counts; a package must not carry one.
  if (!reader.Finish()) {
    return sError = std::string(kMsgBadZip) + m_sPath + ": " + reader.Error(), false;
  }
  return true;
}

// Planned and held against its local header, entry by entry; then, before
// any data is read, no two local records may share a byte (overlapping
// entries would inflate one piece of data once for each); then every file's
// data is inflated. Records that come in the order of their offsets are
// checked as they come; only an archive whose records do not is checked
// through a list of every record's span.
bool PayloadArchive::CheckEntries(std::string& sError) {
  std::string sWhy;
  unzip::EntryPlan plan;
  bool bCollect = false;  // the second pass, for records out of order: every span listed
  bool bOutOfOrder = false;
  std::uint64_t nPreviousEnd = 0, nOverlapping = m_end.nEntryCount;
  std::vector<unzip::LocalSpan> vSpans;
  const auto plan_entry = [&](std::uint64_t i, const ziplayout::DirectoryEntry& entry) {
    std::uint64_t nData = 0;
    if (!unzip::PlanDirectoryEntry(entry, kCheckFileMode, plan, sWhy) ||
        !unzip::CheckLocalHeader(m_fd.Get(), unzip::FactsOf(entry), plan.sName, sWhy, &nData, &entry.sName)) {
      sError = kMsgBadEntry + sWhy;
      return false;
    }
    const unzip::LocalSpan span{entry.nLocalOffset, nData + entry.nCompressedSize, i};
    if (bCollect) {
      vSpans.push_back(span);
    } else if (span.nStart < nPreviousEnd) {
      bOutOfOrder = true;
    } else if (span.nEnd > m_end.nDirectoryOffset && nOverlapping == m_end.nEntryCount) {
      nOverlapping = i;
    }
    nPreviousEnd = std::max(nPreviousEnd, span.nEnd);
    return true;
  };
  if (!ForEachEntry(plan_entry, sError)) return false;
  if (bOutOfOrder) {
    bCollect = true;
    if (!ForEachEntry(plan_entry, sError)) return false;
    if (!unzip::FindOverlap(vSpans, m_end.nDirectoryOffset, nOverlapping)) nOverlapping = m_end.nEntryCount;
  }
  if (nOverlapping < m_end.nEntryCount) {
    ForEachEntry(
        [&](std::uint64_t i, const ziplayout::DirectoryEntry& entry) {
          if (i == nOverlapping) sWhy = unzip::Describe(unzip::kMsgOverlapEntry, entry.sName);
          return i < nOverlapping;
        },
        sError);
    sError = kMsgBadEntry + sWhy;
    return false;
  }
  if (!CheckFileFolderClash(sError)) return false;
  unzip::EntryReader reader(kCheckBuffer);
  const auto discard = [](const char*, std::size_t, std::string&) { return true; };
  return ForEachEntry(
      [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
        const unzip::StoredFacts facts = unzip::FactsOf(entry);
        std::uint64_t nData = 0;
        const bool bOk =
            unzip::PlanDirectoryEntry(entry, kCheckFileMode, plan, sWhy) &&
            unzip::CheckLocalHeader(m_fd.Get(), facts, plan.sName, sWhy, &nData) &&
            (plan.eKind != unzip::EntryKind::File || reader.Read(m_fd.Get(), nData, facts, discard, plan.sName, sWhy));
        if (!bOk) sError = kMsgBadEntry + sWhy;
        return bOk;
      },
      sError);
}

// The tool refuses a path that is both a file's and a folder's before it
// writes anything, so a package must not carry one: every folder on each
// entry's way is looked up among the files' path hashes (8 bytes a file),
// and a hash found is settled by finding a file of that very path.
bool PayloadArchive::CheckFileFolderClash(std::string& sError) const {
  std::uint64_t nSeed = 0;
  if (getrandom(&nSeed, sizeof nSeed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nSeed)) {
    nSeed = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL;
  }
  std::vector<std::uint64_t> vFiles;
  bool bAnyFolder = false;
  unzip::EntryPlan plan;
  std::string sWhy;
  const auto planned = [&](const ziplayout::DirectoryEntry& entry, unzip::EntryPlan& into) {
    if (unzip::PlanDirectoryEntry(entry, kCheckFileMode, into, sWhy)) return true;
    sError = kMsgBadEntry + sWhy;
    return false;
  };
  const bool bRead = ForEachEntry(
      [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
        if (!planned(entry, plan)) return false;
        if (plan.eKind == unzip::EntryKind::File)
          vFiles.push_back(unzip::PathHash(plan.vParts, plan.vParts.size(), nSeed));
        bAnyFolder = bAnyFolder || plan.eKind == unzip::EntryKind::Folder || plan.vParts.size() > 1;
        return true;
      },
      sError);
  if (!bRead) return false;
  if (!bAnyFolder) return true;
  std::sort(vFiles.begin(), vFiles.end());
  std::vector<std::uint64_t> vNoFile;  // hashes found that were no file's path after all
  std::string sClash;
  const auto isFile = [&](std::uint64_t nHash, const std::string& sPath) {
    unzip::EntryPlan other;
    bool bFound = false;
    std::string sIgnored;
    ForEachEntry(
        [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
          bFound = planned(entry, other) && other.eKind == unzip::EntryKind::File &&
                   unzip::PathHash(other.vParts, other.vParts.size(), nSeed) == nHash &&
                   unzip::JoinedPath(other.vParts, other.vParts.size()) == sPath;
          return !bFound;
        },
        sIgnored);
    return bFound;
  };
  const bool bChecked = ForEachEntry(
      [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
        if (!planned(entry, plan)) return false;
        const std::size_t nFolders =
            plan.eKind == unzip::EntryKind::Folder ? plan.vParts.size() : plan.vParts.size() - 1;
        std::uint64_t nHash = nSeed;
        for (std::size_t i = 0; i < nFolders; ++i) {
          nHash = unzip::ChildPathHash(nHash, plan.vParts[i]);
          if (!std::binary_search(vFiles.begin(), vFiles.end(), nHash) ||
              std::find(vNoFile.begin(), vNoFile.end(), nHash) != vNoFile.end()) {
            continue;
          }
          const std::string sFolder = unzip::JoinedPath(plan.vParts, i + 1);
          if (isFile(nHash, sFolder)) {
            sClash = sFolder;
            return false;
          }
          vNoFile.push_back(nHash);
        }
        return true;
      },
      sError);
  if (!sClash.empty()) sError = kMsgBadEntry + unzip::Describe(unzip::kMsgClashEntry, sClash);
  return bChecked;
}

std::uint64_t PayloadArchive::Relocate(std::uint64_t nStartOffset, StartedFiles& started, std::string& sError) {
  m_nStartOffset = nStartOffset;
  m_nMovedDirectorySize = 0;
  m_started = started.names;
  started.given.clear();
  const bool bOk = ForEachEntry(
      [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
        ziplayout::DirectoryEntry mended;
        if (GivesExecuteBits(entry, mended))
          started.given.emplace_back(NormalName(entry.sName), (mended.nExternal >> 16) & 07777);
        const std::size_t nSize = MovedEntry(entry).size();
        m_nMovedDirectorySize += nSize;
        return nSize != 0 || (sError = std::string(kMsgBadZip) + m_sPath, false);
      },
      sError);
  if (!bOk) return 0;
  return m_end.nDirectoryOffset + m_nMovedDirectorySize + MovedEndRecords().size();
}

// A started file whose mode, as the unzip tool reads it, has no execute
// bit: mended is the entry as a Unix zipper would have stored it with one
// (its MS-DOS attributes kept in the low bits).
bool PayloadArchive::GivesExecuteBits(const ziplayout::DirectoryEntry& entry, ziplayout::DirectoryEntry& mended) const {
  if (m_started.empty() || m_started.count(NormalName(entry.sName)) == 0) return false;
  unzip::EntryPlan plan;
  std::string sWhy;
  if (!unzip::PlanDirectoryEntry(entry, kCheckFileMode, plan, sWhy) || plan.eKind != unzip::EntryKind::File ||
      (plan.nMode & 0111) != 0) {
    return false;
  }
  mended = entry;
  mended.nMadeBy = static_cast<std::uint16_t>((ziplayout::kMadeOnUnix << 8) | (entry.nMadeBy & 0xFF));
  mended.nExternal =
      (static_cast<std::uint32_t>(S_IFREG | WithExecuteBits(plan.nMode)) << 16) | (entry.nExternal & 0xFFFF);
  return true;
}

std::string PayloadArchive::MovedEntry(const ziplayout::DirectoryEntry& entry) const {
  ziplayout::DirectoryEntry moved = entry;
  GivesExecuteBits(entry, moved);
  moved.nLocalOffset += m_nStartOffset;
  return ziplayout::WriteDirectoryEntry(moved);
}

std::string PayloadArchive::MovedEndRecords() const {
  return ziplayout::WriteEndRecords(m_end.nEntryCount, m_end.nDirectoryOffset + m_nStartOffset, m_nMovedDirectorySize,
                                    m_end.sComment, m_end.bZip64);
}

bool PayloadArchive::CopyRelocated(std::ostream& out, std::string& sError) const {
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t nDone = 0;
  while (nDone < m_end.nDirectoryOffset) {
    const std::size_t nWant =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_end.nDirectoryOffset - nDone, buffer.size()));
    if (!platform::exact::ReadAt(m_fd.Get(), nDone, buffer.data(), nWant)) {
      return sError = std::string(kMsgBadZip) + m_sPath, false;
    }
    out.write(buffer.data(), static_cast<std::streamsize>(nWant));
    nDone += nWant;
  }
  const bool bOk = ForEachEntry(
      [&](std::uint64_t, const ziplayout::DirectoryEntry& entry) {
        const std::string sEntry = MovedEntry(entry);
        out.write(sEntry.data(), static_cast<std::streamsize>(sEntry.size()));
        return true;
      },
      sError);
  if (!bOk) return false;
  const std::string sEnd = MovedEndRecords();
  out.write(sEnd.data(), static_cast<std::streamsize>(sEnd.size()));
  if (!out) return sError = "cannot write the payload", false;
  return true;
}

bool PayloadZipHasFile(const std::string& sPath, const std::string& sName) {
  const platform::UniqueFd file(open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  ziplayout::EndRecords end;
  std::string sWhy;
  bool bFound = false;
  if (file && fstat(file.Get(), &info) == 0 &&
      ziplayout::ReadEndRecords(file.Get(), static_cast<std::uint64_t>(info.st_size), end, sWhy)) {
    ziplayout::DirectoryReader reader(file.Get(), end);
    ziplayout::DirectoryEntry entry;
    for (std::uint64_t i = 0; i < end.nEntryCount && !bFound && reader.Next(entry); ++i) {
      bFound = !entry.sName.empty() && entry.sName.back() != '/' &&
               std::filesystem::path(entry.sName).lexically_normal().generic_string() == sName;
    }
  }
  return bFound;
}

}  // namespace builder
