// The free file operations of FilePath.h: tree removal and copy, file copy,
// move and rename, unique names and the special folders.
#include <cstdlib>
#include <string>

#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"
#include "platform/system/Uuid.h"
#include "sysmgmt/FilePath.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace files = platform;

namespace {

// "/a" and "b" give "/a/b", "/" and "b" give "/b", and an empty folder with "b" gives "/b".
std::string JoinNarrow(const std::string& sFolder, const std::string& sName) {
  if (!sFolder.empty() && sFolder.back() == '/') return sFolder + sName;
  return sFolder + "/" + sName;
}

WideString FromNarrow(const std::string& s) { return WideString(s.c_str(), kEncodingUtf8); }

bool IsInsideOrSame(const std::string& sInner, const std::string& sOuter) {
  std::string sIn, sOut;
  // Only existing paths can be resolved; if either one is missing, the answer is false.
  if (!files::ResolveExistingPath(sInner, sIn) || !files::ResolveExistingPath(sOuter, sOut)) {
    return false;
  }
  if (sOut.back() != '/') sOut += '/';
  // The trailing slash on both sides keeps "/a/bc" from counting as inside "/a/b": "/a/bc/" does
  // not start with "/a/b/", while "/a/b/c/" and "/a/b/" itself do.
  return (sIn + "/").compare(0, sOut.size(), sOut) == 0;
}

bool CopyFolderEntries(const std::string& sSource, const std::string& sTarget, bool bRecursive) {
  std::vector<std::string> names;
  if (!files::ListFolder(sSource, names)) return false;
  // A failed entry does not stop the walk; the remaining entries are still copied and the answer
  // becomes false.
  bool bAll = true;
  for (const std::string& sName : names) {
    std::string sFrom = JoinNarrow(sSource, sName), sTo = JoinNarrow(sTarget, sName);
    // The flag asks KindOf not to follow links, so a link is reported as a link and never walked
    // into.
    files::EntryKind nKind = files::KindOf(sFrom, false);
    if (nKind == files::EntryKind::kNone) {
      bAll = false;
    } else if (nKind == files::EntryKind::kLink) {
      // A link inside a copied tree is copied as a link.
      bAll = files::CopySymbolicLink(sFrom, sTo, false) && bAll;
    } else if (nKind == files::EntryKind::kFolder) {
      // An existing target folder is reused, so its contents are merged with the copy.
      bool bMade = files::CreateFolderOrUseExisting(sTo);
      bAll = bMade && bAll;
      // The walk goes into a sub-folder only when it was made; without the recursive flag the
      // sub-folders are created empty.
      if (bMade && bRecursive) bAll = CopyFolderEntries(sFrom, sTo, true) && bAll;
    } else if (nKind == files::EntryKind::kFile) {
      // Files are copied with overwrite allowed, so an existing file in the target is replaced.
      bAll = CopyFileTo(FilePath(FromNarrow(sFrom)), FilePath(FromNarrow(sTo)), false) && bAll;
    } else {
      bAll = false;  // pipes, sockets and devices are not copied
    }
  }
  return bAll;
}

}  // namespace

int RemoveFolderTree(const FilePath& folder, bool bRecursive) {
  // An unset path, or one that is not a folder, answers 1 before anything is removed.
  if (!folder.IsSet() || !IsFolderPath(folder.ToWideString())) return 1;
  const std::string sPath = folder.ToNarrow();
  // The folder itself may not be a link either: the walk stays in the tree.
  if (bRecursive) return platform::RemoveTree(sPath) ? 0 : 1;
  // Without the recursive flag the files go, and a sub-folder keeps the
  // folder.
  platform::HeldFolder held;
  std::vector<std::string> names;
  // The held folder lists entries and removes them by name relative to the folder it opened.
  if (!held.Open(sPath) || !held.List(names)) return 1;
  bool bKeptSubFolder = false;
  for (const std::string& sName : names) {
    const platform::EntryKind nKind = held.ChildKind(sName);
    // An entry that cannot be classified stops the walk with 1, and the files already removed stay
    // removed.
    if (nKind == platform::EntryKind::kNone) return 1;
    if (nKind == platform::EntryKind::kFolder) {
      // Sub-folders are kept, but the files around them are still removed; the folder then stays
      // and the answer is 1.
      bKeptSubFolder = true;
    } else if (!held.RemoveFile(sName)) {
      return 1;
    }
  }
  if (bKeptSubFolder) return 1;
  return platform::RemoveFolder(sPath) ? 0 : 1;
}

