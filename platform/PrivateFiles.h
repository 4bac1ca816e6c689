// Files and folders the program makes for itself next to the user's files:
// a new file written whole (never over an existing entry, never through a
// link), a uniquely named owner-only folder, and the canonical form of a
// path that may not exist yet. Results are Windows error numbers
// (platform/ErrorCodes.h); nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FolderCursor.h"

namespace platform {

// Creates sPath (it must not exist, not even as a link) and writes the data.
// bExecutable gives mode 0755, else 0644, exactly (whatever the umask). A partly written
// file is removed. kErrorFileExists when something already has the name.
std::uint32_t WriteNewFile(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable);

// A new file written whole like WriteNewFile and then held open, so that no
// other file can take its identity (device and inode number) while the
// object lives. It tells whether its path still names that very file, and
// not one that was put in its place since.
class WrittenFile {
 public:
  WrittenFile() = default;
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  std::uint32_t Create(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable);
  // The same, named sName inside a folder held open; the file is then
  // checked and removed relative to that folder, never by a path.
  std::uint32_t CreateAt(const FolderCursor& folder, const std::wstring& sName, const void* pData, std::size_t nSize,
                         bool bExecutable);
  const std::wstring& Path() const { return m_sPath; }
  bool IsStillAtPath() const;
  // Removes the file while its name still names it; false (last error set)
  // when the removal fails.
  bool RemoveIfStillThere();

 private:
  std::wstring m_sPath;  // the path, or the name inside m_nFolder
  int m_nFd = -1;
  int m_nFolder = -1;
};

// Opens the file sName inside a folder held open for appending: created
// with exactly nMode when missing, never through a link (with bReplaceLink a
// link of that name is removed first) and never waiting: only a regular file
// is accepted, so a FIFO or a device there fails at once. Returns the
// descriptor (-1 and the last error on failure); *pExisted tells whether the
// file was there before.
int OpenAppendFileAt(const FolderCursor& folder, const std::wstring& sName, unsigned nMode, bool bReplaceLink,
                     bool* pExisted);

// Creates a new folder, mode 0700, named sPrefix plus six random characters
// inside sParent; sFolder receives its path.
std::uint32_t CreateUniqueFolder(const std::wstring& sParent, const std::wstring& sPrefix, std::wstring& sFolder);

// The absolute form of sPath with every link, "." and ".." of its existing
// part resolved; the part that does not exist yet is normalised lexically.
// A relative path is taken from the current folder.
bool GetCanonicalPath(const std::wstring& sPath, std::wstring& sCanonical);

}  // namespace platform
