#include "platform/system/FolderTrust.h"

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

}  // namespace platform
