/*
 * Creates and opens folders along a path without following symbolic links, walking one component
 * at a time with a platform::HeldFolder cursor that holds the folder reached so far. WalkNoLinks
 * is the shared walk: it creates missing components, refuses or replaces links, and when creating
 * or entering fails it removes the tree it made from the first new folder down.
 * EnsureDirectoryNoLinks only makes the path exist, while OpenDirectoryNoLinks and
 * CreateProtectedDirectory leave the cursor inside the last folder. CreateProtectedDirectoryAt
 * then replaces one child with a folder carrying the work-folder access rules. Results are kFs
 * codes.
 */
#include "common/FileSystemSafety.h"

#include <memory>
#include <string>

#include "common/FileSystemSafetyCodes.h"
#include "common/FileWrappers.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/errors/LastError.h"
#include "platform/windows/TrustVerifier.h"

namespace {

// The work folder's access rules: full control for the system, the
// administrators and the owner, nobody else; nothing inherited.
constexpr const wchar_t* kWorkFolderSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";
// Paths here split on '/' only.
constexpr wchar_t kSeparator = L'/';

// Separator runs are skipped, and nPos is left just past the component returned.
bool NextComponent(const std::wstring& sPath, std::size_t& nPos, std::wstring& sComponent) {
  nPos = sPath.find_first_not_of(kSeparator, nPos);
  if (nPos == std::wstring::npos) return false;
  std::size_t nEnd = sPath.find(kSeparator, nPos);
  if (nEnd == std::wstring::npos) nEnd = sPath.size();
  sComponent = sPath.substr(nPos, nEnd - nPos);
  nPos = nEnd;
  return true;
}

// True only when a non-separator is left, so a trailing "/" does not count as another component.
bool HasMoreComponents(const std::wstring& sPath, std::size_t nPos) {
  return sPath.find_first_not_of(kSeparator, nPos) != std::wstring::npos;
}

// The first folder a walk created: its name, in the folder held where it was
// made, so that a rollback removes that very tree, whatever is renamed on
// the way meanwhile.
struct FirstCreated {
  // A second hold on the folder in which the first new folder was made.
  platform::HeldFolder parent;
  std::wstring sName;
};

// Removes what the walk created, from its first created folder down.
int RollBack(const FirstCreated& first) {
  // An empty name means nothing was recorded, so nothing is removed; the fixed return lets callers
  // return the result directly.
  if (!first.sName.empty()) first.parent.RemoveChildTree(first.sName);
  return kFsCannotCreateFolder;
}

// Walks the path with the cursor, creating missing folders and refusing or
// replacing symbolic links. With bEnterLast the cursor ends inside the last
// folder, so the caller can work in it without naming the path again.
int WalkNoLinks(const std::wstring& sPath, const platform::SecurityAttributes* pAttributes, bool bReplaceLinks,
                platform::HeldFolder& cursor, bool bEnterLast) {
  bool bAbsolute = !sPath.empty() && sPath[0] == kSeparator;
  if (!cursor.Start(bAbsolute)) return kFsCannotCreateFolder;
  FirstCreated first;
  std::wstring sComponent;
  std::size_t nPos = 0;
  while (NextComponent(sPath, nPos, sComponent)) {
    std::uint32_t dwTag = 0;
    // dwTag receives the reparse tag, which tells a symbolic link from other reparse points.
    std::uint32_t dwAttributes = cursor.ChildAttributes(sComponent, &dwTag);
    if (dwAttributes == platform::kInvalidFileAttributes) {
      // A bad-network-path failure skips creation, and the component is then entered as it stands.
      if (platform::GetLastError() != platform::kErrorBadNetPath) {
        if (!cursor.CreateChildFolder(sComponent, pAttributes)) return RollBack(first);
        // Only the first created folder is recorded; if holding its parent fails, the name stays
        // empty and the next creation is tried as the first.
        if (first.sName.empty() && first.parent.StartAtDescriptor(cursor.Descriptor())) first.sName = sComponent;
      }
    } else if ((dwAttributes & platform::kFileAttributeReparsePoint) && dwTag == platform::kReparseTagSymlink) {
      // A replaced link is not recorded for rollback; only folders created from missing components
      // are.
      if (!bReplaceLinks) return kFsLinkNotAllowed;
      if (!cursor.RemoveChildFolder(sComponent)) return kFsCannotRemoveEntry;
      if (!cursor.CreateChildFolder(sComponent, pAttributes)) return RollBack(first);
    }
    // Middle components are always entered, and the last one only with bEnterLast, so otherwise
    // the cursor ends in the last folder's parent.
    if ((bEnterLast || HasMoreComponents(sPath, nPos)) && !cursor.Enter(sComponent)) {
      // A link that appeared since the check is refused like any other.
      if (platform::GetLastError() == platform::kErrorCantResolveFilename) return kFsLinkNotAllowed;
      return RollBack(first);
    }
  }
  return kFsSuccess;
}

int CreateEmptyFile(const std::wstring& sPath) {
  // The handle is closed at once, since only the file needs to exist.
  platform::FileHandle hFile = platform::CreateNewFile(sPath.c_str());
  if (!hFile) return kFsCannotCreateFile;
  platform::CloseHandle(hFile);
  return kFsSuccess;
}

struct DescriptorRelease {
  void operator()(platform::SecurityDescriptor* pDescriptor) const { platform::FreeSecurityDescriptor(pDescriptor); }
};

}  // namespace