bool CopyFolderContents(const FilePath& source, const FilePath& target, bool bRecursive, bool bTargetMustBeNew) {
  if (!source.IsSet() || !target.IsSet() || !IsFolderPath(source.ToWideString()) ||
      !IsFolderPath(target.ToWideString()) || bTargetMustBeNew || source == target) {
    return false;
  }
  // Copying a tree into itself would never end.
  if (bRecursive && IsInsideOrSame(target.ToNarrow(), source.ToNarrow())) return false;
  return CopyFolderEntries(source.ToNarrow(), target.ToNarrow(), bRecursive);
}

bool CopyFileTo(const FilePath& source, const FilePath& target, bool bFailIfExists) {
  if (!source.IsSet() || !target.IsSet() || IsFolderPath(source.ToWideString()) ||
      IsFolderPath(target.ToWideString()) || !source.IsReadable() || (bFailIfExists && target.IsReadable())) {
    return false;
  }
  return files::CopyFile(source.ToNarrow(), target.ToNarrow(), bFailIfExists);
}

bool MoveFileTo(const FilePath& source, const FilePath& target, bool bFailIfExists) {
  // The source is deleted only after the copy succeeds; if the delete fails, both files remain and
  // the answer is false.
  return CopyFileTo(source, target, bFailIfExists) && source.Delete();
}

bool RenameFileTo(const FilePath& file, const WideString& sNewName) {
  if (!file.IsSet() || sNewName.empty() || IsFolderPath(file.ToWideString()) || !file.IsReadable()) {
    return false;
  }
  // Only a plain name: a separator or a dot entry would move the file out of
  // its folder.
  if (FilePath(sNewName).GetFileName() != sNewName || sNewName == texts::kDotEntry || sNewName == texts::kDotDotEntry) {
    return false;
  }
  FilePath renamed(file);
  if (!renamed.ChangeFileName(sNewName) || !renamed.HasValidFileName()) return false;
  // RenameNoReplace leaves an existing entry of the new name in place.
  return files::RenameNoReplace(file.ToNarrow(), renamed.ToNarrow());
}

int ClearCopyTarget(const WideString& sSource, const FilePath& target) {
  FilePath file(target);
  if (IsFolderPath(target.ToWideString())) {
    // A folder target receives the source's file name.
    FilePath sourcePath(sSource);
    // With the folder "/tmp/out" and the source "/x/report.txt", the file to clear is
    // "/tmp/out/report.txt".
    WideString sName = sourcePath.GetFileName();
    if (sName.empty() || !file.Append(sName)) return 1;
  }
  // The target is deleted only when its parent is a folder and the target opens for reading.
  if (file.ParentExists() && file.IsReadable()) file.Delete();
  return 1;
}

FilePath CreateUniqueFolder(const FilePath& parent, const WideString& sPrefix) {
  if (!IsFolderPath(parent.ToWideString())) return FilePath();
  platform::Uuid uuid;
  platform::UuidCreate(uuid);
  std::string sUuid = platform::WideToUtf8(platform::UuidToString(uuid));
  WideString sPath = parent.ToWideString();
  // The folder name is the parent, plus a separator when it lacks one, then the prefix, then the
  // UUID text.
  if (sPath.back() != PathSeparatorText()[0]) sPath.append(PathSeparatorText());
  sPath.append(sPrefix);
  sPath += sUuid.c_str();
  // If the folder cannot be created, the result is an empty path.
  if (!files::CreateFolder(sPath.ToNarrow())) return FilePath();
  return FilePath(sPath);
}

