// The free file operations of FilePath.h: tree removal and copy, file copy,
// move and rename, unique names and the special folders.
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "sysmgmt/FilePath.h"
#include "sysmgmt/FileSystemWalk.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

std::string JoinNarrow(const std::string& sFolder, const std::string& sName) {
  if (!sFolder.empty() && sFolder.back() == '/') return sFolder + sName;
  return sFolder + "/" + sName;
}

WideString FromNarrow(const std::string& s) { return WideString(s.c_str(), kEncodingUtf8); }

// Removes everything inside the folder open as fd. A sub-folder is left (and
// bKeptSubFolder set) without the recursive flag. Links are unlinked, never
// followed: sub-folders are opened with O_NOFOLLOW relative to their parent.
bool RemoveContentsAt(int fd, bool bRecursive, bool& bKeptSubFolder) {
  std::vector<std::string> names;
  if (!walk::ListFolderAt(fd, names)) return false;
  for (const std::string& sName : names) {
    struct stat st;
    if (fstatat(fd, sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(fd, sName.c_str(), 0) != 0) return false;
      continue;
    }
    if (!bRecursive) {
      bKeptSubFolder = true;
      continue;
    }
    int nSub = openat(fd, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nSub < 0) return false;
    // A read-only folder is made writable first, as clearing its
    // attributes would on Windows.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmod(nSub, (st.st_mode & 07777) | S_IRWXU);
    bool bDone = RemoveContentsAt(nSub, true, bKeptSubFolder);
    close(nSub);
    if (!bDone || unlinkat(fd, sName.c_str(), AT_REMOVEDIR) != 0) return false;
  }
  return true;
}

bool CopyBytes(int nIn, int nOut) {
  char buffer[65536];
  for (;;) {
    ssize_t nRead = read(nIn, buffer, sizeof(buffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return false;
    if (nRead == 0) return true;
    for (ssize_t nDone = 0; nDone < nRead;) {
      ssize_t nWritten = write(nOut, buffer + nDone, static_cast<size_t>(nRead - nDone));
      if (nWritten < 0 && errno == EINTR) continue;
      if (nWritten <= 0) return false;
      nDone += nWritten;
    }
  }
}

// A link inside a copied tree is copied as a link.
bool CopyLink(const std::string& sSource, const std::string& sTarget) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(sSource.c_str(), buffer, sizeof(buffer) - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  unlink(sTarget.c_str());
  return symlink(buffer, sTarget.c_str()) == 0;
}

bool IsInsideOrSame(const std::string& sInner, const std::string& sOuter) {
  char* pInner = realpath(sInner.c_str(), nullptr);
  char* pOuter = realpath(sOuter.c_str(), nullptr);
  bool bInside = false;
  if (pInner && pOuter) {
    std::string sIn = pInner, sOut = pOuter;
    if (sOut.back() != '/') sOut += '/';
    bInside = (sIn + "/").compare(0, sOut.size(), sOut) == 0;
  }
  std::free(pInner);
  std::free(pOuter);
  return bInside;
}

bool CopyFolderEntries(const std::string& sSource, const std::string& sTarget, bool bRecursive) {
  std::vector<std::string> names;
  if (!walk::ListFolder(sSource, names)) return false;
  bool bAll = true;
  for (const std::string& sName : names) {
    std::string sFrom = JoinNarrow(sSource, sName), sTo = JoinNarrow(sTarget, sName);
    struct stat st;
    if (lstat(sFrom.c_str(), &st) != 0) {
      bAll = false;
    } else if (S_ISLNK(st.st_mode)) {
      bAll = CopyLink(sFrom, sTo) && bAll;
    } else if (S_ISDIR(st.st_mode)) {
      struct stat stTarget;
      bool bMade = mkdir(sTo.c_str(), 0777) == 0 ||
                   (errno == EEXIST && lstat(sTo.c_str(), &stTarget) == 0 && S_ISDIR(stTarget.st_mode));
      bAll = bMade && bAll;
      if (bMade && bRecursive) bAll = CopyFolderEntries(sFrom, sTo, true) && bAll;
    } else if (S_ISREG(st.st_mode)) {
      bAll = CopyFileTo(FilePath(FromNarrow(sFrom)), FilePath(FromNarrow(sTo)), false) && bAll;
    } else {
      bAll = false;  // pipes, sockets and devices are not copied
    }
  }
  return bAll;
}

}  // namespace

int RemoveFolderTree(const FilePath& folder, bool bRecursive) {
  if (!folder.IsSet() || !IsFolderPath(folder.ToWideString())) return 1;
  std::string sPath = folder.ToNarrow();
  // The folder itself may not be a link either: the walk stays in the tree.
  int fd = open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 1;
  bool bKeptSubFolder = false;
  bool bDone = RemoveContentsAt(fd, bRecursive, bKeptSubFolder);
  close(fd);
  if (!bDone || bKeptSubFolder) return 1;
  return rmdir(sPath.c_str()) == 0 ? 0 : 1;
}

bool CopyFolderContents(const FilePath& source, const FilePath& target, bool bRecursive,
                        bool bTargetMustBeNew) {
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
      IsFolderPath(target.ToWideString()) || !source.IsReadable() ||
      (bFailIfExists && target.IsReadable())) {
    return false;
  }
  int nIn = open(source.ToNarrow().c_str(), O_RDONLY | O_CLOEXEC);
  if (nIn < 0) return false;
  struct stat st;
  if (fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nIn);
    return false;
  }
  // Emptied only once known to be another file: the same file under a
  // second name would otherwise lose its content.
  int nFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (bFailIfExists ? O_EXCL : 0);
  int nOut = open(target.ToNarrow().c_str(), nFlags, st.st_mode & 0777);
  if (nOut < 0) {
    close(nIn);
    return false;
  }
  struct stat stTarget;
  if (fstat(nOut, &stTarget) != 0 || (stTarget.st_dev == st.st_dev && stTarget.st_ino == st.st_ino)) {
    close(nOut);
    close(nIn);
    return false;
  }
  bool bDone = ftruncate(nOut, 0) == 0 && CopyBytes(nIn, nOut);
  bDone = close(nOut) == 0 && bDone;
  close(nIn);
  if (!bDone) unlink(target.ToNarrow().c_str());  // no half-copied file stays
  return bDone;
}

