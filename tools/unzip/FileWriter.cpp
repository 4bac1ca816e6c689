// Writing one file: creating it where its name is free or unnamed where it
// is not, its data, its mode and time, then its name. Replacing a taken name
// is in TakenName.cpp.
#include "FileWriter.h"

#include "CreatedList.h"
#include "EntryTime.h"
#include "ExtractBatch.h"
#include "UnzipTexts.h"
#include "platform/system/ExactIo.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unzip {

namespace {

constexpr const char* kTempPrefix = ".updpkg-unzip.";

std::atomic<std::uint64_t> g_nStopAfter{0};
std::atomic<std::uint64_t> g_nWritten{0};

void StopIfAsked() {
  const std::uint64_t nStopAfter = g_nStopAfter.load(std::memory_order_relaxed);
  if (nStopAfter != 0 && g_nWritten.fetch_add(1, std::memory_order_relaxed) + 1 == nStopAfter) {
    raise(SIGSTOP);
  }
}

bool WriteAll(int nFd, const char* pData, std::size_t nSize, const std::string& sShown, std::string& sError) {
  if (!platform::exact::WriteAll(nFd, pData, nSize)) {
    sError = Describe(kMsgWriteFile, ErrnoText(sShown));
    return false;
  }
  return true;
}

}  // namespace

void StopAfterFiles(std::uint64_t nFiles) { g_nStopAfter.store(nFiles, std::memory_order_relaxed); }

FileWriter::FileWriter(unsigned nId, int nArchiveFd, unsigned nUmask, std::uint64_t nLargeEntry, unsigned nWorkers,
                       bool bKeepReplaced, created::FileRecords& records)
    : m_nId(nId),
      m_nArchiveFd(nArchiveFd),
      m_nUmask(nUmask),
      m_bKeepReplaced(bKeepReplaced),
      m_records(records),
      m_reader(kWorkerBuffer),
      m_large(nLargeEntry, nWorkers) {}

// A name of this writer's own in the folder: the process, the writer and a
// count tell it from every other run's and writer's.
std::string FileWriter::FreshName(const char* pPrefix) {
  return pPrefix + std::to_string(getpid()) + "." + std::to_string(m_nId) + "." + std::to_string(++m_nTempCounter);
}

