// Files, folders, attributes and folder searches, in the shape of the
// Windows calls the program is written against.
//
// Paths are native Linux paths in wide text (UTF-8 on disk). Attributes are
// read without following a final symbolic link, as on Windows: a link is a
// reparse point (tag kReparseTagSymlink) carrying the directory bit when it
// points at a folder; a mount point is a folder with the reparse-point bit
// (tag kReparseTagMountPoint). "Read-only" is the owner's missing write bit.
// Every failing call sets the last error (platform/windows/LastError.h). Nothing here
// follows a final symbolic link when it removes, creates or lists.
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

// Removes a folder with everything under it through the link-safe walk: the
// folders on the way are entered one at a time (a link among them fails the
// call) and the tree goes by HeldFolder::RemoveChildTree, at any depth and
// never across a mount (the mount points kept are named in *pMounts, as
// paths below sPath's parent).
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
// denial, which fails with kErrorAccessDenied too.
bool OpenFolderPath(const std::wstring& sPath, unsigned nMode, const std::vector<std::wstring>& vProtected,
                    HeldFolder& cursor, bool* pbProtected = nullptr);

// True when the runtime's status query of the path succeeds (following links).
bool PathStatusExists(const std::string& sPath);

}  // namespace platform