// Judges the entry found for the exact path: a symlink or mount-point tag is reported as such, any
// other entry is plain, and kFsNotFound is returned when nothing is found.
int ClassifyReparsePoint(CString sPath) {
  platform::FindData entry;
  platform::FindHandle hFind = FindFirstEntry(sPath.Str(), &entry);
  if (!hFind) return kFsNotFound;
  int nResult = kFsPlainEntry;
  if (entry.dwFileAttributes & platform::kFileAttributeReparsePoint) {
    if (entry.dwReserved0 == platform::kReparseTagSymlink)
      nResult = kFsSymbolicLink;
    else if (entry.dwReserved0 == platform::kReparseTagMountPoint)
      nResult = kFsMountPoint;
  }
  platform::FindClose(hFind);
  return nResult;
}

int EnsureDirectoryNoLinks(CString sPath, const platform::SecurityAttributes* pAttributes, bool bReplaceLinks) {
  // An empty path asks for nothing and succeeds, whereas OpenDirectoryNoLinks calls it a bad
  // argument.
  if (sPath.IsEmpty()) return kFsSuccess;
  platform::HeldFolder cursor;
  return WalkNoLinks(sPath.Str(), pAttributes, bReplaceLinks, cursor, false);
}

int OpenDirectoryNoLinks(CString sPath, platform::HeldFolder& cursor) {
  if (sPath.IsEmpty()) return kFsBadArgument;
  return WalkNoLinks(sPath.Str(), nullptr, false, cursor, true);
}

// Only the descriptor pointer is set; the caller owns it and must free it.
bool InitSecurityAttributesFromSddl(platform::SecurityAttributes* pAttributes) {
  if (!pAttributes) return false;
  return platform::ConvertStringSecurityDescriptorToSecurityDescriptor(kWorkFolderSddl, platform::kSddlRevision1,
                                                                       &pAttributes->pSecurityDescriptor, nullptr);
}

int CreateProtectedDirectory(CString sParent, CString sName, bool bReplaceLinks) {
  if (sParent.IsEmpty() || sName.IsEmpty()) return kFsBadArgument;
  platform::HeldFolder cursor;
  // The parent is walked and entered, so the new folder is made relative to the held parent rather
  // than by naming the path again.
  int nResult = WalkNoLinks(sParent.Str(), nullptr, bReplaceLinks, cursor, true);
  if (nResult != kFsSuccess) return nResult;
  return CreateProtectedDirectoryAt(cursor, sName);
}

