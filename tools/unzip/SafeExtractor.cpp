// The extraction as a whole: the archive and the target opened, the
// checking pass (SafeExtractorCheck.cpp), the free space, then the second
// reading of the directory, which makes the folders and fills the batches
// (ExtractBatch.h) the workers write (WorkerPool.h), and last the folders'
// times.
#include "SafeExtractor.h"

#include "EntryRules.h"
#include "EntryTime.h"
#include "FolderWalker.h"
#include "UnzipTexts.h"
#include "WorkerPool.h"
#include "ZipLayout.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace unzip {

namespace {

// A file whose entry carries no permission bits.
constexpr unsigned kDefaultFileMode = 0644;
// From this size a deflated entry is inflated and written on two threads
// (LargeEntry.h). Below it the few hand-overs of its pieces gain less than
// the second thread and the buffers' first touch cost (a 16 MiB entry was
// slower that way, a 64 MiB one faster).
constexpr std::uint64_t kLargeEntry = 32 * 1024 * 1024;

unsigned CurrentUmask() {
  const mode_t nMask = umask(0);
  umask(nMask);
  return static_cast<unsigned>(nMask);
}

std::uint64_t RandomSeed() {
  std::uint64_t nSeed = 0;
  if (getrandom(&nSeed, sizeof nSeed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nSeed)) {
    nSeed = static_cast<std::uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(getpid());
  }
  return nSeed;
}

}  // namespace

SafeExtractor::SafeExtractor()
    : m_nArchiveSize(0),
      m_nDefaultFileMode(kDefaultFileMode),
      m_nUmask(CurrentUmask()),
      m_nDirectoryOffset(0),
      m_nDirectorySize(0),
      m_nEntryCount(0),
      m_nNameSeed(RandomSeed()),
      m_nNeeded(0),
      m_bAnyOrder(false),
      m_nBatchFiles(kBatchFiles),
      m_nLargeEntry(kLargeEntry) {}

SafeExtractor::~SafeExtractor() = default;

void SafeExtractor::LimitBatch(std::size_t nFiles) {
  if (nFiles > 0) {
    m_nBatchFiles = std::min(nFiles, kBatchFiles);
  }
}

void SafeExtractor::SetLargeEntry(std::uint64_t nBytes) { m_nLargeEntry = nBytes > 0 ? nBytes : kLargeEntry; }

bool SafeExtractor::Fail(const std::string& sError) {
  m_sError = sError;
  return false;
}

bool SafeExtractor::OpenArchive(const std::string& sArchivePath) {
  m_archiveFd.Reset(open(sArchivePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!m_archiveFd || fstat(m_archiveFd.Get(), &info) != 0) {
    return Fail(Describe(kMsgOpenArchive, ErrnoText(sArchivePath)));
  }
  m_nArchiveSize = static_cast<std::uint64_t>(info.st_size);
  ziplayout::EndRecords end;
  std::string sWhy;
  if (!ziplayout::ReadEndRecords(m_archiveFd.Get(), m_nArchiveSize, end, sWhy)) {
    return Fail(Describe(kMsgOpenArchive, sArchivePath + ": " + sWhy));
  }
  m_nDirectoryOffset = end.nDirectoryOffset;
  m_nDirectorySize = end.nDirectorySize;
  m_nEntryCount = end.nEntryCount;
  return true;
}

// The directory as the end records gave it: each pass reads it afresh.
ziplayout::EndRecords SafeExtractor::Directory() const {
  ziplayout::EndRecords end;
  end.nDirectoryOffset = m_nDirectoryOffset;
  end.nDirectorySize = m_nDirectorySize;
  end.nEntryCount = m_nEntryCount;
  return end;
}

bool SafeExtractor::OpenTarget(const std::string& sTargetFolder) {
  // Missing levels are created as mkdir -p would; the walk below the target
  // is the link-safe one.
  for (std::size_t nSlash = sTargetFolder.find('/', 1); nSlash != std::string::npos;
       nSlash = sTargetFolder.find('/', nSlash + 1)) {
    mkdir(sTargetFolder.substr(0, nSlash).c_str(), kFolderMode);
  }
  mkdir(sTargetFolder.c_str(), kFolderMode);
  m_rootFd.Reset(open(sTargetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_rootFd) {
    return Fail(Describe(kMsgOpenFolder, ErrnoText(sTargetFolder)));
  }
  return true;
}

bool SafeExtractor::CheckFreeSpace() {
  struct statvfs info;
  if (fstatvfs(m_rootFd.Get(), &info) != 0) {
    return true;  // no figure to hold the archive against; writing will tell
  }
  // The blocks kept for the administrator are free to a run as root.
  const std::uint64_t nBlocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
  const std::uint64_t nFree = nBlocks * static_cast<std::uint64_t>(info.f_frsize);
  if (m_nNeeded <= nFree) {
    return true;
  }
  return Fail(std::string(kMsgNoSpace) + ": " + std::to_string(m_nNeeded) + " bytes to write, " +
              std::to_string(nFree) + " bytes free");
}

// The second reading of the directory: the files written, batch by batch.
// Folders are created here, as the directory lists them, while the workers
// write the batch before: each batch's files find theirs made.
bool SafeExtractor::ExtractFiles(unsigned nWorkers) {
  WorkerPool pool(WorkerCount(nWorkers), m_archiveFd.Get(), m_rootFd.Get(), m_nUmask, m_nLargeEntry);
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  m_batches[0] = Batch();
  m_batches[1] = Batch();
  int nFilling = 0;
  FolderWalker folders(m_rootFd.Get(), true);
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
      return Fail(sWhy);
    }
    if (!TakeEntry(nIndex, entry, plan, folders, m_batches[nFilling])) {
      return false;
    }
    if (m_batches[nFilling].IsFull(m_nBatchFiles) && !HandOver(pool, nFilling, false)) {
      return false;
    }
  }
  if (!m_batches[nFilling].vFiles.empty() && !HandOver(pool, nFilling, true)) {
    return false;
  }
  return pool.Finish(sWhy) || Fail(sWhy);
}

