#include "CreatedList.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/CreatedListRecords.h"
#include "platform/system/ExactIo.h"
#include "platform/system/UniqueFd.h"

namespace unzip {
namespace created {
namespace {

using namespace platform::listrecord;

// Records that need not go out at once (folders entered, what became of a
// file) wait for the next record that must, or for this much.
constexpr std::size_t kFlushSize = 256 * 1024;

struct List {
  std::mutex lock;
  platform::UniqueFd fd;
  int nError = 0;  // the first failed write's errno
  std::string sPending;
  std::uint64_t nFolders = 0;  // folder numbers given
  std::uint64_t nFiles = 0;    // file numbers given
};

List& TheList() {
  static List list;
  return list;
}

// Under the lock. Once a write failed nothing more goes out: a later record
// must not stand for a change whose earlier records are missing.
bool WriteOut(List& list) {
  if (list.nError == 0 && !platform::exact::WriteAll(list.fd.Get(), list.sPending.data(), list.sPending.size())) {
    list.nError = errno != 0 ? errno : EIO;
  }
  list.sPending.clear();
  errno = list.nError;
  return list.nError == 0;
}

// Adds sRecords; written out now when bNow (or when enough is gathered).
// nFiles: how many F records sRecords holds, numbered from nFirst.
bool Add(const std::string& sRecords, bool bNow, std::size_t nFiles = 0, std::uint64_t* pFirst = nullptr) {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  if (!list.fd) {
    return true;
  }
  if (pFirst != nullptr) {
    *pFirst = list.nFiles;
  }
  list.nFiles += nFiles;
  list.sPending += sRecords;
  if (bNow || list.sPending.size() >= kFlushSize) {
    return WriteOut(list);
  }
  return list.nError == 0;
}

std::uint64_t Device(const struct stat& info) { return static_cast<std::uint64_t>(info.st_dev); }
std::uint64_t Inode(const struct stat& info) { return static_cast<std::uint64_t>(info.st_ino); }

}  // namespace

bool Open(const char* pPath) {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  list.fd.Reset(open(pPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat info;
  if (list.fd && (fstat(list.fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))) {
    list.fd.Reset();
    errno = EINVAL;
  }
  return list.fd.IsValid();
}

bool Keeping() {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.fd.IsValid();
}

bool Close() {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  if (!list.fd) {
    return true;
  }
  const bool bWritten = WriteOut(list);
  // Its close is read: a failed close can be the first news of a failed
  // write.
  const bool bClosed = list.fd.Close();
  return bClosed && bWritten;
}

bool Folder(std::uint64_t nParent, const std::string& sName, bool bNew, std::uint64_t& nId) {
  std::string sRecord;
  Append(sRecord, bNew ? kFolderNew : kEntered, {nParent}, {sName});
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  nId = ++list.nFolders;
  if (!list.fd) {
    return true;
  }
  list.sPending += sRecord;
  if (bNew || list.sPending.size() >= kFlushSize) {
    return WriteOut(list);
  }
  return list.nError == 0;
}

void FolderTimes(std::uint64_t nId, const struct stat& info) {
  std::string sRecord;
  Append(sRecord, kFolderTimes,
         {nId, Device(info), Inode(info), static_cast<std::uint64_t>(info.st_atim.tv_sec),
          static_cast<std::uint64_t>(info.st_atim.tv_nsec), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
          static_cast<std::uint64_t>(info.st_mtim.tv_nsec)});
  Add(sRecord, false);
}

void FolderMade(std::uint64_t nId, const struct stat& info) {
  std::string sRecord;
  Append(sRecord, kFolderMade, {nId, Device(info), Inode(info)});
  Add(sRecord, false);
}

void FolderTaken(std::uint64_t nId) {
  std::string sRecord;
  Append(sRecord, kFolderThere, {nId});
  Add(sRecord, false);
}

void FileRecords::Announce(std::uint64_t nFolder, const std::string& sName, bool bFree) {
  Append(m_sQueued, bFree ? kFileFree : kFileTaken, {nFolder}, {sName});
  ++m_nAnnounced;
}

bool FileRecords::Write(std::uint64_t& nFirst) {
  const bool bWritten = Add(m_sQueued, true, m_nAnnounced, &nFirst);
  m_sQueued.clear();
  m_nAnnounced = 0;
  return bWritten;
}

void FileRecords::Made(std::uint64_t n, const struct stat& info) {
  Append(m_sQueued, kFileMade, {n, Device(info), Inode(info)});
}

void FileRecords::NotMade(std::uint64_t n) { Append(m_sQueued, kFileNotMade, {n}); }

bool FileRecords::Naming(std::uint64_t nFolder, const struct stat& info, const std::string& sName) {
  Append(m_sQueued, kNaming, {nFolder, Device(info), Inode(info)}, {sName});
  return Flush();
}

bool FileRecords::Kept(std::uint64_t nFolder, const struct stat& kept, const std::string& sKept,
                       const std::string& sName) {
  Append(m_sQueued, kKept, {nFolder, Device(kept), Inode(kept)}, {sKept, sName});
  return Flush();
}

bool FileRecords::Flush() {
  std::uint64_t nFirst = 0;
  return Write(nFirst);
}

bool FileRecords::Failed() const {
  List& list = TheList();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.nError != 0;
}

}  // namespace created
}  // namespace unzip
