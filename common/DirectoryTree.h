// Folder trees: create a path's folders, copy a tree, delete a tree, list
// every file below a folder.
//
// A symbolic link inside a tree is an entry of its own: copying copies the
// link as a link, deleting removes the link itself, and neither ever goes
// through it into what it points at. The three working operations log their
// failures at level 3 with the system's text.
#pragma once

#include <string>
#include <vector>

// Creates every missing folder of the path, outermost first.
bool CreateDirectoryTree(const std::wstring& sPath);
// Creates the target tree and copies every file and sub-folder into it.
bool CopyDirectoryTree(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists);
// Deletes the folder's files (when bDeleteFiles) and sub-folders, then the
// folder itself (when bRemoveRoot); read-only entries are made writable.
bool DeleteDirectoryTree(const std::wstring& sFolder, bool bRemoveRoot, bool bDeleteFiles);
// Appends the path of every file below the folder, depth first. A path that
// does not fit 260 characters ends the walk; what was found stays.
void CollectFilesRecursive(const wchar_t* pFolder, std::vector<std::wstring>& files);
