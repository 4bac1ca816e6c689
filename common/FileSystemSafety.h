// Creating folders and files without letting a planted link redirect them.
//
// The path is walked one component at a time with the folder reached so far
// held open, so a link cannot be slipped in between a check and the creation
// that relies on it. Symbolic links on the way are refused or replaced by
// plain folders. Mount points are reported by ClassifyReparsePoint but are
// accepted on the way: on this system only the administrator can make one,
// and it cannot be removed. The run's work folder is created owner-only
// (the SDDL text in FileSystemSafety.cpp). Nothing here logs: the callers
// log the result codes (common/FileSystemSafetyCodes.h).
#pragma once

#include "platform/windows/CString.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/Security.h"

// kFsSymbolicLink, kFsPlainEntry, kFsNotFound or kFsMountPoint.
int ClassifyReparsePoint(CString sPath);
// Makes every folder of the path exist with no symbolic link on the way.
// 0, 11, 12 or 18.
int EnsureDirectoryNoLinks(CString sPath, const platform::SecurityAttributes* pAttributes, bool bReplaceLinks);
// The same, refusing links, and leaves the cursor inside the last folder.
int OpenDirectoryNoLinks(CString sPath, platform::HeldFolder& cursor);
bool InitSecurityAttributesFromSddl(platform::SecurityAttributes* pAttributes);
// Creates sName inside sParent with the protected descriptor, replacing an
// empty folder of that name. 0, 11, 12, 15, 16, 17 or 18.
int CreateProtectedDirectory(CString sParent, CString sName, bool bReplaceLinks);
// The same inside a folder already held open. 0, 12, 15, 16, 17 or 11.
int CreateProtectedDirectoryAt(const platform::HeldFolder& parent, CString sName);
// Creates an empty file unless a plain entry is already there.
// 0, 13, 14, 15, 18 or 19.
int CreateFileChecked(CString sPath, bool bReplaceLink);
// True when the file's signature is trusted.
bool VerifyFileSignature(CString sPath);
