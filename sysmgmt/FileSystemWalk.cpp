/*
 * Lists a folder's entry names, less the two dot entries, into a vector; ListFolder opens the path
 * as a folder and passes its descriptor to ListFolderAt.
 */
#include "sysmgmt/FileSystemWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sysmgmt {
namespace walk {

bool ListFolderAt(int fd, std::vector<std::string>& names) {
  // A duplicate is used because closedir closes the descriptor fdopendir took, so the caller's fd
  // stays open.
  int nOwn = dup(fd);
  if (nOwn < 0) return false;
  DIR* pDir = fdopendir(nOwn);
  if (!pDir) {
    close(nOwn);
    return false;
  }
  // The duplicate shares fd's read position, so the listing restarts from the first entry.
  rewinddir(pDir);
  bool bDone = true;
  for (;;) {
    errno = 0;
    struct dirent* pEntry = readdir(pDir);
    if (!pEntry) {
      bDone = errno == 0;  // an error, not the end of the list
      break;
    }
    if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
    names.push_back(pEntry->d_name);
  }
  closedir(pDir);
  return bDone;
}

bool ListFolder(const std::string& sFolder, std::vector<std::string>& names) {
  int fd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool bDone = ListFolderAt(fd, names);
  close(fd);
  return bDone;
}

}  // namespace walk
}  // namespace sysmgmt
