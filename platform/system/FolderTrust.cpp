#include "platform/system/FolderTrust.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/FileSystem.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FolderTrust JudgeEntry(const struct stat& st, bool bOwnedByUs) {
  const uid_t nUs = geteuid();
  if (st.st_uid != nUs && (bOwnedByUs || st.st_uid != 0)) return FolderTrust::ForeignOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return FolderTrust::Trusted;
  // Only root can make a shared folder whose entries their owners keep:
  // others may add names beside the one walked through, never rename or
  // remove it.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0 && !bOwnedByUs) {
    return FolderTrust::PassThrough;
  }
  return FolderTrust::OthersCanWrite;
}

bool IsTrustedPath(const std::string& sPath, std::string& sWhy) {
  if (sPath.empty() || sPath[0] != '/') {
    sWhy = sPath + ": not an absolute path";
    return FailWith(kErrorInvalidParameter);
  }
  // The resolved path holds no links: every entry checked is what is used.
  std::string sEntry;
  if (!ResolveExistingPath(sPath, sEntry)) {
    const int nErrno = errno;
    sWhy = sPath + ": " + std::strerror(nErrno);
    return FailWith(ErrorFromErrno(nErrno));
  }
  for (int nLevel = 0;; ++nLevel) {
    struct stat st;
    if (lstat(sEntry.c_str(), &st) != 0) {
      const int nErrno = errno;
      sWhy = sEntry + ": " + std::strerror(nErrno);
      return FailWith(ErrorFromErrno(nErrno));
    }
    const FolderTrust nTrust = JudgeEntry(st, false);
    if (nTrust == FolderTrust::ForeignOwner) {
      sWhy = sEntry + ": owned by user " + std::to_string(st.st_uid);
      return FailWith(kErrorAccessDenied);
    }
    // A sticky folder of the administrator's (/tmp) may only be passed
    // above the entry's own folder: in its own folder others could put a
    // file of theirs in its place.
    if (nTrust == FolderTrust::OthersCanWrite || (nTrust == FolderTrust::PassThrough && nLevel < 2)) {
      sWhy = sEntry + ": writable by group or others";
      return FailWith(kErrorAccessDenied);
    }
    if (sEntry == "/") return true;
    std::size_t nSlash = sEntry.rfind('/');
    sEntry = nSlash == 0 ? std::string("/") : sEntry.substr(0, nSlash);
  }
}

}  // namespace platform