// The new file: on its final name when that is free. When the name is
// taken, the file is made without a name in the folder (bUnnamed set) and
// gets the final name once it is whole, so that a process killed meanwhile
// leaves nothing behind; only where the file system cannot make such a file
// is it written to a fresh temporary name (sTemp set) to be renamed over the
// final one. With a list, the file made on its announced name is recorded
// by its inode, and a temporary name is announced before it is made.
platform::UniqueFd FileWriter::CreateFile(const Place& place, const std::string& sLeaf, unsigned nMode,
                                          std::string& sTemp, bool& bUnnamed) {
  const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  platform::UniqueFd file(openat(place.nFolderFd, sLeaf.c_str(), nFlags, nMode));
  if (file || errno != EEXIST) {
    NoteMade(place.nNumber, file.Get());
    return file;
  }
  if (m_bKeepReplaced) {
    m_records.NotMade(place.nNumber);
  }
  file.Reset(openat(place.nFolderFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, nMode));
  if (file) {
    bUnnamed = true;
    return file;
  }
  // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system.
  if (errno != EOPNOTSUPP && errno != EISDIR) {
    return file;
  }
  errno = EEXIST;
  while (!file && errno == EEXIST) {
    sTemp = FreshName(kTempPrefix);
    std::uint64_t nNumber = 0;
    if (m_bKeepReplaced) {
      struct stat taken;
      m_records.Announce(place.nFolder, sTemp,
                         fstatat(place.nFolderFd, sTemp.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
      if (!m_records.Write(nNumber)) {
        return file;
      }
    }
    file.Reset(openat(place.nFolderFd, sTemp.c_str(), nFlags, nMode));
    NoteMade(nNumber, file.Get());
  }
  return file;
}

// Records what became of announced file n: made as nFd, or not.
void FileWriter::NoteMade(std::uint64_t n, int nFd) {
  if (!m_bKeepReplaced) {
    return;
  }
  struct stat info;
  if (nFd >= 0 && fstat(nFd, &info) == 0) {
    m_records.Made(n, info);
  } else {
    const int nError = errno;
    m_records.NotMade(n);
    errno = nError;
  }
}

// The data, then the mode and the time: everything the file gets before
// its name.
bool FileWriter::WriteContent(const FileEntry& file, int nFd, const std::string& sShown, std::string& sError) {
  const StoredFacts facts = FactsOf(file);
  const LargeResult eLarge = m_large.Wants(facts)
                                 ? m_large.Write(m_nArchiveFd, file.nDataOffset, facts, nFd, sShown, sError)
                                 : LargeResult::NotTaken;
  const bool bWritten =
      eLarge == LargeResult::Written ||
      (eLarge == LargeResult::NotTaken && m_reader.Read(
                                              m_nArchiveFd, file.nDataOffset, facts,
                                              [&](const char* pData, std::size_t nSize, std::string& sWhy) {
                                                return WriteAll(nFd, pData, nSize, sShown, sWhy);
                                              },
                                              sShown, sError));
  if (!bWritten) {
    return false;
  }
  // The umask may have taken bits the archive asks for.
  if ((file.nMode & m_nUmask) != 0 && fchmod(nFd, file.nMode) != 0) {
    sError = Describe(kMsgWriteFile, ErrnoText(sShown));
    return false;
  }
  // A time that cannot be set costs the file nothing else.
  if (file.nTime != kNoTime) {
    SetTime(nFd, file.nTime);
  }
  return true;
}

bool FileWriter::Write(const FileEntry& file, const std::string& sLeaf, const Place& place, const std::string& sShown,
                       std::string& sError) {
  std::string sTemp;
  bool bUnnamed = false;
  const int nFolderFd = place.nFolderFd;
  platform::UniqueFd out = CreateFile(place, sLeaf, file.nMode, sTemp, bUnnamed);
  if (!out) {
    sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgCreateFile, ErrnoText(sShown));
    return false;
  }
  bool bOk = WriteContent(file, out.Get(), sShown, sError);
  if (bOk) {
    StopIfAsked();
  }
  // Linked while its descriptor still names it.
  bool bLinked = false;
  if (bOk && bUnnamed) {
    bLinked = LinkInPlace(out.Get(), place, sLeaf);
    if (!bLinked) {
      sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgReplaceFile, ErrnoText(sShown));
      bOk = false;
    }
  }
  // The temporary name's inode, for the record of its renaming.
  struct stat info {};
  const bool bKnown = sTemp.empty() || fstat(out.Get(), &info) == 0;
  // Closed here, its result read: a failed close can be the first news of
  // a failed write.
  if (!out.Close() && bOk) {
    sError = Describe(kMsgWriteFile, ErrnoText(sShown));
    bOk = false;
  }
  // rename replaces whatever has the final name, a link included,
  // without following it; kept aside first for a list.
  if (bOk && !sTemp.empty() && m_bKeepReplaced &&
      !(bKnown && MoveAside(place, sLeaf) && m_records.Naming(place.nFolder, info, sLeaf))) {
    sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgReplaceFile, ErrnoText(sShown));
    bOk = false;
  }
  if (bOk && !sTemp.empty() && renameat(nFolderFd, sTemp.c_str(), nFolderFd, sLeaf.c_str()) != 0) {
    sError = Describe(kMsgReplaceFile, ErrnoText(sShown));
    bOk = false;
  }
  if (!bOk && (!bUnnamed || bLinked)) {
    // Either name is one this writer created; an unnamed file that was
    // never linked goes with its descriptor.
    unlinkat(nFolderFd, sTemp.empty() ? sLeaf.c_str() : sTemp.c_str(), 0);
  }
  return bOk;
}

}  // namespace unzip
