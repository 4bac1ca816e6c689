#include "platform/system/CreatedEntries.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/system/CreatedListRecords.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/WholeFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

namespace platform {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

using namespace listrecord;

// One line of the list cut into its fields.
struct Record : Fields {
  bool bSound = true;  // false: a P, D, F or R line that cannot be used,
                       // which still takes its number
};

bool IsComponent(std::string_view sName) {
  return !sName.empty() && sName != "." && sName != ".." && sName.find('/') == std::string_view::npos &&
         sName.find('\0') == std::string_view::npos;
}

// False for a line that is none of the list's records, or one whose names
// could reach outside its folder: it is passed over.
bool Parse(std::string_view sLine, Record& record) {
  record = Record();
  if (!listrecord::Parse(sLine, record)) return false;
  if (record.cKind == kKept &&
      (!IsComponent(record.sKept) || record.sKept.substr(0, sizeof kKeptPrefix - 1) != kKeptPrefix)) {
    return false;
  }
  int nNumbers = 0, nNames = 0;
  ShapeOf(record.cKind, nNumbers, nNames);
  return nNames == 0 || record.cKind == kHead || IsComponent(record.sName);
}

UniqueFd OpenList(const HeldFolder& listFolder, const std::wstring& sListName, int nFlags) {
  return HeldFolder::OpenBeneath(listFolder.Descriptor(), HeldFolder::RelativeName(sListName),
                                 nFlags | O_NOFOLLOW | O_CLOEXEC);
}

// Calls take with every whole record of the list, in order; false when it
// cannot be read (what was read is taken anyway). A line cut short was
// being written when the tool ended: no change was made after it.
bool ForEachRecord(const HeldFolder& listFolder, const std::wstring& sListName,
                   const std::function<void(const Record&)>& take) {
  const UniqueFd list = OpenList(listFolder, sListName, O_RDONLY | O_NONBLOCK);
  if (!list) return false;
  std::string sPending;
  std::vector<char> buffer(kReadSize);
  bool bRead = true;
  Record record;
  for (;;) {
    const ssize_t n = read(list.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bRead = n == 0;
      break;
    }
    sPending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t nStart = 0;
    for (std::size_t nEnd = sPending.find('\n'); nEnd != std::string::npos; nEnd = sPending.find('\n', nStart)) {
      const std::string_view sLine(sPending.data() + nStart, nEnd - nStart);
      nStart = nEnd + 1;
      if (Parse(sLine, record)) {
        take(record);
      } else if (!sLine.empty() &&
                 (sLine[0] == kEntered || sLine[0] == kFolderNew || sLine[0] == kFileFree || sLine[0] == kFileTaken)) {
        record = Record();
        record.cKind = sLine[0];
        record.bSound = false;
        take(record);
      }
    }
    sPending.erase(0, nStart);
  }
  return bRead;
}

// The folders the list names, by number (0: the target), and a walk among
// them that holds one open folder at a time and moves through their common
// parent: up by "..", checked against the device and inode it came down
// through, then down without following a link. Its work follows the names'
// lengths, never a deep folder's depth squared.
class FolderTable {
 public:
  explicit FolderTable(const HeldFolder& root) : m_root(root) { m_vFolders.push_back(Folder{}); }
  FolderTable(const FolderTable&) = delete;
  FolderTable& operator=(const FolderTable&) = delete;

