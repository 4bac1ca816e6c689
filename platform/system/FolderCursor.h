// A folder held open while a path is walked one component at a time.
//
// Checking a path component by name and then creating below it by name is
// open to a link planted in between. The cursor holds the folder it stands
// in open and does every check, creation and removal relative to it, and it
// steps into a child only when the child is a real folder at that moment; so
// what was checked is what is used. Attributes and tags are those of
// platform/system/FileSystem.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/FolderTrust.h"
#include "platform/system/Security.h"

namespace platform {

class FolderCursor {
 public:
  FolderCursor() = default;
  ~FolderCursor();
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;

  // Stands in the root folder (absolute walk) or the current folder.
  bool Start(bool bAtRoot);
  // The child's attributes without following it (kInvalidFileAttributes and
  // the last error when there is none); *pTag gets the reparse tag.
  std::uint32_t ChildAttributes(const std::wstring& sName, std::uint32_t* pTag) const;
  // Without attributes the folder gets mode 0755; either way the mode is
  // set exactly, whatever the umask.
  bool CreateChildFolder(const std::wstring& sName, const SecurityAttributes* pAttributes) const;
  // Creates a child folder with exactly nMode.
  bool CreateChildFolderMode(const std::wstring& sName, unsigned nMode) const;
  // Removes an empty child folder, or a child link itself.
  bool RemoveChildFolder(const std::wstring& sName) const;
  // Steps into a child folder; fails (kErrorCantResolveFilename) on a link.
  bool Enter(const std::wstring& sName);
  // Removes a child folder with everything below it. The tree is walked
  // relative to open folders, so its depth is not bounded by the path
  // limit; links inside are removed, never followed; a folder without the
  // owner's write bit gets it to have its entries removed. The cursor stays
  // where it is.
  bool RemoveChildTree(const std::wstring& sName) const;

  // The trust of the folder the cursor stands in; with bOwnedByUs a folder
  // of root's counts as foreign unless we are root. *pOwner gets its owner.
  FolderTrust Trust(bool bOwnedByUs, std::uint32_t* pOwner) const;
  // Stands in the folder a held descriptor names (duplicated).
  bool StartAtDescriptor(int nFolder);
  // True when the folder the cursor stands in is one of the folders named
  // (by device and inode, links in the names followed) or lies below one.
  bool IsAtOrBelowAny(const std::vector<std::wstring>& vFolders) const;
  // True when the cursor stands in the root folder.
  bool IsRootFolder() const;
  // True when this process may create entries in the folder, as the system
  // judges it (mode, owner, capabilities, a read-only mount); false sets the
  // last error to why not.
  bool CanCreateIn() const;
  // The path the kernel gives the open folder, empty when it has none.
  std::wstring KernelPath() const;
  // A path that names the open folder for this process and its children
  // while the cursor lives (the process's descriptor entry), whatever is
  // renamed or swapped on the way to it meanwhile.
  std::wstring HeldPath() const;
  // The open folder's descriptor, for calls relative to it.
  int Descriptor() const { return m_nFolder; }

 private:
  int m_nFolder = -1;
};

}  // namespace platform
