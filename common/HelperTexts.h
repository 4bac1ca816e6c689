// The fixed texts of the file, folder, error-text, version and log-dump
// helpers, named by role, so their wording is seen at a glance and used once.
#pragma once

#include "platform/system/Modules.h"

namespace helpertext {

// Folder listings and paths.
constexpr const wchar_t* kPathSeparator = L"/";
constexpr const wchar_t* kMatchAll = L"/*";  // appended to a folder to list it
constexpr const wchar_t* kCurrentFolder = L".";
constexpr const wchar_t* kParentFolder = L"..";

// Shared by the tree operations.
constexpr const wchar_t* kClosePath = L"'";
constexpr const wchar_t* kJoinSystemText = L": ";
constexpr const wchar_t* kSearchCloseFailed = L"Cannot close the directory search handle";

// CreateDirectoryTree.
constexpr const wchar_t* kScopeCreateTree = L"CreateDirectoryTree";
constexpr const wchar_t* kCreateTreeEntry = L"Creating directory tree '";
constexpr const wchar_t* kCreateComponentFailed = L"Cannot create directory '";

// CopyDirectoryTree.
constexpr const wchar_t* kScopeCopyTree = L"CopyDirectoryTree";
constexpr const wchar_t* kCopyTreeEntry = L"Copying directory tree '";
constexpr const wchar_t* kCopyTreeTo = L"' to '";
constexpr const wchar_t* kCopyTargetNotCreated = L"Cannot create the target directory tree";
constexpr const wchar_t* kCopySourceNotListed = L"Cannot list the source directory";
constexpr const wchar_t* kCopySubFolderFailed = L"Cannot copy a sub-directory";
constexpr const wchar_t* kCopyFileFailed = L"Cannot copy a file";

// DeleteDirectoryTree.
constexpr const wchar_t* kScopeDeleteTree = L"DeleteDirectoryTree";
constexpr const wchar_t* kDeleteTreeEntry = L"Deleting directory tree '";
constexpr const wchar_t* kDeleteNotListed = L"Cannot list the directory";
constexpr const wchar_t* kClearReadOnlyFailed = L"Cannot clear the read-only attribute";
constexpr const wchar_t* kDeleteSubFolderFailed = L"Cannot delete a sub-directory";
constexpr const wchar_t* kDeleteFileFailed = L"Cannot delete a file";
constexpr const wchar_t* kFolderAttributesUnreadable = L"Cannot read the directory's attributes";
constexpr const wchar_t* kRemoveFolderFailed = L"Cannot remove the directory";

// OpenDataFolder: a folder on the way to the program's data that another
// user could change.
constexpr const wchar_t* kScopeDataFolder = L"OpenDataFolder";
// Standard error's lines begin with the program's name, as every line it writes there does.
constexpr const char* kConsolePrefix = "updpkg: ";
constexpr const wchar_t* kRefusedForeignFormat = L"Refusing folder %s: it belongs to another user (uid %u)";
constexpr const wchar_t* kRefusedWritableFormat = L"Refusing folder %s: its group or other users can write to it";
constexpr const wchar_t* kRefusedSharedFormat =
    L"Refusing folder %s: a shared sticky folder cannot hold the program's data";

// IsProgramDataFolder: the program's own folders below the data folder are
// named so, or begin so followed by a hyphen (logs in updpkg/, updpkg-work,
// updpkg-tools).
constexpr const wchar_t* kProgramDataName = L"updpkg";
// Why an extraction target (the dialog's chosen folder or /e=) is refused.
constexpr const wchar_t* kProgramDataRefusedFormat =
    L"%s holds this program's own data and cannot take the update's files.";

// GetWmiErrorMessage and GetModuleMessage.
constexpr const char* kWmiErrorPrefix = "WMI error 0x";
constexpr const char* kWmiDescriptionIntro = " Description: ";
constexpr const char* kWmiNoDescription = " No description is available for this code.";
constexpr const char* kWmiMessageModule = platform::kWmiMessageModuleName;

// GetFileVersionString: the four numbers of the file version.
constexpr const wchar_t* kFileVersionFormat = L"%u.%u.%u.%u";

// DumpFilesToLog.
constexpr const wchar_t* kScopeDumpFiles = L"DumpFilesToLog";
constexpr const wchar_t* kScopeDumpFile = L"DumpFileToLog";
constexpr const wchar_t* kDumpNoFiles = L"No log files were found to copy.";
constexpr const wchar_t* kDumpUnicodeHeader = L"===== Log file (Unicode) =====";
constexpr const wchar_t* kDumpAnsiHeader = L"===== Log file (ANSI) =====";
constexpr const wchar_t* kDumpFileName = L"Log file name: ";
// The line after a log file cut at the copy limit: the count of bytes left out goes between.
constexpr const wchar_t* kDumpLeftOutBefore = L"Log file cut here: ";
constexpr const wchar_t* kDumpLeftOutAfter = L" more bytes were left out.";

}  // namespace helpertext
