// Files and folders by narrow path, for code that keeps its texts in UTF-8
// (the system management library). A name is the bytes the file system
// holds; nothing is converted, logged or kept as the last error: a failure
// is a false (or kNone) answer and the caller decides what it means.
//
// Each call that could meet a symbolic link says whether it follows one. A
// walk through a tree holds its folder open (OpenFolder) and examines,
// opens and removes entries relative to it, never through a link, and a
// listing is read whole before anyone acts on it, so removing entries never
// makes a walk skip one. Windows attributes and error numbers are
// platform/system/FileSystem.h's business, the program's own new files and
// folders platform/system/PrivateFiles.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {
namespace narrow {

// The longest path the system takes, its terminating NUL included.
constexpr std::size_t kMaxPathBytes = 4096;

enum class EntryKind {
  kNone,    // nothing there, or it cannot be examined
  kFile,    // a regular file
  kFolder,  // a folder
  kLink,    // a symbolic link (seen only when links are not followed)
  kOther,   // a pipe, socket or device
};

struct EntryInfo {
  EntryKind nKind = EntryKind::kNone;
  std::uint64_t nSize = 0;  // bytes, 64 bits whatever the build
};

// What is at sPath, through a final link or not. False (kind kNone) when
// nothing can be examined there.
bool QueryEntry(const std::string& sPath, bool bFollowLink, EntryInfo& info);
EntryKind KindOf(const std::string& sPath, bool bFollowLink);

// True when sPath (through links) opens for reading and is not a folder.
// The open never waits, so a named pipe cannot hold the caller.
bool OpensForReading(const std::string& sPath);

// The names in the folder at sPath (through a final link), less "." and
// "..", read whole. False when the folder cannot be opened or the listing
// ends in an error.
bool ListFolder(const std::string& sPath, std::vector<std::string>& names);

// Creates one folder (its parent must exist) with every permission the
// umask leaves. Fails when anything, a link included, has the name.
bool CreateFolder(const std::string& sPath);
// The same, but a folder (not a link to one) already there is accepted.
bool CreateFolderOrUseExisting(const std::string& sPath);
// Removes an empty folder.
bool RemoveEmptyFolder(const std::string& sPath);

// Creates a new, empty file with mode 0644 exactly, whatever the umask.
// Fails when anything, a link included, has the name.
bool CreateNewFile(const std::string& sPath);
// Creates a new, empty owner-only file named sPathPrefix plus six random
// characters; sPath receives its path.
bool CreateUniqueFile(const std::string& sPathPrefix, std::string& sPath);
// Removes a file, or a symbolic link itself; never a folder.
bool RemoveFile(const std::string& sPath);
// Sets the last-write time of sPath (through links) to now; the last-access
// time stays.
bool TouchLastWrite(const std::string& sPath);

// The process's current folder; false when it cannot be had.
bool CurrentFolder(std::string& sPath);

// Renames sFrom to sTo, never replacing: fails when sTo is taken.
bool RenameNoReplace(const std::string& sFrom, const std::string& sTo);
// Copies a regular file's bytes into sTarget, created with the source's
// permission bits when it is new, else emptied first. Neither end is taken
// through a final link, nor waited on as a pipe, and only a regular file is
// written, as the runner's CopyFile does. With bFailIfExists anything at
// sTarget makes it fail. The same file under another name fails and keeps
// its content; a copy that fails once writing has begun leaves no target
// behind.
bool CopyFileBytes(const std::string& sSource, const std::string& sTarget, bool bFailIfExists);
// Makes sTarget a symbolic link with sSource's link text. Whatever
// non-folder had the name is removed first.
bool CopyLink(const std::string& sSource, const std::string& sTarget);

// The absolute form of the existing sPath with every link, "." and ".."
// resolved. False when it does not exist.
bool ResolveExistingPath(const std::string& sPath, std::string& sResolved);

// True when sName matches sPattern as a shell's wildcards match a file
// name: '*', '?', "[...]" and '\' escapes; a leading dot is an ordinary
// character.
bool MatchesPattern(const std::string& sPattern, const std::string& sName);

// What CopyChildFile did with one entry.
enum class ChildCopy {
  kCopied,      // a regular file, copied whole
  kNotAFile,    // anything else when opened (a link, a folder, a pipe...): nothing written
  kTooLarge,    // the file would pass the byte budget: no target left
  kTimedOut,    // the deadline passed while copying: no target left
  kFailed,      // it could not be read or written: no target left
};

class OpenFolder;

// Copies the regular file sName of source into a new owner-only file of the
// same name in target. The source is opened without following a link and
// without waiting (a pipe cannot hold the copy) and must be a regular file
// once open. At most nBudget bytes are read; runs of zeros become holes.
// nDeadlineMs is a steady-clock time in milliseconds (SteadyMilliseconds);
// nCopied receives the file's size.
ChildCopy CopyChildFile(const OpenFolder& source, const std::string& sName, const OpenFolder& target,
                        std::uint64_t nBudget, std::uint64_t nDeadlineMs, std::uint64_t& nCopied);
// The same into a new file of another name.
ChildCopy CopyChildFileAs(const OpenFolder& source, const std::string& sName, const OpenFolder& target,
                          const std::string& sTargetName, std::uint64_t nBudget, std::uint64_t nDeadlineMs,
                          std::uint64_t& nCopied);

// Whether a program may load or start what is at sPath: it (links
// resolved) and every folder above it must be owned by the administrator or
// the running user and be writable by no one else (its own folder, even
// sticky, would let another user put a file there); only an administrator's
// sticky folder further up (/tmp) may be passed through. False with sWhy
// naming the entry and the reason.
bool IsTrustedPath(const std::string& sPath, std::string& sWhy);
// The steady clock in milliseconds, for CopyChildFile's deadline.
std::uint64_t SteadyMilliseconds();

// A folder held open for a walk through its tree. A handle of the system
// is kept inside and closed with the object.
class OpenFolder {
 public:
  OpenFolder() = default;
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Opens the folder at sPath; a final link is never followed.
  bool Open(const std::string& sPath);
  // Opens parent's child folder sName; a link is never followed.
  bool OpenChild(const OpenFolder& parent, const std::string& sName);
  // Opens the folder at the absolute sPath one component at a time from
  // the root, never through a link; with bCreate, missing folders are made
  // owner-only on the way.
  bool OpenWalking(const std::string& sPath, bool bCreate);
  void Close();

  // The names in the folder, less "." and "..", read whole from the start.
  bool List(std::vector<std::string>& names) const;
  // The child's kind, without following it.
  EntryKind ChildKind(const std::string& sName) const;
  // Removes a child file or link; never a folder.
  bool RemoveChild(const std::string& sName) const;
  // Removes an empty child folder.
  bool RemoveChildFolder(const std::string& sName) const;
  // Creates an owner-only child folder; fails when anything has the name.
  bool CreateChildFolder(const std::string& sName) const;
  // Gives the owner read, write and search on the folder when any of them
  // is missing, so that its entries can be removed (as clearing a folder's
  // attributes does on Windows).
  void GrantOwnerFullAccess() const;

 private:
  friend ChildCopy CopyChildFileAs(const OpenFolder&, const std::string&, const OpenFolder&, const std::string&,
                                   std::uint64_t, std::uint64_t, std::uint64_t&);
  int m_nFolder = -1;  // the system's handle of the open folder
};

}  // namespace narrow
}  // namespace platform