FilePath CreateUniqueFile(const WideString& sFolder, const WideString& sNamePrefix, const WideString& sExtension) {
  if (!IsFolderPath(sFolder)) return FilePath();
  std::string sCreated;
  // The platform creates the file under kUniqueFilePrefix in the folder and returns its full name
  // in sCreated.
  if (!files::CreateUniqueFile(JoinNarrow(sFolder.ToNarrow(), texts::kUniqueFilePrefix), sCreated)) {
    return FilePath();
  }
  FilePath created(FromNarrow(sCreated));
  WideString sUnique = created.GetBaseName();
  // The new name is the prefix, then the created file's base name, then "." and the extension:
  // "log", "abc12" and "txt" give "logabc12.txt".
  WideString sNewName = sNamePrefix + sUnique.c_str();
  sNewName += ".";
  sNewName.append(sExtension);
  if (!RenameFileTo(created, sNewName)) {
    // The placeholder file is removed when the rename fails, so a failed call leaves no new file
    // behind.
    files::RemoveFile(sCreated);
    return FilePath();
  }
  // The returned path is changed only after the rename on disk succeeded.
  created.ChangeFileName(sNewName);
  return created;
}

FilePath CreateUniqueTempFolder() {
  WideString sTemp = LibraryTempFolder();
  if (sTemp.empty()) return FilePath();
  return CreateUniqueFolder(FilePath(sTemp), WideString());
}

FilePath CreateUniqueTempFile(const WideString& sNamePrefix, const WideString& sExtension) {
  return CreateUniqueFile(LibraryTempFolder(), sNamePrefix, sExtension);
}

WideString LibraryTempFolder() {
  const char* pValue = std::getenv(texts::kTempFolderVariable);
  // An unset or empty variable falls back to the default folder.
  std::string sFolder = pValue && *pValue ? pValue : texts::kDefaultTempFolder;
  // A folder of kMaxPathBytes or more gives an empty text, which the temp-file and temp-folder
  // calls treat as failure.
  if (sFolder.size() >= files::kMaxPathBytes) return WideString();
  if (sFolder.back() != '/') sFolder += '/';
  return FromNarrow(sFolder);
}

WideString LibraryModulePath(bool bWithFileName) {
  std::string sOwn = platform::OwnProgramPath();
  if (sOwn.empty()) return WideString();
  FilePath module(FromNarrow(sOwn));
  // GetParent without the separator turns "/usr/bin/prog" into "/usr/bin".
  return bWithFileName ? module.ToWideString() : module.GetParent(false);
}

int FindMatchingFiles(const WideString& sFolder, const WideString& sPrefix, const WideString& sSuffix,
                      const WideString& sExtension, std::vector<WideString>& files, bool bFullPath) {
  if (sFolder.empty()) return 1;
  std::string sStem = sPrefix.ToNarrow() + "*" + sSuffix.ToNarrow();
  // The prefix "rep", the suffix "_x" and no extension give "rep*_x.*", and the stem "rep*_x" is
  // also tried so that names without a dot match.
  std::string sPattern = sStem + "." + (sExtension.empty() ? "*" : sExtension.ToNarrow());
  std::string sFolderNarrow = sFolder.ToNarrow();
  std::vector<std::string> names;
  if (!files::ListFolder(sFolderNarrow, names)) return 1;
  bool bAnyMatch = false;
  for (const std::string& sName : names) {
    bool bMatch = files::MatchesPattern(sPattern, sName) || (sExtension.empty() && files::MatchesPattern(sStem, sName));
    if (!bMatch) continue;
    // A matching folder still counts as a match although it is not listed, so 0 can come with an
    // empty list.
    bAnyMatch = true;
    std::string sPath = JoinNarrow(sFolderNarrow, sName);
    // The true flag follows links, so a link to a folder is skipped as a folder.
    if (files::KindOf(sPath, true) == files::EntryKind::kFolder) continue;
    files.push_back(FromNarrow(bFullPath ? sPath : sName));
  }
  return bAnyMatch ? 0 : 1;
}

}  // namespace sysmgmt
