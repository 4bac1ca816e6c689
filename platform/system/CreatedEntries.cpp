#include "platform/system/CreatedEntries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/HeldFolder.h"

namespace platform {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Opens the folder that holds sPath's last component below nRoot, each
// folder entered without following a link; the component in sLeaf. nRoot
// itself when the path has one component. -1 when a folder on the way is
// missing (errno ENOENT) or cannot be entered.
int OpenParent(int nRoot, const std::string& sPath, std::string& sLeaf) {
  int nFolder = nRoot;
  std::size_t nStart = 0;
  for (std::size_t nSlash = sPath.find('/'); nSlash != std::string::npos; nSlash = sPath.find('/', nStart)) {
    const std::string sName = sPath.substr(nStart, nSlash - nStart);
    nStart = nSlash + 1;
    if (sName.empty() || sName == ".") continue;
    const int nNext = openat(nFolder, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolder != nRoot) close(nFolder);
    if (nNext < 0) return -1;
    nFolder = nNext;
  }
  sLeaf = sPath.substr(nStart);
  return nFolder;
}

// Runs change on the folder that holds sPath and its last component; true
// when change holds, or when a folder on the way is already gone and
// bGoneIsDone.
bool AtParent(int nRoot, const std::string& sPath, bool bGoneIsDone,
              const std::function<bool(int, const std::string&)>& change) {
  std::string sLeaf;
  const int nFolder = OpenParent(nRoot, sPath, sLeaf);
  if (nFolder < 0) return bGoneIsDone && errno == ENOENT;
  const bool bDone = sLeaf.empty() ? bGoneIsDone : change(nFolder, sLeaf);
  if (nFolder != nRoot) close(nFolder);
  return bDone;
}

// Removes sPath below nRoot as a file or (bFolder) as an empty folder. True
// when it is gone or was never there.
bool RemoveBelow(int nRoot, const std::string& sPath, bool bFolder) {
  return AtParent(nRoot, sPath, true, [bFolder](int nFolder, const std::string& sLeaf) {
    return unlinkat(nFolder, sLeaf.c_str(), bFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
  });
}

std::size_t Depth(const std::string& sPath) { return static_cast<std::size_t>(std::count(sPath.begin(), sPath.end(), '/')); }

// Calls take with the kind and the fields of every whole line of the list;
// false when it cannot be read (what was read is taken anyway). A line cut
// short was being written when the tool ended: it names no whole path.
bool ForEachLine(const HeldFolder& listFolder, const std::wstring& sListName,
                 const std::function<void(char, const std::string&, const std::string&)>& take) {
  const int nList = HeldFolder::OpenBeneath(listFolder.Descriptor(), HeldFolder::RelativeName(sListName),
                                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nList < 0) return false;
  std::string sPending;
  std::vector<char> buffer(kReadSize);
  bool bRead = true;
  for (;;) {
    const ssize_t n = read(nList, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bRead = n == 0;
      break;
    }
    sPending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t nStart = 0;
    for (std::size_t nEnd = sPending.find('\n'); nEnd != std::string::npos; nEnd = sPending.find('\n', nStart)) {
      const std::string sLine = sPending.substr(nStart, nEnd - nStart);
      nStart = nEnd + 1;
      if (sLine.size() < 3 || sLine[1] != ' ') continue;
      const std::size_t nTab = sLine.find('\t');
      const std::string sPath = sLine.substr(2, nTab == std::string::npos ? std::string::npos : nTab - 2);
      const std::string sKept = nTab == std::string::npos ? std::string() : sLine.substr(nTab + 1);
      take(sLine[0], sPath, sKept);
    }
    sPending.erase(0, nStart);
  }
  close(nList);
  return bRead;
}

// A kept name is one the tool makes (its kKeptPrefix): one component of its
// own form, so a damaged list cannot turn a file of the user's into one to
// move or remove.
bool IsKeptName(const std::string& sKept) {
  static const std::string kPrefix = ".updpkg-kept.";
  return sKept.compare(0, kPrefix.size(), kPrefix) == 0 && sKept.find('/') == std::string::npos;
}

}  // namespace

bool RemoveListedEntries(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                         TakenBack& taken) {
  std::vector<std::string> vFolders, vFiles;
  std::vector<std::pair<std::string, std::string>> vKept;
  const bool bRead = ForEachLine(listFolder, sListName, [&](char cKind, const std::string& sPath, const std::string& sKept) {
    if (cKind == 'D') {
      vFolders.push_back(sPath);
    } else if (cKind == 'F') {
      vFiles.push_back(sPath);
    } else if (cKind == 'R' && IsKeptName(sKept)) {
      vKept.emplace_back(sPath, sKept);
    }
  });
  const int nRoot = target.Descriptor();
  // The kept file is renamed over the one that replaced it; the last kept
  // first, so that where one name was kept twice (made again meanwhile)
  // the first, the one that was there before, ends in its place.
  for (auto it = vKept.rbegin(); it != vKept.rend(); ++it) {
    const auto& kept = *it;
    const bool bBack = AtParent(nRoot, kept.first, false, [&kept](int nFolder, const std::string& sLeaf) {
      return renameat(nFolder, kept.second.c_str(), nFolder, sLeaf.c_str()) == 0;
    });
    ++(bBack ? taken.nRestored : taken.nLeft);
  }
  for (const std::string& sFile : vFiles) ++(RemoveBelow(nRoot, sFile, false) ? taken.nFiles : taken.nLeft);
  std::stable_sort(vFolders.begin(), vFolders.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const std::string& sFolder : vFolders) ++(RemoveBelow(nRoot, sFolder, true) ? taken.nFolders : taken.nLeft);
  return bRead;
}

bool RemoveKeptFiles(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                     std::size_t& nLeft) {
  nLeft = 0;
  return ForEachLine(listFolder, sListName, [&](char cKind, const std::string& sPath, const std::string& sKept) {
    if (cKind != 'R' || !IsKeptName(sKept)) return;
    const bool bGone = AtParent(target.Descriptor(), sPath, true, [&sKept](int nFolder, const std::string&) {
      return unlinkat(nFolder, sKept.c_str(), 0) == 0 || errno == ENOENT;
    });
    if (!bGone) ++nLeft;
  });
}

}  // namespace platform
