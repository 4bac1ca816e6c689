// A folder held open, and everything done in it done relative to it.
//
// Anyone who may write to a folder's parent can rename it aside and put a
// folder of their own under its name; a path checked once is then no longer
// the folder checked. Everything the program checks, creates, writes,
// starts, loads or removes in a folder goes relative to the descriptor held
// here, so a swapped path changes nothing.
//
// Two ways to come by one. A walk (Start, Enter) holds the folder it stands
// in and steps into a child only when the child is a real folder at that
// moment, so what was checked is what is used. A private folder of the
// program's own is taken over right after its creation (OpenOwn), refusing
// any folder it could not have made. The class never creates or removes
// the folder it holds, only entries in it. Attributes and tags are those of
// platform/system/FileSystem.h.
//
// It is the program's one open folder: the runner's held folders, the
// library's folder walks (whose names are the file system's bytes, so every
// call that takes a name has a narrow form that converts nothing; the wide
// form converts to UTF-8 and calls it) and the extraction's settling all
// stand in one. Calls that can fail return false and set the last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/FolderTrust.h"
#include "platform/system/Security.h"
#include "platform/system/UniqueFd.h"

namespace platform {

// What an entry is, looked at without following it.
enum class EntryKind {
  kNone,    // nothing there, or it cannot be examined
  kFile,    // a regular file
  kFolder,  // a folder
  kLink,    // a symbolic link (seen only when links are not followed)
  kOther,   // a pipe, socket or device
};

// Bounds on a copy: the bytes it may still take and a steady-clock
// deadline in milliseconds (SteadyMilliseconds). A copy within bounds keeps
// runs of zeros as holes and takes off what it copied.
struct CopyBounds {
  std::uint64_t nBytesLeft = 0;
  std::uint64_t nDeadlineMs = 0;
};

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  HeldFolder(HeldFolder&&) = default;
  HeldFolder& operator=(HeldFolder&&) = default;

  // --- coming by the folder ---
  // Stands in the root folder (absolute walk) or the current folder.
  bool Start(bool bAtRoot);
  // Stands in the folder a held descriptor names (duplicated).
  bool StartAtDescriptor(int nFolder);
  // Steps into a child folder; fails (kErrorCantResolveFilename) on a link.
  bool Enter(const std::wstring& sName);
  bool Enter(const std::string& sName);
  // Opens the folder at sPath; a link in its place is refused unless
  // bFollowLink.
  bool Open(const std::string& sPath, bool bFollowLink = false);
  // Opens the folder the program has just created at sPath: a real folder
  // (a link at the path is refused), owned by this process's user and with
  // no access for group or others, else kErrorAccessDenied and nothing held.
  // A folder put in its place by another user never passes.
  bool OpenOwn(const std::wstring& sPath);
  // Opens the folder sRelative below a held folder (empty: that folder
  // again), reached without a link and never leaving it. Inside a folder
  // only this user can reach, nobody else can have put anything there.
  bool OpenInside(const HeldFolder& parent, const std::wstring& sRelative, const std::wstring& sPath);
  bool OpenInside(const HeldFolder& parent, const std::string& sRelative);
  bool IsOpen() const { return m_fd.IsValid(); }
  void Close();
  // The path it was opened by (OpenOwn, OpenInside), for log lines only.
  const std::wstring& Path() const { return m_sPath; }

