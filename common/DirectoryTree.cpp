/*
 * Creates, copies and deletes folder trees and collects file paths, listing folders with the
 * platform's find-first and find-next calls. Copy and delete skip the "." and ".." entries and
 * hand each entry by kind to a helper, which recurses into sub-folders through CopyDirectoryTree
 * or DeleteDirectoryTree; the first entry that fails ends the listing. Each public call opens its
 * own TraceScope, and failures are logged with the system's text for the last error, read before
 * tracing runs. CollectFilesRecursive instead works in fixed-size buffers and logs nothing.
 */
#include "common/DirectoryTree.h"

#include <cwchar>

#include "common/ErrorText.h"
#include "common/FileWrappers.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "common/Trace.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/system/FileSystem.h"
#include "platform/errors/LastError.h"

using namespace helpertext;

namespace {

// The fixed text, and the system's text for the error when it has one.
std::wstring WithSystemText(const std::wstring& sText, std::uint32_t nError) {
  // Without a system text, the fixed text is logged alone.
  std::wstring sSystemText;
  if (!GetSystemErrorText(nError, sSystemText)) return sText;
  return sText + kJoinSystemText + sSystemText;
}

// Always returns false, so callers can return its result directly as their failure.
bool LogFailure(TraceScope& trace, int nLevel, const wchar_t* pText) {
  // The error is read before Log runs, since tracing may overwrite it.
  std::uint32_t nError = platform::GetLastError();
  trace.Log(nLevel, WithSystemText(pText, nError));
  return false;
}

bool IsDotEntry(const std::wstring& sName) { return sName == kCurrentFolder || sName == kParentFolder; }

// A symbolic link needs both the reparse attribute and the symlink tag in dwReserved0; any other
// reparse point, such as a mount point, counts as a plain entry and a folder one is walked into.
bool IsSymbolicLink(const platform::FindData& entry) {
  return (entry.dwFileAttributes & platform::kFileAttributeReparsePoint) &&
         entry.dwReserved0 == platform::kReparseTagSymlink;
}

bool IsFolder(const platform::FindData& entry) {
  return (entry.dwFileAttributes & platform::kFileAttributeDirectory) != 0;
}

// A failed close is only logged at notice level; the operation's result does not change.
void CloseSearch(TraceScope& trace, platform::FindHandle hFind) {
  if (!platform::FindClose(hFind)) trace.Log(kLevelNotice, std::wstring(kSearchCloseFailed));
}

// The next component of a path cut at separators; false when none is left.
bool NextComponent(const std::wstring& sPath, std::size_t& nPos, std::wstring& sComponent) {
  // Runs of separators are skipped, so "a//b/" yields "a" then "b" and nothing more.
  nPos = sPath.find_first_not_of(kPathSeparator[0], nPos);
  if (nPos == std::wstring::npos) return false;
  std::size_t nEnd = sPath.find(kPathSeparator[0], nPos);
  if (nEnd == std::wstring::npos) nEnd = sPath.size();
  sComponent = sPath.substr(nPos, nEnd - nPos);
  nPos = nEnd;
  return true;
}

// Copies one entry of a listed folder.
bool CopyEntry(TraceScope& trace, const platform::FindData& entry, const std::wstring& sSource,
               const std::wstring& sTarget, bool bFailIfExists) {
  // The link test comes before the folder test because a link to a folder also carries the folder
  // attribute; it is copied as a link and not recursed into.
  if (IsSymbolicLink(entry)) {
    if (!CopyOneLink(sSource, sTarget, bFailIfExists)) return LogFailure(trace, kLevelError, kCopyFileFailed);
  } else if (IsFolder(entry)) {
    if (!CopyDirectoryTree(sSource, sTarget, bFailIfExists)) {
      return LogFailure(trace, kLevelError, kCopySubFolderFailed);
    }
  } else if (!CopyOneFile(sSource, sTarget, bFailIfExists)) {
    return LogFailure(trace, kLevelError, kCopyFileFailed);
  }
  return true;
}

// Deletes one entry of a listed folder. A symbolic link is removed itself.
bool DeleteEntry(TraceScope& trace, const platform::FindData& entry, const std::wstring& sPath, bool bDeleteFiles) {
  // Read-only is cleared on every folder, but on a file only when files are being deleted.
  bool bReadOnly = (entry.dwFileAttributes & platform::kFileAttributeReadOnly) != 0;
  if (bReadOnly && (IsFolder(entry) || bDeleteFiles) &&
      !SetPathAttributes(sPath, entry.dwFileAttributes & ~platform::kFileAttributeReadOnly)) {
    return LogFailure(trace, kLevelError, kClearReadOnlyFailed);
  }
  // A link to a folder is removed as a directory entry and never walked, so what it points at
  // stays.
  if (IsSymbolicLink(entry) && IsFolder(entry)) {
    if (!RemoveOneDirectory(sPath)) return LogFailure(trace, kLevelError, kDeleteSubFolderFailed);
  } else if (IsFolder(entry)) {
    // Sub-folders are always removed along with their contents; bRemoveRoot governs only the top
    // folder.
    if (!DeleteDirectoryTree(sPath, true, bDeleteFiles)) return LogFailure(trace, kLevelError, kDeleteSubFolderFailed);
  } else if (bDeleteFiles && !DeleteOneFile(sPath)) {
    return LogFailure(trace, kLevelError, kDeleteFileFailed);
  }
  return true;
}

bool RemoveRootFolder(TraceScope& trace, const std::wstring& sFolder) {
  std::uint32_t dwAttributes = GetPathAttributes(sFolder);
  if (dwAttributes == platform::kInvalidFileAttributes) {
    return LogFailure(trace, kLevelError, kFolderAttributesUnreadable);
  }
  if ((dwAttributes & platform::kFileAttributeReadOnly) &&
      !SetPathAttributes(sFolder, dwAttributes & ~platform::kFileAttributeReadOnly)) {
    return LogFailure(trace, kLevelError, kClearReadOnlyFailed);
  }
  if (!RemoveOneDirectory(sFolder)) return LogFailure(trace, kLevelError, kRemoveFolderFailed);
  return true;
}

}  // namespace

