// Files, folders, attributes and folder searches, in the shape of the
// Windows calls the program is written against.
//
// Paths are native Linux paths in wide text (UTF-8 on disk). Attributes are
// read without following a final symbolic link, as on Windows: a link is a
// reparse point (tag kReparseTagSymlink) carrying the directory bit when it
// points at a folder; a mount point is a folder with the reparse-point bit
// (tag kReparseTagMountPoint). "Read-only" is the owner's missing write bit.
// Every failing call sets the last error (platform/errors/LastError.h). Nothing here
// follows a final symbolic link when it removes, creates or lists.
//
// The same calls take narrow paths too, for code that keeps its texts in
// UTF-8 (the system management library): a narrow name is the bytes the file
// system holds, nothing converted. A wide call converts its path and calls
// the narrow one, so both follow one link rule. Entries relative to a folder
// held open are platform/system/HeldFolder.h's, the program's own new files
// and folders platform/system/PrivateFiles.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/HeldFolder.h"
#include "platform/system/Security.h"

namespace platform {

constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeArchive = 0x20;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

constexpr std::uint32_t kMaxPath = 260;

// One entry of a folder search.
struct FindData {
  std::uint32_t dwFileAttributes = 0;
  std::uint32_t dwReserved0 = 0;  // the reparse tag of a reparse point
  std::wstring cFileName;         // the entry's name, without folder
};

struct FindState;
using FindHandle = FindState*;  // null when a search cannot start

struct FileObject;
using FileHandle = FileObject*;  // null when a file cannot be opened

// The longest path the system takes, its terminating NUL included.
constexpr std::size_t kMaxPathBytes = 4096;

std::uint32_t GetFileAttributes(const wchar_t* pPath);
// Only the read-only bit is honoured; a symbolic link is refused.
bool SetFileAttributes(const wchar_t* pPath, std::uint32_t dwAttributes);
// Creates one folder (never through a final link). With a descriptor, the
// folder gets the descriptor's mode, exactly when its DACL is protected.
bool CreateDirectory(const wchar_t* pPath, const SecurityAttributes* pAttributes);
// Removes an empty folder, or a symbolic link (to a folder or not) itself.
bool RemoveDirectory(const wchar_t* pPath);
// Removes a file or a symbolic link itself; refuses a folder.
bool DeleteFile(const wchar_t* pPath);
// Copies a file's bytes and permission bits. The source is opened without
// following a link; the target is never written through a link. With
// bFailIfExists an existing target fails with kErrorFileExists.
bool CopyFile(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists);
// Copies a symbolic link as a link (same target text).
bool CopySymbolicLink(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists);

// --- narrow paths ---
// What is at sPath, through a final link or not; kNone when nothing can be
// examined there. *pnSize gets a file's size in bytes.
EntryKind KindOf(const std::string& sPath, bool bFollowLink, std::uint64_t* pnSize = nullptr);
// True when sPath (through links) opens for reading and is not a folder.
// The open never waits, so a named pipe cannot hold the caller.
bool OpensForReading(const std::string& sPath);
// The names in the folder at sPath (through a final link), less "." and
// "..", read whole.
bool ListFolder(const std::string& sPath, std::vector<std::string>& names);
// Creates one folder with exactly nMode, as CreateDirectory does.
bool CreateFolder(const std::string& sPath, unsigned nMode = 0755);
// The same, but a folder (not a link to one) already there is accepted.
bool CreateFolderOrUseExisting(const std::string& sPath);
// Removes an empty folder, or a symbolic link itself, as RemoveDirectory.
bool RemoveFolder(const std::string& sPath);
// Creates a new, empty file with mode 0644 exactly, whatever the umask.
// Fails when anything, a link included, has the name.
bool CreateEmptyFile(const std::string& sPath);
// Creates a new, empty owner-only file named sPathPrefix plus six random
// characters; sPath receives its path.
bool CreateUniqueFile(const std::string& sPathPrefix, std::string& sPath);
// Removes a file or a symbolic link itself, as DeleteFile; never a folder.
bool RemoveFile(const std::string& sPath);
// Sets the last-write time of sPath (through links) to now; the last-access
// time stays.
bool TouchLastWrite(const std::string& sPath);
// The process's current folder.
bool CurrentFolder(std::string& sPath);
// Renames sFrom to sTo, never replacing: fails when sTo is taken.
bool RenameNoReplace(const std::string& sFrom, const std::string& sTo);
// Copies a regular file's bytes and permission bits into sTarget. Neither
// end is taken through a final link, nor waited on as a pipe, and only a
// regular file is written. With bFailIfExists anything at sTarget fails
// with kErrorFileExists. The same file under another name fails and keeps
// its content; a copy that fails once writing has begun leaves no target
// behind.
bool CopyFile(const std::string& sSource, const std::string& sTarget, bool bFailIfExists);
// Makes sTarget a symbolic link with sSource's link text. Without
// bFailIfExists, a non-folder that has the name is replaced.
bool CopySymbolicLink(const std::string& sSource, const std::string& sTarget, bool bFailIfExists);
// The absolute form of the existing sPath with every link, "." and ".."
// resolved.
bool ResolveExistingPath(const std::string& sPath, std::string& sResolved);
// True when sName matches sPattern as a shell's wildcards match a file
// name: '*', '?', "[...]" and '\' escapes; a leading dot is an ordinary
// character.
bool MatchesPattern(const std::string& sPattern, const std::string& sName);

// The calls above for a name relative to the open folder nFolder
// (AT_FDCWD: the current folder); an empty name is refused.
std::uint32_t AttributesAt(int nFolder, const char* pName, std::uint32_t* pTag);
bool CreateFolderAt(int nFolder, const char* pName, const SecurityAttributes* pAttributes);
// Creates the folder with exactly nMode, whatever the umask.
bool CreateFolderModeAt(int nFolder, const char* pName, unsigned nMode);
bool RemoveFolderAt(int nFolder, const char* pName);

// A search: "folder/*" (or any pattern of '*' and '?' in the last component)
// lists the folder, "." and ".." included; a pattern without wildcards finds
// that one entry. The listed folder itself is opened without following a
// final link.
FindHandle FindFirstFile(const wchar_t* pPattern, FindData* pData);
bool FindNextFile(FindHandle hFind, FindData* pData);
bool FindClose(FindHandle hFind);

// The absolute, lexically normal form of a path. Returns the length without
// the NUL when it fits nBufferLength, else the size needed with the NUL; 0
// on failure. *ppFilePart points at the last component, or is null when the
// path ends with a separator.
std::uint32_t GetFullPathName(const wchar_t* pPath, std::uint32_t nBufferLength, wchar_t* pBuffer,
                              wchar_t** ppFilePart);
// The short form of an existing path: the path itself. Length rules as above.
std::uint32_t GetShortPathName(const wchar_t* pPath, wchar_t* pBuffer, std::uint32_t nBufferLength);

// Opens an existing plain file for reading (the share mode is not
// enforced); a link at the path, a FIFO, a device or a folder is refused.
FileHandle OpenFileForRead(const wchar_t* pPath);
// Creates a new, empty file for reading and writing; fails when anything,
// a link included, already has the name.
FileHandle CreateNewFile(const wchar_t* pPath);
bool ReadFile(FileHandle hFile, void* pBuffer, std::uint32_t nToRead, std::uint32_t* pRead);
// The open file's size now, in bytes.
bool GetFileSize(FileHandle hFile, std::uint64_t& nSize);
bool CloseHandle(FileHandle hFile);

// Stands the cursor in the folder at sPath (absolute, or from the current
// folder), entered one component at a time without following a link: a
// link on the way fails with kErrorCantResolveFilename. ".." goes to the
// folder the kernel finds above, never through a link either.
bool EnterPath(const std::string& sPath, HeldFolder& cursor);

// The path form of the one tree removal (HeldFolder::RemoveChildTree): the
// folders on the way to sPath are entered one at a time (a link among them
// fails the call) and its last folder goes with everything under it, at
// any depth and never across a mount (the mount points kept are named in
// *pMounts, as paths below sPath's parent).
bool RemoveTree(const std::string& sPath, std::vector<std::string>* pMounts = nullptr);
bool RemoveTree(const std::wstring& sPath, std::vector<std::wstring>* pMounts = nullptr);

// Which folder a trusted walk refused, and why.
struct FolderRefusal {
  std::wstring sFolder;                       // the folder's path, empty when none was refused
  FolderTrust nTrust = FolderTrust::Trusted;  // why
  std::uint32_t nOwner = 0;                   // its owner's user id
};

// Walks the absolute folder sBase, then the relative sSub below it, from the
// root folder, never following a link and creating what is missing with
// exactly nMode. A package runs as root, so every folder passed must be
// trusted (FolderTrust): a root-owned sticky folder such as /tmp only on the
// way to sBase, never sBase itself, and the folders of sSub owned by the
// running user. The cursor ends in the last folder. A refusal fills
// refusal and sets kErrorAccessDenied; a link on the way fails with
// kErrorCantResolveFilename. Without bCreate nothing is made: a missing
// folder fails with kErrorFileNotFound.
bool OpenTrustedFolder(const std::wstring& sBase, const std::wstring& sSub, unsigned nMode, HeldFolder& cursor,
                       FolderRefusal& refusal, bool bCreate = true);

// Walks sPath (absolute, or from the current folder) with the cursor,
// creating what is missing with exactly nMode but never inside one of the
// folders vProtected names or below one (kErrorAccessDenied). A symbolic
// link on the way is followed only when root owns it and the folder it
// stands in is root's and writable by nobody else (a distribution's
// /home -> usr/home); any other link fails with kErrorCantResolveFilename,
// as do more than 40 links. The cursor ends in the last folder, which is
// what the caller works in, whatever is renamed on the way afterwards.
// *pbProtected tells a refusal by vProtected apart from the system's own
// denial, which fails with kErrorAccessDenied too. *pbMade tells whether
// the folder reached was made by this walk.
bool OpenFolderPath(const std::wstring& sPath, unsigned nMode, const std::vector<std::wstring>& vProtected,
                    HeldFolder& cursor, bool* pbProtected = nullptr, bool* pbMade = nullptr);

}  // namespace platform
