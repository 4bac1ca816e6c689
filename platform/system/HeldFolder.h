// A private folder of the program, held open from its creation on.
//
// Anyone who may write to a folder's parent can rename it aside and put a
// folder of their own under its name; a path checked once is then no longer
// the folder checked. Everything the program writes, starts or loads in a
// folder of its own goes relative to the descriptor held here, so a swapped
// path changes nothing. The class neither creates nor removes folders: it
// takes over one just made and refuses any it could not have made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Opens the folder the program has just created at sPath: a real folder
  // (a link at the path is refused), owned by this process's user and with
  // no access for group or others, else kErrorAccessDenied and nothing held.
  // A folder put in its place by another user never passes.
  std::uint32_t OpenOwn(const std::wstring& sPath);
  // Opens the folder sRelative below a held folder (empty: that folder
  // again), reached without a link and never leaving it. Inside a folder
  // only this user can reach, nobody else can have put anything there.
  std::uint32_t OpenInside(const HeldFolder& parent, const std::wstring& sRelative, const std::wstring& sPath);
  bool IsOpen() const { return m_nFd >= 0; }
  void Close();
  // The path it was opened by, for log lines only.
  const std::wstring& Path() const { return m_sPath; }

  // Creates the file sName inside as platform::WriteNewFile does (never
  // over an existing entry, never through a link, the data whole, mode 0755
  // or 0644 exactly). kErrorFileExists when the name is taken.
  std::uint32_t WriteNewFile(const std::wstring& sName, const void* pData, std::size_t nSize,
                             bool bExecutable) const;
  // The first nLimit bytes of the file sName inside, never through a link.
  bool ReadFileStart(const std::wstring& sName, std::size_t nLimit, std::string& sData) const;

  // Removes the file sName inside (a link itself, never its target).
  bool RemoveFile(const std::wstring& sName) const;

  // For the platform layer's starts and loads.
  int Descriptor() const { return m_nFd; }
  // The narrow name relative to the folder: names inside are given with or
  // without a leading separator ("/file" and "file" are the same file).
  static std::string RelativeName(const std::wstring& sName);
  // Opens sName below the folder nFolder: never through a link, never
  // outside it (where the system can enforce that); -1 with errno set.
  static int OpenBeneath(int nFolder, const std::string& sName, int nFlags);

 private:
  int m_nFd = -1;
  std::wstring m_sPath;
};

}  // namespace platform