  // Every P or D record makes the next number, sound or not, so that the
  // numbers stay those the tool gave.
  void Add(const Record& record, bool bSound) {
    Folder folder;
    if (bSound && record.n[0] < m_vFolders.size() && m_vFolders[record.n[0]].bKnown()) {
      folder.nParent = record.n[0];
      folder.nName = static_cast<std::uint32_t>(m_sNames.size());
      folder.nLength = static_cast<std::uint32_t>(record.sName.size());
      folder.bMade = record.cKind == kFolderNew;
      m_sNames.append(record.sName);
    } else {
      folder.nParent = kUnknown;
    }
    m_vFolders.push_back(folder);
  }
  void NotMade(std::uint64_t nId) {
    if (nId < m_vFolders.size()) m_vFolders[nId].bMade = false;
  }
  // The folder made is this inode (folder 0: the target was made for the
  // extraction).
  void Identify(std::uint64_t nId, std::uint64_t nDevice, std::uint64_t nInode) {
    if (nId >= m_vFolders.size() || (nId != 0 && !m_vFolders[nId].bMade)) return;
    Folder& folder = m_vFolders[nId];
    folder.bMade = folder.bIdentified = true;
    folder.nDevice = nDevice;
    folder.nInode = nInode;
  }
  bool Identified(std::uint64_t nId) const { return m_vFolders[nId].bIdentified; }
  bool IsFolder(std::uint64_t nId, const struct stat& info) const {
    return static_cast<std::uint64_t>(info.st_dev) == m_vFolders[nId].nDevice &&
           static_cast<std::uint64_t>(info.st_ino) == m_vFolders[nId].nInode;
  }
  // The path of sLeaf in folder nId, below the target, for messages.
  std::string PathOf(std::uint64_t nId, std::string_view sLeaf) const {
    std::string sPath(sLeaf);
    for (std::uint64_t nAt = nId; nAt != 0 && Has(nAt); nAt = m_vFolders[nAt].nParent) {
      sPath = Name(nAt) + "/" + sPath;
    }
    return sPath;
  }
  bool Has(std::uint64_t nId) const { return nId < m_vFolders.size() && m_vFolders[nId].bKnown(); }
  std::size_t Count() const { return m_vFolders.size(); }
  bool Made(std::uint64_t nId) const { return m_vFolders[nId].bMade; }
  std::uint64_t Parent(std::uint64_t nId) const { return m_vFolders[nId].nParent; }
  std::string Name(std::uint64_t nId) const { return m_sNames.substr(m_vFolders[nId].nName, m_vFolders[nId].nLength); }

  // The folder's descriptor (owned by the table, valid until the next
  // call); -1, errno set, when it cannot be reached.
  int Open(std::uint64_t nId) {
    if (!Has(nId)) {
      errno = ENOENT;
      return -1;
    }
    // The levels to go down, from nId up to a folder held now.
    std::vector<std::uint64_t> vDown;
    std::uint64_t nAt = nId;
    while (nAt != 0 && m_vFolders[nAt].nLevel < 0) {
      vDown.push_back(nAt);
      nAt = m_vFolders[nAt].nParent;
    }
    const std::size_t nKeep = nAt == 0 ? 0 : static_cast<std::size_t>(m_vFolders[nAt].nLevel) + 1;
    while (m_vLevels.size() > nKeep) {
      if (!Up()) return -1;
    }
    for (auto it = vDown.rbegin(); it != vDown.rend(); ++it) {
      if (!Down(*it)) return -1;
    }
    return Current();
  }

 private:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  struct Folder {
    std::uint64_t nParent = 0;
    std::uint32_t nName = 0;
    std::uint32_t nLength = 0;
    bool bMade = false;
    bool bIdentified = false;  // made, and its inode known (M)
    int nLevel = -1;           // its place in m_vLevels while held, else -1
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    bool bKnown() const { return nParent != kUnknown; }
  };
  struct Level {
    std::uint64_t nId;
    dev_t nDevice;
    ino_t nInode;
  };

  const HeldFolder& CurrentFolder() const { return m_vLevels.empty() ? m_root : m_current; }
  int Current() const { return CurrentFolder().Descriptor(); }

  bool Up() {
    m_vFolders[m_vLevels.back().nId].nLevel = -1;
    m_vLevels.pop_back();
    if (m_vLevels.empty()) {
      m_current.Close();
      return true;
    }
    struct stat info;
    if (m_current.Enter(std::string("..")) && fstat(m_current.Descriptor(), &info) == 0 &&
        info.st_dev == m_vLevels.back().nDevice && info.st_ino == m_vLevels.back().nInode) {
      return true;
    }
    Drop();
    errno = ENOENT;
    return false;
  }

  bool Down(std::uint64_t nId) {
    HeldFolder next;
    struct stat info;
    if (!next.OpenInside(CurrentFolder(), Name(nId))) return false;
    if (fstat(next.Descriptor(), &info) != 0) {
      errno = EIO;
      return false;
    }
    m_current = std::move(next);
    m_vFolders[nId].nLevel = static_cast<int>(m_vLevels.size());
    m_vLevels.push_back(Level{nId, info.st_dev, info.st_ino});
    return true;
  }

  void Drop() {
    for (const Level& level : m_vLevels) m_vFolders[level.nId].nLevel = -1;
    m_vLevels.clear();
    m_current.Close();
  }