// A folder entry is made now; a file entry, unless a later one of its name
// replaces it, gets its folder made and joins the batch.
bool SafeExtractor::TakeEntry(std::uint64_t nIndex, const ziplayout::DirectoryEntry& entry, const EntryPlan& plan,
                              FolderWalker& folders, Batch& batch) {
  std::string sWhy;
  if (plan.eKind == EntryKind::Folder) {
    if (folders.Open(plan.vParts, plan.vParts.size(), sWhy) < 0) {
      return Fail(sWhy);
    }
    m_bFolderEntries = true;
    return true;
  }
  if (!m_vRepeatedHashes.empty() && IsOverwritten(nIndex, PathHash(plan.vParts, plan.vParts.size(), m_nNameSeed))) {
    return true;
  }
  if (folders.Open(plan.vParts, plan.vParts.size() - 1, sWhy) < 0) {
    return Fail(sWhy);
  }
  batch.Add(entry, plan, folders.ListNumber());
  return true;
}

// Waits for the batch before, then hands the filled one to the workers and
// fills the other from now on.
bool SafeExtractor::HandOver(WorkerPool& pool, int& nFilling, bool bLast) {
  std::string sWhy;
  if (!pool.HandOver(m_batches[nFilling], bLast, sWhy)) {
    return Fail(sWhy);
  }
  nFilling ^= 1;
  m_batches[nFilling].Clear();
  return true;
}

// The folders the archive lists get their times once everything in them is
// written, since each new entry changed its folder's time: the directory is
// read once more, for them alone, only when it has any.
bool SafeExtractor::StampFolders() {
  if (!m_bFolderEntries) {
    return true;
  }
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  FolderWalker folders(m_rootFd.Get(), false);
  std::string sWhy;
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    const std::int64_t nTime = TimeOf(entry);
    if (nTime == kNoTime || !PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) ||
        plan.eKind != EntryKind::Folder) {
      continue;
    }
    const int nFd = folders.Open(plan.vParts, plan.vParts.size(), sWhy);
    if (nFd >= 0 && nFd != m_rootFd.Get()) {
      SetTime(nFd, nTime);
    }
  }
  return true;
}

bool SafeExtractor::ExtractAll(const std::string& sTargetFolder, unsigned nWorkers) {
  // The target first, so that its free space can be asked; a refused entry
  // leaves it as it was.
  try {
    return OpenTarget(sTargetFolder) && CheckEntries() && CheckFreeSpace() && ExtractFiles(nWorkers) && StampFolders();
  } catch (const std::bad_alloc&) {
    // The index is sized from the archive's own counts.
    return Fail(Describe(kMsgDirectory, kDetailMemory));
  }
}

}  // namespace unzip