bool MoveFileTo(const FilePath& source, const FilePath& target, bool bFailIfExists) {
  return CopyFileTo(source, target, bFailIfExists) && source.Delete();
}

bool RenameFileTo(const FilePath& file, const WideString& sNewName) {
  if (!file.IsSet() || sNewName.empty() || IsFolderPath(file.ToWideString()) ||
      !file.IsReadable()) {
    return false;
  }
  FilePath renamed(file);
  if (!renamed.ChangeFileName(sNewName) || !renamed.HasValidFileName()) return false;
  return renameat2(AT_FDCWD, file.ToNarrow().c_str(), AT_FDCWD, renamed.ToNarrow().c_str(),
                   RENAME_NOREPLACE) == 0;
}

int ClearCopyTarget(const WideString& sSource, const FilePath& target) {
  FilePath file(target);
  if (IsFolderPath(target.ToWideString())) {
    // A folder target receives the source's file name.
    FilePath sourcePath(sSource);
    WideString sName = sourcePath.GetFileName();
    if (sName.empty() || !file.Append(sName)) return 1;
  }
  if (file.ParentExists() && file.IsReadable()) file.Delete();
  return 1;
}

FilePath CreateUniqueFolder(const FilePath& parent, const WideString& sPrefix) {
  if (!IsFolderPath(parent.ToWideString())) return FilePath();
  uuid_t uuid;
  char text[37];
  uuid_generate_random(uuid);
  uuid_unparse_lower(uuid, text);
  WideString sPath = parent.ToWideString();
  if (sPath.back() != PathSeparatorText()[0]) sPath.append(PathSeparatorText());
  sPath.append(sPrefix);
  sPath += text;
  if (mkdir(sPath.ToNarrow().c_str(), 0777) != 0) return FilePath();
  return FilePath(sPath);
}

FilePath CreateUniqueFile(const WideString& sFolder, const WideString& sNamePrefix,
                          const WideString& sExtension) {
  if (!IsFolderPath(sFolder)) return FilePath();
  std::string sTemplate = JoinNarrow(sFolder.ToNarrow(), std::string(texts::kUniqueFilePrefix) + "XXXXXX");
  int fd = mkstemp(&sTemplate[0]);
  if (fd < 0) return FilePath();
  close(fd);
  FilePath created(FromNarrow(sTemplate));
  WideString sUnique = created.GetBaseName();
  WideString sNewName = sNamePrefix + sUnique.c_str();
  sNewName += ".";
  sNewName.append(sExtension);
  if (!RenameFileTo(created, sNewName)) {
    unlink(sTemplate.c_str());
    return FilePath();
  }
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
  std::string sFolder = pValue && *pValue ? pValue : texts::kDefaultTempFolder;
  if (sFolder.size() >= PATH_MAX) return WideString();
  if (sFolder.back() != '/') sFolder += '/';
  return FromNarrow(sFolder);
}

WideString LibraryModulePath(bool bWithFileName) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return WideString();
  buffer[n] = '\0';
  FilePath module(FromNarrow(buffer));
  return bWithFileName ? module.ToWideString() : module.GetParent(false);
}

int FindMatchingFiles(const WideString& sFolder, const WideString& sPrefix,
                      const WideString& sSuffix, const WideString& sExtension,
                      std::vector<WideString>& files, bool bFullPath) {
  if (sFolder.empty()) return 1;
  std::string sStem = sPrefix.ToNarrow() + "*" + sSuffix.ToNarrow();
  std::string sPattern = sStem + "." + (sExtension.empty() ? "*" : sExtension.ToNarrow());
  std::string sFolderNarrow = sFolder.ToNarrow();
  std::vector<std::string> names;
  if (!walk::ListFolder(sFolderNarrow, names)) return 1;
  bool bAnyMatch = false;
  for (const std::string& sName : names) {
    bool bMatch = fnmatch(sPattern.c_str(), sName.c_str(), 0) == 0 ||
                  (sExtension.empty() && fnmatch(sStem.c_str(), sName.c_str(), 0) == 0);
    if (!bMatch) continue;
    bAnyMatch = true;
    std::string sPath = JoinNarrow(sFolderNarrow, sName);
    struct stat st;
    if (stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    files.push_back(FromNarrow(bFullPath ? sPath : sName));
  }
  return bAnyMatch ? 0 : 1;
}

}  // namespace sysmgmt
