#include "platform/system/CreatedEntries.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/HeldFolder.h"

namespace platform {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Removes sPath below nRoot: its folders entered without following a link,
// its last component removed as a file or (bFolder) as an empty folder.
// True when it is gone or was never there.
bool RemoveBelow(int nRoot, const std::string& sPath, bool bFolder) {
  int nFolder = nRoot;
  std::size_t nStart = 0;
  bool bGone = true;
  for (std::size_t nSlash = sPath.find('/'); ; nSlash = sPath.find('/', nStart)) {
    const std::string sName = sPath.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart);
    if (nSlash == std::string::npos) {
      if (!sName.empty() && unlinkat(nFolder, sName.c_str(), bFolder ? AT_REMOVEDIR : 0) != 0) bGone = errno == ENOENT;
      break;
    }
    nStart = nSlash + 1;
    if (sName.empty() || sName == ".") continue;
    const int nNext = openat(nFolder, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolder != nRoot) close(nFolder);
    if (nNext < 0) return errno == ENOENT;
    nFolder = nNext;
  }
  if (nFolder != nRoot) close(nFolder);
  return bGone;
}

std::size_t Depth(const std::string& sPath) { return static_cast<std::size_t>(std::count(sPath.begin(), sPath.end(), '/')); }

}  // namespace

bool RemoveListedEntries(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                         TakenBack& taken) {
  const int nList = HeldFolder::OpenBeneath(listFolder.Descriptor(), HeldFolder::RelativeName(sListName),
                                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nList < 0) return false;
  std::vector<std::string> vFolders;
  std::string sPending;
  std::vector<char> buffer(kReadSize);
  bool bRead = true;
  auto take = [&](const std::string& sLine) {
    if (sLine.size() < 3 || sLine[1] != ' ') return;
    const std::string sPath = sLine.substr(2);
    if (sLine[0] == 'D') {
      vFolders.push_back(sPath);
    } else if (sLine[0] == 'F') {
      if (RemoveBelow(target.Descriptor(), sPath, false)) {
        ++taken.nFiles;
      } else {
        ++taken.nLeft;
      }
    }
  };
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
      take(sPending.substr(nStart, nEnd - nStart));
      nStart = nEnd + 1;
    }
    sPending.erase(0, nStart);
  }
  close(nList);
  // A line cut short was being written when the tool ended: it names no
  // whole path.
  std::stable_sort(vFolders.begin(), vFolders.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const std::string& sFolder : vFolders) {
    if (RemoveBelow(target.Descriptor(), sFolder, true)) {
      ++taken.nFolders;
    } else {
      ++taken.nLeft;
    }
  }
  return bRead;
}

}  // namespace platform
