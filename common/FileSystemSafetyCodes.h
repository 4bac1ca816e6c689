// Result codes of the file-system safety helpers (common/FileSystemSafety.h).
#pragma once

constexpr int kFsSuccess = 0;              // success
constexpr int kFsCannotCreateFolder = 11;  // a folder cannot be created (after the roll-back)
constexpr int kFsCannotRemoveEntry = 12;   // a link folder, or an existing folder of the new name, cannot be removed
constexpr int kFsCannotCreateFile = 13;    // the file cannot be created
constexpr int kFsCannotDeleteLink = 14;    // a symbolic-link file cannot be deleted
constexpr int kFsBadArgument = 15;         // empty path or name, a folder where a file is named, a missing folder
constexpr int kFsDescriptorFailed = 16;    // the security descriptor cannot be built from the SDDL text
constexpr int kFsProtectFailed = 17;       // the descriptor's DACL cannot be marked as protected
constexpr int kFsLinkNotAllowed = 18;      // a link stands where none is allowed
constexpr int kFsFolderIsMountPoint = 19;  // the file's folder is a mount point
constexpr int kFsSymbolicLink = 20;        // the entry is a symbolic link
constexpr int kFsPlainEntry = 21;          // the entry exists and is no link and no mount point
constexpr int kFsNotFound = 22;            // no entry of that name
constexpr int kFsMountPoint = 23;          // the entry is a mount point