  const HeldFolder& m_root;
  HeldFolder m_current;  // the deepest level's folder while m_vLevels is not empty
  std::vector<Folder> m_vFolders;
  std::string m_sNames;
  std::vector<Level> m_vLevels;
};

enum class Gone { kRemoved, kAbsent, kNotOurs, kFailed };

// Removes the file sName of nFolder while it is the inode given.
Gone RemoveIfSame(int nFolder, const std::string& sName, std::uint64_t nDevice, std::uint64_t nInode) {
  struct stat info;
  if (fstatat(nFolder, sName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Gone::kAbsent : Gone::kFailed;
  }
  if (static_cast<std::uint64_t>(info.st_dev) != nDevice || static_cast<std::uint64_t>(info.st_ino) != nInode) {
    return Gone::kNotOurs;
  }
  if (unlinkat(nFolder, sName.c_str(), 0) == 0) return Gone::kRemoved;
  return errno == ENOENT ? Gone::kAbsent : Gone::kFailed;
}

// A file announced on a name that was free then, never recorded by inode:
// the tool may have made it and died before saying so. Whatever stands on
// the name came after the announcement; it is taken for the tool's only
// when it is a regular file of ours with one name.
Gone RemoveIfAnnounced(int nFolder, const std::string& sName) {
  struct stat info;
  if (fstatat(nFolder, sName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Gone::kAbsent : Gone::kFailed;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) return Gone::kNotOurs;
  return RemoveIfSame(nFolder, sName, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}

struct Announced {
  std::uint64_t nFolder;
  std::string sName;
};

// A folder's times as the list gave them before the extraction changed it.
struct FolderTimes {
  std::uint64_t nFolder;
  std::uint64_t nDevice;
  std::uint64_t nInode;
  struct timespec times[2];  // access, modification
};

// What the list says beyond its files: the folders' times, and the target's
// last path component (to remove a target made for the extraction).
struct ListFacts {
  std::vector<FolderTimes> vTimes;
  std::string sTargetName;
};

void Count(Gone eGone, TakenBack& taken) {
  if (eGone == Gone::kRemoved) ++taken.nFiles;
  if (eGone == Gone::kFailed) ++taken.nLeft;
}

// The files the extraction made go: those recorded by inode as the list is
// read, those announced on a free name and never recorded at its end.
bool RemoveMadeFiles(FolderTable& table, const HeldFolder& listFolder, const std::wstring& sListName, TakenBack& taken,
                     ListFacts& facts) {
  std::unordered_map<std::uint64_t, Announced> announced;
  std::uint64_t nNextFile = 0;
  const auto removeAt = [&](std::uint64_t nFolder, const std::string& sName, std::uint64_t nDevice,
                            std::uint64_t nInode) {
    const int nFd = table.Open(nFolder);
    if (nFd >= 0)
      Count(RemoveIfSame(nFd, sName, nDevice, nInode), taken);
    else if (errno != ENOENT)
      ++taken.nLeft;
  };
  const bool bRead = ForEachRecord(listFolder, sListName, [&](const Record& record) {
    switch (record.cKind) {
      case kHead: {
        const std::string_view sPath = record.sName;
        const std::size_t nSlash = sPath.rfind('/');
        if (facts.sTargetName.empty() && nSlash != std::string_view::npos) {
          facts.sTargetName = std::string(sPath.substr(nSlash + 1));
        }
        break;
      }
      case kEntered:
      case kFolderNew:
        table.Add(record, record.bSound);
        break;
      case kFolderThere:
        table.NotMade(record.n[0]);
        break;
      case kFolderMade:
        table.Identify(record.n[0], record.n[1], record.n[2]);
        break;
      case kFolderTimes: {
        FolderTimes times{record.n[0], record.n[1], record.n[2], {}};
        times.times[0].tv_sec = static_cast<time_t>(record.n[3]);
        times.times[0].tv_nsec = static_cast<long>(record.n[4]);
        times.times[1].tv_sec = static_cast<time_t>(record.n[5]);
        times.times[1].tv_nsec = static_cast<long>(record.n[6]);
        facts.vTimes.push_back(times);
        break;
      }
      case kFileFree:
        if (record.bSound) announced[nNextFile] = Announced{record.n[0], std::string(record.sName)};
        ++nNextFile;
        break;
      case kFileTaken:
        ++nNextFile;
        break;
      case kFileMade: {
        const auto it = announced.find(record.n[0]);
        if (it == announced.end()) break;
        removeAt(it->second.nFolder, it->second.sName, record.n[1], record.n[2]);
        announced.erase(it);
        break;
      }
      case kFileNotMade:
        announced.erase(record.n[0]);
        break;
      case kNaming:
        removeAt(record.n[0], std::string(record.sName), record.n[1], record.n[2]);
        break;
      default:
        break;
    }
  });
  for (const auto& file : announced) {
    const int nFd = table.Open(file.second.nFolder);
    if (nFd >= 0) Count(RemoveIfAnnounced(nFd, file.second.sName), taken);
  }
  return bRead;
}

// The files kept aside, each while its kept name still holds the inode
// renamed there: put back (never over a file that has the name now) or
// removed. A table an earlier reading of the list filled is used as it is.
bool ForEachKept(FolderTable& table, bool bFilled, const HeldFolder& listFolder, const std::wstring& sListName,
                 const std::function<void(int, const Record&)>& act) {
  return ForEachRecord(listFolder, sListName, [&](const Record& record) {
    if (!bFilled && (record.cKind == kEntered || record.cKind == kFolderNew)) table.Add(record, record.bSound);
    if (record.cKind != kKept) return;
    const int nFd = table.Open(record.n[0]);
    if (nFd < 0) return;
    struct stat info;
    const std::string sKept(record.sKept);
    if (fstatat(nFd, sKept.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(info.st_dev) != record.n[1] ||
        static_cast<std::uint64_t>(info.st_ino) != record.n[2]) {
      return;
    }
    act(nFd, record);
  });
}

KeptFile NameKept(const FolderTable& table, const Record& record, int nError) {
  return KeptFile{table.PathOf(record.n[0], record.sName), table.PathOf(record.n[0], record.sKept), nError};
}

// The folders made, the deepest (the last made) first, each while its name
// still holds the very folder made (one whose inode the tool did not live
// to record: while it is ours) and it is empty. A folder of the user's put
// in its place is theirs, and no entry of the extraction's.
void RemoveMadeFolders(FolderTable& table, TakenBack& taken) {
  for (std::uint64_t nId = table.Count() - 1; nId > 0; --nId) {
    if (!table.Has(nId) || !table.Made(nId)) continue;
    const int nFd = table.Open(table.Parent(nId));
    if (nFd < 0) continue;
    const std::string sName = table.Name(nId);
    struct stat info;
    if (fstatat(nFd, sName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ++taken.nLeft;
      continue;
    }
    const bool bOurs = table.Identified(nId) ? table.IsFolder(nId, info) : info.st_uid == geteuid();
    if (!S_ISDIR(info.st_mode) || !bOurs) continue;
    if (unlinkat(nFd, sName.c_str(), AT_REMOVEDIR) == 0) {
      ++taken.nFolders;
    } else if (errno != ENOENT) {
      ++taken.nLeft;
    }
  }
}

// The folders that were there get the times they had before the extraction
// (each folder the times of its first record: a folder entered again was
// changed by then), once nothing more is added to them or removed.
void RestoreFolderTimes(FolderTable& table, const ListFacts& facts, TakenBack& taken) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> vDone;
  for (const FolderTimes& times : facts.vTimes) {
    const std::pair<std::uint64_t, std::uint64_t> identity(times.nDevice, times.nInode);
    if (std::find(vDone.begin(), vDone.end(), identity) != vDone.end()) continue;
    vDone.push_back(identity);
    const int nFd = table.Open(times.nFolder);
    struct stat info;
    if (nFd < 0 || fstat(nFd, &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != times.nDevice ||
        static_cast<std::uint64_t>(info.st_ino) != times.nInode) {
      continue;
    }
    if (futimens(nFd, times.times) != 0) ++taken.nLeft;
  }
}

// A target made for the extraction goes last, while its name in the folder
// above still holds it and it is empty.
void RemoveMadeTarget(const HeldFolder& target, const FolderTable& table, const ListFacts& facts, TakenBack& taken) {
  if (!table.Identified(0)) return;
  const UniqueFd parent(openat(target.Descriptor(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!parent || !IsComponent(facts.sTargetName)) {
    ++taken.nLeft;
    return;
  }
  // Renamed away by whoever holds it now, it is theirs.
  if (fstatat(parent.Get(), facts.sTargetName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !table.IsFolder(0, info)) {
    return;
  }
  if (unlinkat(parent.Get(), facts.sTargetName.c_str(), AT_REMOVEDIR) == 0) {
    ++taken.nFolders;
  } else if (errno != ENOENT) {
    ++taken.nLeft;
  }
}

bool AppendLine(const HeldFolder& listFolder, const std::wstring& sListName, const std::string& sLine, bool bNew) {
  const int nFlags = bNew ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY | O_APPEND;
  UniqueFd list = OpenList(listFolder, sListName, nFlags);
  if (!list) return false;
  const bool bWritten =
      (!bNew || fchmod(list.Get(), 0600) == 0) && WriteAllBytes(list.Get(), sLine.data(), sLine.size()) && list.Close();
  return bWritten || FailFromErrno();
}

}  // namespace

bool WriteListHead(const HeldFolder& listFolder, const std::wstring& sListName, const HeldFolder& target,
                   const std::wstring& sTargetPath, bool bMade) {
  struct stat info;
  struct timespec now;
  if (fstat(target.Descriptor(), &info) != 0 || clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // The moment is for whoever reads the list; no judgement rests on a
  // clock that can be stepped. A path with a line break cannot be told apart from the next record:
  // such a folder is then only taken back by the run that made it.
  std::string sPath = WideToUtf8(sTargetPath.c_str(), sTargetPath.size());
  if (sPath.find('\n') != std::string::npos) sPath.clear();
  const std::uint64_t nDevice = static_cast<std::uint64_t>(info.st_dev);
  const std::uint64_t nInode = static_cast<std::uint64_t>(info.st_ino);
  std::string sLines;
  Append(sLines, kHead,
         {nDevice, nInode, static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint64_t>(now.tv_nsec)}, {sPath});
  // The target the caller made goes when the extraction is taken back; one
  // that was there gets its times back, as they are before the caller
  // writes its own files into it.
  if (bMade) {
    Append(sLines, kFolderMade, {0, nDevice, nInode});
  } else {
    Append(sLines, kFolderTimes,
           {0, nDevice, nInode, static_cast<std::uint64_t>(info.st_atim.tv_sec),
            static_cast<std::uint64_t>(info.st_atim.tv_nsec), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
            static_cast<std::uint64_t>(info.st_mtim.tv_nsec)});
  }
  return AppendLine(listFolder, sListName, sLines, true);
}

bool ListCallersFile(const HeldFolder& listFolder, const std::wstring& sListName, const HeldFolder& target,
                     const std::wstring& sName) {
  const std::string sNarrow = HeldFolder::RelativeName(sName);
  struct stat info;
  if (!IsComponent(sNarrow) || fstatat(target.Descriptor(), sNarrow.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  std::string sLine;
  Append(sLine, kNaming, {0, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
         {sNarrow});
  return AppendLine(listFolder, sListName, sLine, false);
}

bool ReadListHead(const HeldFolder& listFolder, const std::wstring& sListName, ListHead& head) {
  bool bFound = false;
  const bool bRead = ForEachRecord(listFolder, sListName, [&](const Record& record) {
    if (record.cKind != kHead || bFound) return;
    head.nDevice = record.n[0];
    head.nInode = record.n[1];
    head.sPath = std::string(record.sName);
    bFound = true;
  });
  head.bReadable = bRead || errno == ENOENT;
  return bFound;
}

bool RemoveListedEntries(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                         TakenBack& taken) {
  FolderTable table(target);
  ListFacts facts;
  const bool bRead = RemoveMadeFiles(table, listFolder, sListName, taken, facts);
  ForEachKept(table, true, listFolder, sListName, [&](int nFd, const Record& record) {
    const std::string sKept(record.sKept), sName(record.sName);
    if (renameat2(nFd, sKept.c_str(), nFd, sName.c_str(), RENAME_NOREPLACE) == 0) {
      ++taken.nRestored;
    } else {
      ++taken.nLeft;
      taken.vNotPutBack.push_back(NameKept(table, record, errno));
    }
  });
  RemoveMadeFolders(table, taken);
  RestoreFolderTimes(table, facts, taken);
  RemoveMadeTarget(target, table, facts, taken);
  return bRead;
}

bool MarkExtractionStands(const HeldFolder& listFolder, const std::wstring& sListName) {
  std::string sLine;
  Append(sLine, kStands, {});
  return AppendLine(listFolder, sListName, sLine, false);
}

bool ExtractionStands(const HeldFolder& listFolder, const std::wstring& sListName) {
  bool bStands = false;
  ForEachRecord(listFolder, sListName, [&](const Record& record) { bStands = bStands || record.cKind == kStands; });
  return bStands;
}

bool RemoveKeptFiles(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                     std::vector<KeptFile>& vLeft) {
  vLeft.clear();
  FolderTable table(target);
  return ForEachKept(table, false, listFolder, sListName, [&](int nFd, const Record& record) {
    if (unlinkat(nFd, std::string(record.sKept).c_str(), 0) != 0 && errno != ENOENT) {
      vLeft.push_back(NameKept(table, record, errno));
    }
  });
}

}  // namespace platform