int CreateProtectedDirectoryAt(const platform::HeldFolder& parent, CString sName) {
  const std::wstring& sFolderName = sName.Str();
  // The name is one component: it may not lead out of the parent.
  if (sFolderName.empty() || sFolderName.find(kSeparator) != std::wstring::npos || sFolderName == L"." ||
      sFolderName == L"..") {
    return kFsBadArgument;
  }
  platform::SecurityAttributes attributes;
  attributes.bInheritHandle = true;
  if (!InitSecurityAttributesFromSddl(&attributes)) return kFsDescriptorFailed;
  // From here the descriptor is freed on every return path.
  std::unique_ptr<platform::SecurityDescriptor, DescriptorRelease> descriptor(attributes.pSecurityDescriptor);
  // Marks the DACL as protected, so the new folder takes no rules from its parent.
  if (!platform::SetSecurityDescriptorControl(descriptor.get(), platform::kSeDaclProtected,
                                              platform::kSeDaclProtected)) {
    return kFsProtectFailed;
  }
  // Any existing entry of that name is removed first, so the folder is made fresh with these
  // rules; if removal fails, nothing is created.
  if (parent.ChildAttributes(sFolderName, nullptr) != platform::kInvalidFileAttributes &&
      !parent.RemoveChildFolder(sFolderName)) {
    return kFsCannotRemoveEntry;
  }
  return parent.CreateChildFolder(sFolderName, &attributes) ? kFsSuccess : kFsCannotCreateFolder;
}

int CreateFileChecked(CString sPath, bool bReplaceLink) {
  const std::wstring& sFile = sPath.Str();
  if (sFile.empty()) return kFsBadArgument;
  std::uint32_t dwAttributes = GetPathAttributes(sFile);
  bool bValid = dwAttributes != platform::kInvalidFileAttributes;
  // An existing real folder is refused, while a folder reparse point falls through to the link
  // handling below.
  if (bValid && (dwAttributes & platform::kFileAttributeDirectory) &&
      !(dwAttributes & platform::kFileAttributeReparsePoint)) {
    return kFsBadArgument;
  }
  std::size_t nSlash = sFile.rfind(kSeparator);
  // The path needs a separator: "file" alone is refused, and "/file" gets the folder "/".
  if (nSlash == std::wstring::npos) return kFsBadArgument;
  std::wstring sFolder = nSlash == 0 ? std::wstring(1, kSeparator) : sFile.substr(0, nSlash);
  std::uint32_t dwFolderAttributes = GetPathAttributes(sFolder);
  if (dwFolderAttributes == platform::kInvalidFileAttributes) return kFsBadArgument;
  // Only a parent that is a mount point is refused here; a parent that is a symbolic link passes.
  if ((dwFolderAttributes & platform::kFileAttributeReparsePoint) &&
      ClassifyReparsePoint(CString(sFolder)) == kFsMountPoint) {
    return kFsFolderIsMountPoint;
  }
  if (!bValid) return CreateEmptyFile(sFile);
  if (dwAttributes & platform::kFileAttributeReparsePoint) {
    // Only a symbolic link, and only with bReplaceLink, is deleted and recreated as an empty plain
    // file; an existing plain file is left and counts as success.
    if (ClassifyReparsePoint(sPath) != kFsSymbolicLink || !bReplaceLink) return kFsLinkNotAllowed;
    if (!DeleteOneFile(sFile)) return kFsCannotDeleteLink;
    return CreateEmptyFile(sFile);
  }
  return kFsSuccess;
}

bool VerifyFileSignature(CString sPath) {
  platform::TrustFileInfo fileInfo;
  fileInfo.pcwszFilePath = sPath.GetString();
  platform::TrustData trustData;
  trustData.dwUIChoice = platform::kTrustUiNone;
  trustData.fdwRevocationChecks = platform::kTrustRevokeNone;
  trustData.dwUnionChoice = platform::kTrustChoiceFile;
  trustData.pFile = &fileInfo;
  trustData.dwStateAction = platform::kTrustStateVerify;
  // Zero means trusted; no UI is shown and revocation is not checked.
  bool bTrusted = platform::WinVerifyTrust(&trustData) == 0;
  // The close call releases the state that the verify call left, whatever its result was.
  trustData.dwStateAction = platform::kTrustStateClose;
  platform::WinVerifyTrust(&trustData);
  return bTrusted;
}
