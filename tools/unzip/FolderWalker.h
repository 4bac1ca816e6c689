// Opens folders below the extraction's root one component at a time, never
// following a link, creating missing ones (with the exact folder mode), and
// keeps the last one open for the next entry. It moves from one folder to
// the next through their common parent: up by "..", each step checked
// against the device and inode it came down through (a folder moved away
// meanwhile is not climbed out of), then down. Entries that share folders
// cost one step each, and a deep path is walked once, never again from the
// root for each of its levels.
//
// The walker that makes the folders (the one reading the directory) also
// writes them into the list of changes when one is kept (CreatedList.h),
// each before it is made (and its inode once made), each folder it enters
// with its times as they were, and knows the list's number of the folder
// it holds. The workers' walkers, where a list is kept, make nothing: every
// folder they need was made, and listed, before their batch.
#pragma once

#include "platform/system/UniqueFd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace unzip {

// Exactly, whatever the umask; an archive's folder modes are not restored.
constexpr unsigned kFolderMode = 0755;

class FolderWalker {
 public:
  // bLists: the folders entered and made go into the list, when one is
  // kept; otherwise, with a list, nothing is made.
  FolderWalker(int nRootFd, bool bLists);
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // The folder's descriptor ('/'-joined path), created as needed; owned by
  // the walker (valid until the next call); -1 with sError set on failure.
  int Open(const std::string& sPath, std::string& sError);
  // The same for the first nCount components.
  int Open(const std::vector<std::string>& vParts, std::size_t nCount, std::string& sError);
  // The list's number of the folder open now (0: the root).
  std::uint64_t ListNumber() const { return m_vLevels.empty() ? 0 : m_vLevels.back().nNumber; }

 private:
  struct Level {
    std::string sName;
    dev_t nDevice;
    ino_t nInode;
    std::uint64_t nNumber;
  };

  int Walk(std::string& sError);
  bool Up(std::string& sError);
  bool Down(std::string_view sName, std::string& sError);
  std::string ShownPath(const std::string& sLast = std::string()) const;
  void Drop();

  int m_nRootFd;
  bool m_bLists;
  bool m_bMakes;
  platform::UniqueFd m_fd;       // the deepest level's, none at the root
  std::vector<Level> m_vLevels;  // the path open now, from the root down
  std::vector<std::string> m_vWanted;
};

}  // namespace unzip
