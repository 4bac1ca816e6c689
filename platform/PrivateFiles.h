// Files and folders the program makes for itself next to the user's files:
// a new file written whole (never over an existing entry, never through a
// link), a uniquely named owner-only folder, and the canonical form of a
// path that may not exist yet. Results are Windows error numbers
// (platform/ErrorCodes.h); nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Creates sPath (it must not exist, not even as a link) and writes the data.
// bExecutable gives mode 0755, else 0644 (less the umask). A partly written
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
  const std::wstring& Path() const { return m_sPath; }
  bool IsStillAtPath() const;

 private:
  std::wstring m_sPath;
  int m_nFd = -1;
};

// Creates a new folder, mode 0700, named sPrefix plus six random characters
// inside sParent; sFolder receives its path.
std::uint32_t CreateUniqueFolder(const std::wstring& sParent, const std::wstring& sPrefix, std::wstring& sFolder);

// The absolute form of sPath with every link, "." and ".." of its existing
// part resolved; the part that does not exist yet is normalised lexically.
// A relative path is taken from the current folder.
bool GetCanonicalPath(const std::wstring& sPath, std::wstring& sCanonical);

}  // namespace platform
