// Files and folders the program makes for itself next to the user's files:
// a new file written whole (never over an existing entry, never through a
// link), a uniquely named owner-only folder, and the canonical form of a
// path that may not exist yet. A call that fails returns false (or an empty
// descriptor) and sets the last error to a Windows error number
// (platform/errors/ErrorCodes.h); nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/system/HeldFolder.h"

namespace platform {

// Creates sPath (it must not exist, not even as a link) and writes the data.
// bExecutable gives mode 0755, else 0644, exactly (whatever the umask). The
// file gets its name only once it is whole where the file system allows
// (else a partly written file is removed), so a process killed meanwhile
// leaves nothing. kErrorFileExists when something already has the name.
bool WriteNewFile(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable);
// The same, sName (narrow) relative to the open folder nFolder.
bool WriteNewFileAt(int nFolder, const std::string& sName, const void* pData, std::size_t nSize, bool bExecutable);

// A new file written whole like WriteNewFile and then held open, so that no
// other file can take its identity (device and inode number) while the
// object lives. It tells whether its path still names that very file, and
// not one that was put in its place since.
class WrittenFile {
 public:
  WrittenFile() = default;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  bool Create(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable);
  // The same, named sName inside a folder held open; the file is then
  // checked and removed relative to that folder, never by a path. With
  // bTakeOwnLeftover a file a killed run of ours left under the name is
  // taken over instead of failing: one with exactly these bytes, a plain
  // file of this user's with no other link, that group and others cannot
  // write (its mode is then set exactly).
  bool CreateAt(const HeldFolder& folder, const std::wstring& sName, const void* pData, std::size_t nSize,
                bool bExecutable, bool bTakeOwnLeftover = false);
  const std::wstring& Path() const { return m_sPath; }
  bool IsStillAtPath() const;
  // Removes the file while its name still names it; false (last error set)
  // when the removal fails.
  bool RemoveIfStillThere();

 private:
  // The folder the name is relative to: the held one, else the current one.
  int FolderDescriptor() const;

  std::wstring m_sPath;  // the path, or the name inside m_folder
  UniqueFd m_file;
  HeldFolder m_folder;
};

// Opens the file sName inside a folder held open for appending: created
// with exactly nMode when missing, never through a link (with bReplaceLink a
// link of that name is removed first) and never waiting: only a regular file
// with one link is accepted, so a FIFO or a device there fails at once
// (the last error ERROR_BAD_FILE_TYPE), as
// does a file that has another name too (errno EMLINK), and one that
// belongs to another user (errno EPERM): in a shared sticky folder that
// file is theirs, never the program's to write to. Returns the
// descriptor (empty, the last error set, on failure); *pExisted tells
// whether the file was there before.
UniqueFd OpenAppendFileAt(const HeldFolder& folder, const std::wstring& sName, unsigned nMode, bool bReplaceLink,
                          bool* pExisted);
// A stream over OpenAppendFileAt's descriptor (a link at the name is
// refused, never replaced), emptied first unless bAppend: for logs written
// with the C library's formatting. Null on failure.
std::FILE* OpenLogStreamAt(const HeldFolder& folder, const std::wstring& sName, unsigned nMode, bool bAppend);

// The absolute form of sPath with every link, "." and ".." of its existing
// part resolved; the part that does not exist yet is normalised lexically.
// A relative path is taken from the current folder.
bool GetCanonicalPath(const std::wstring& sPath, std::wstring& sCanonical);

}  // namespace platform