bool CreateDirectoryTree(const std::wstring& sPath) {
  TraceScope trace(kScopeCreateTree, GetTraceSinks());
  trace.Log(kLevelTrace, kCreateTreeEntry + sPath + kClosePath);
  // An absolute path keeps its root; the walk then starts there.
  std::wstring sAccumulated = (!sPath.empty() && sPath[0] == kPathSeparator[0]) ? kPathSeparator : L"";
  std::wstring sComponent;
  std::size_t nPos = 0;
  while (NextComponent(sPath, nPos, sComponent)) {
    sAccumulated += sComponent;
    // A component is created only when its lookup fails with an error other than a bad network
    // path; that error leaves the component as it is and the walk goes on.
    if (GetPathAttributes(sAccumulated) == platform::kInvalidFileAttributes &&
        platform::GetLastError() != platform::kErrorBadNetPath && !CreateOneDirectory(sAccumulated, nullptr)) {
      std::uint32_t nError = platform::GetLastError();
      // An already-exists error means the folder appeared after the lookup, and it is accepted.
      if (nError != platform::kErrorAlreadyExists) {
        trace.Log(kLevelError, WithSystemText(kCreateComponentFailed + sAccumulated + kClosePath, nError));
        return false;
      }
    }
    // A separator is appended after the last component too; the loop then ends without using it.
    sAccumulated += kPathSeparator;
  }
  return true;
}

bool CopyDirectoryTree(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists) {
  TraceScope trace(kScopeCopyTree, GetTraceSinks());
  trace.Log(kLevelTrace, kCopyTreeEntry + sSource + kCopyTreeTo + sTarget + kClosePath);
  // With bFailIfExists, any failure stops the copy at warning level; otherwise only an
  // already-exists error lets the copy go on.
  if (!CreateDirectoryTree(sTarget)) {
    std::uint32_t nError = platform::GetLastError();
    std::wstring sMessage = WithSystemText(kCopyTargetNotCreated, nError);
    if (bFailIfExists) {
      trace.Log(kLevelWarning, sMessage);
      return false;
    }
    if (nError != platform::kErrorAlreadyExists) {
      trace.Log(kLevelError, sMessage);
      return false;
    }
  }
  platform::FindData entry;
  platform::FindHandle hFind = FindFirstEntry(sSource + kMatchAll, &entry);
  if (!hFind) return LogFailure(trace, kLevelError, kCopySourceNotListed);
  bool bCopied = true;
  do {
    // In a do-while, continue jumps to the condition, so FindNextEntry still moves past the dot
    // entries.
    if (IsDotEntry(entry.cFileName)) continue;
    bCopied = CopyEntry(trace, entry, sSource + kPathSeparator + entry.cFileName,
                        sTarget + kPathSeparator + entry.cFileName, bFailIfExists);
  } while (bCopied && FindNextEntry(hFind, &entry));
  CloseSearch(trace, hFind);
  return bCopied;
}

bool DeleteDirectoryTree(const std::wstring& sFolder, bool bRemoveRoot, bool bDeleteFiles) {
  TraceScope trace(kScopeDeleteTree, GetTraceSinks());
  trace.Log(kLevelTrace, kDeleteTreeEntry + sFolder + kClosePath);
  platform::FindData entry;
  platform::FindHandle hFind = FindFirstEntry(sFolder + kMatchAll, &entry);
  if (!hFind) return LogFailure(trace, kLevelError, kDeleteNotListed);
  bool bDeleted = true;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    bDeleted = DeleteEntry(trace, entry, sFolder + kPathSeparator + entry.cFileName, bDeleteFiles);
  } while (bDeleted && FindNextEntry(hFind, &entry));
  CloseSearch(trace, hFind);
  // After a failed entry the root is kept, even when bRemoveRoot is set.
  if (!bDeleted) return false;
  return !bRemoveRoot || RemoveRootFolder(trace, sFolder);
}

void CollectFilesRecursive(const wchar_t* pFolder, std::vector<std::wstring>& files) {
  wchar_t szPattern[platform::kMaxPath];
  // The pattern must fit the kMaxPath buffer; if formatting fails or is cut short, the folder is
  // given up with nothing added.
  int nWritten = std::swprintf(szPattern, platform::kMaxPath, L"%ls%ls", pFolder, kMatchAll);
  if (nWritten < 0 || nWritten >= static_cast<int>(platform::kMaxPath)) return;
  platform::FindData entry;
  platform::FindHandle hFind = OsFindFirstFile(szPattern, &entry);
  if (!hFind) return;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    wchar_t szPath[platform::kMaxPath];
    nWritten =
        std::swprintf(szPath, platform::kMaxPath, L"%ls%ls%ls", pFolder, kPathSeparator, entry.cFileName.c_str());
    // break leaves the rest of this folder unlisted, while the calling level carries on with its
    // own entries.
    if (nWritten < 0 || nWritten >= static_cast<int>(platform::kMaxPath)) break;
    // There is no link test here: a link to a folder has the folder attribute and is walked into.
    if (IsFolder(entry))
      CollectFilesRecursive(szPath, files);
    else
      files.push_back(szPath);
  } while (OsFindNextFile(hFind, &entry));
  platform::FindClose(hFind);
}