  // --- entries inside ---
  // The child's attributes without following it (kInvalidFileAttributes and
  // the last error when there is none); *pTag gets the reparse tag.
  std::uint32_t ChildAttributes(const std::wstring& sName, std::uint32_t* pTag) const;
  // What the child is, without following it.
  EntryKind ChildKind(const std::string& sName) const;
  // The names in the folder, less "." and "..", read whole from the start,
  // so removing entries meanwhile never makes a walk skip one.
  bool List(std::vector<std::string>& names) const;
  // Without attributes the folder gets mode 0755; either way the mode is
  // set exactly, whatever the umask.
  bool CreateChildFolder(const std::wstring& sName, const SecurityAttributes* pAttributes) const;
  // Creates a child folder with exactly nMode.
  bool CreateChildFolderMode(const std::wstring& sName, unsigned nMode) const;
  bool CreateChildFolderMode(const std::string& sName, unsigned nMode) const;
  // Removes an empty child folder, or a child link itself.
  bool RemoveChildFolder(const std::wstring& sName) const;
  bool RemoveChildFolder(const std::string& sName) const;
  // Removes a child folder with everything below it: the one tree removal
  // of the program. The tree is walked relative to open folders, so its
  // depth is not bounded by the path limit; links inside are removed, never
  // followed; a folder without the owner's write bit gets it to have its
  // entries removed. A mount is never crossed, judged by the mount's
  // identity (a bind mount of the same file system included), the child
  // itself too: a mounted folder or file stays with its files, and so do
  // the folders above it, named (relative to this folder) in *pMounts, and
  // the call fails with kErrorBusy. The folder held stays the same.
  bool RemoveChildTree(const std::wstring& sName, std::vector<std::wstring>* pMounts = nullptr) const;
  bool RemoveChildTree(const std::string& sName, std::vector<std::string>* pMounts = nullptr) const;
  // Creates the file sName inside as platform::WriteNewFile does (never
  // over an existing entry, never through a link, the data whole, mode 0755
  // or 0644 exactly). kErrorFileExists when the name is taken.
  bool WriteNewFile(const std::wstring& sName, const void* pData, std::size_t nSize, bool bExecutable) const;
  // The first nLimit bytes of the file sName inside, never through a link.
  bool ReadFileStart(const std::wstring& sName, std::size_t nLimit, std::string& sData) const;
  // Removes the file sName inside (a link itself, never its target).
  bool RemoveFile(const std::wstring& sName) const;
  bool RemoveFile(const std::string& sName) const;
  // True when sName inside is a plain file (never through a link) that
  // only root or this user can have written: theirs, and writable by
  // nobody else.
  bool HasTrustedFile(const std::wstring& sName) const;
  // Copies the plain file sName inside (opened without following a link or
  // waiting on a pipe; anything else fails with kErrorBadFileType) into a
  // new file sTargetName of target, created with exactly nMode and never
  // over an existing entry (kErrorAlreadyExists, and nothing written). A
  // copy that fails leaves no target behind. With pBounds, a file past the
  // bytes left fails with kErrorFileTooLarge and one still copying at the
  // deadline with kErrorTimeout.
  bool CopyFileTo(const std::wstring& sName, const HeldFolder& target, const std::wstring& sTargetName,
                  unsigned nMode) const;
  bool CopyFileTo(const std::string& sName, const HeldFolder& target, const std::string& sTargetName, unsigned nMode,
                  CopyBounds* pBounds = nullptr) const;

  // --- the folder itself ---
  // Its trust; with bOwnedByUs a folder of root's counts as foreign unless
  // we are root. *pOwner gets its owner.
  FolderTrust Trust(bool bOwnedByUs, std::uint32_t* pOwner) const;
  // True when the folder is one of the folders named (by device and inode,
  // links in the names followed) or lies below one.
  bool IsAtOrBelowAny(const std::vector<std::wstring>& vFolders) const;
  // True when the folder is the root folder.
  bool IsRootFolder() const;
  // True when this process may create entries in the folder, as the system
  // judges it (mode, owner, capabilities, a read-only mount); false sets the
  // last error to why not.
  bool CanCreateIn() const;
  // The path the kernel gives the open folder, empty when it has none.
  std::wstring KernelPath() const;
  // A path that names the open folder for this process and its children
  // while it is held (the process's descriptor entry), whatever is renamed
  // or swapped on the way to it meanwhile.
  std::wstring HeldPath() const;

  // The open folder's descriptor, for calls relative to it (the platform
  // layer's starts and loads among them).
  int Descriptor() const { return m_fd.Get(); }
  // The narrow name relative to the folder: names inside are given with or
  // without a leading separator ("/file" and "file" are the same file).
  static std::string RelativeName(const std::wstring& sName);
  // Opens sName below the folder nFolder: never through a link, never
  // outside it (where the system can enforce that). Empty on failure, the
  // last error set (and errno left as the system gave it).
  static UniqueFd OpenBeneath(int nFolder, const std::string& sName, int nFlags);

 private:
  // Holds nFd from now on, in place of what was held.
  void Take(UniqueFd fd);

  UniqueFd m_fd;
  std::wstring m_sPath;
};

// The steady clock in milliseconds, for CopyBounds' deadline.
std::uint64_t SteadyMilliseconds();

}  // namespace platform
