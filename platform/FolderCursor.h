// A folder held open while a path is walked one component at a time.
//
// Checking a path component by name and then creating below it by name is
// open to a link planted in between. The cursor holds the folder it stands
// in open and does every check, creation and removal relative to it, and it
// steps into a child only when the child is a real folder at that moment; so
// what was checked is what is used. Attributes and tags are those of
// platform/FileSystem.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Security.h"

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
  bool CreateChildFolder(const std::wstring& sName, const SecurityAttributes* pAttributes) const;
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

 private:
  int m_nFolder = -1;
};

}  // namespace platform
