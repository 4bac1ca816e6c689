/*
 * Holds one open folder descriptor, with an optional path kept only by OpenOwn and the
 * three-argument OpenInside, and does every lookup, creation, removal, listing and copy relative
 * to it through the *at system calls. Take closes whatever was held before adopting a new
 * descriptor, so Start, Enter and StartAtDescriptor move the cursor and drop any kept path.
 * OpenBeneath opens names below a folder with no link in any component where the kernel allows it.
 * CopyFileTo copies between two held folders, optionally limited in bytes and time by
 * CopyWithinBounds. Trust judgements go through JudgeEntry, so walks and path checks apply one
 * rule.
 */
#include "platform/system/HeldFolder.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/errors/ErrorCodes.h"
#include "platform/system/DescriptorCopy.h"
#include "platform/system/FileSystem.h"
#include "platform/system/FolderTrust.h"
#include "platform/errors/LastError.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {

namespace {

// O_DIRECTORY with O_NOFOLLOW makes the open fail on a link or a non-folder; O_CLOEXEC keeps the
// descriptor out of programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Sockets, FIFOs and devices all become kOther.
EntryKind KindOfMode(mode_t nMode) {
  if (S_ISREG(nMode)) return EntryKind::kFile;
  if (S_ISDIR(nMode)) return EntryKind::kFolder;
  if (S_ISLNK(nMode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// True for a zero count as well.
bool AllZero(const char* pBytes, std::size_t nCount) {
  for (std::size_t i = 0; i < nCount; ++i)
    if (pBytes[i]) return false;
  return true;
}

// The rest of nIn into nOut within bounds: a run of zeros becomes a hole,
// so a sparse file takes no more room in its copy.
bool CopyWithinBounds(int nIn, int nOut, CopyBounds& bounds) {
  // The deadline is checked before every read, so a slow source fails with kErrorTimeout within
  // one chunk of passing it.
  char buffer[65536];
  std::uint64_t nCopied = 0;
  for (;;) {
    if (SteadyMilliseconds() >= bounds.nDeadlineMs) return FailWith(kErrorTimeout);
    const ssize_t nRead = read(nIn, buffer, sizeof(buffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return FailFromErrno();
    if (nRead == 0) break;
    // nCopied never exceeds nBytesLeft, so the subtraction cannot wrap. With 100000 bytes left and
    // 65536 copied, a 40000-byte read exceeds the 34464 remaining and fails.
    if (static_cast<std::uint64_t>(nRead) > bounds.nBytesLeft - nCopied) return FailWith(kErrorFileTooLarge);
    nCopied += static_cast<std::uint64_t>(nRead);
    // An all-zero chunk is skipped by seeking, which leaves a hole instead of written zeros.
    if (AllZero(buffer, static_cast<std::size_t>(nRead))) {
      if (lseek(nOut, nRead, SEEK_CUR) < 0) return FailFromErrno();
      continue;
    }
    if (!WriteAllBytes(nOut, buffer, static_cast<std::size_t>(nRead))) return FailFromErrno();
  }
  // A trailing hole made by lseek does not lengthen the file. A source of 65536 zero bytes would
  // leave a file of size 0 until this truncation sets it to 65536.
  if (ftruncate(nOut, static_cast<off_t>(nCopied)) != 0) return FailFromErrno();
  // The shared budget shrinks only when a copy succeeds.
  bounds.nBytesLeft -= nCopied;
  return true;
}

}  // namespace

void HeldFolder::Close() {
  m_fd.Reset();
  m_sPath.clear();
}

// Close runs first, so the old folder's path never stays attached to the new descriptor.
void HeldFolder::Take(UniqueFd fd) {
  Close();
  m_fd = std::move(fd);
}

// Following a link drops only O_NOFOLLOW; the target must still be a folder.
bool HeldFolder::Open(const std::string& sPath, bool bFollowLink) {
  UniqueFd fd(open(sPath.c_str(), bFollowLink ? (kFolderFlags & ~O_NOFOLLOW) : kFolderFlags));
  if (!fd) return FailFromErrno();
  Take(std::move(fd));
  return true;
}

// Accepted only when the final component is a folder owned by the effective user, with no group or
// other bits at all (077). On any refusal the cursor stays closed, because Close ran first.
bool HeldFolder::OpenOwn(const std::wstring& sPath) {
  Close();
  UniqueFd fd(open(WideToUtf8(sPath).c_str(), kFolderFlags));
  if (!fd) return FailFromErrno();
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return FailWith(kErrorAccessDenied);
  }
  m_fd = std::move(fd);
  m_sPath = sPath;
  return true;
}

// RESOLVE_BENEATH refuses absolute names and any ".." that climbs out. RESOLVE_NO_SYMLINKS refuses
// a link in any component. When the call is missing (ENOSYS) or refused (EPERM), the openat
// fallback checks only the last component.
UniqueFd HeldFolder::OpenBeneath(int nFolder, const std::string& sName, int nFlags) {
  UniqueFd fd;
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(nFlags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  fd.Reset(static_cast<int>(syscall(SYS_openat2, nFolder, sName.c_str(), &how, sizeof(how))));
  if (!fd && (errno == ENOSYS || errno == EPERM))
#endif
    // Older kernels: at least the last component is no link.
    fd.Reset(openat(nFolder, sName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC));
  // errno is restored after the last error is set because callers such as CopyFileTo read errno
  // (ELOOP, EXDEV) after a failed open.
  if (!fd) {
    const int nErr = errno;
    SetLastErrorFromErrno();
    errno = nErr;
  }
  return fd;
}

// An empty relative name opens the parent itself again as a separate descriptor; no path is kept.
bool HeldFolder::OpenInside(const HeldFolder& parent, const std::string& sRelative) {
  Close();
  if (!parent.IsOpen()) return FailWith(kErrorInvalidHandle);
  UniqueFd fd =
      OpenBeneath(parent.Descriptor(), sRelative.empty() ? std::string(".") : sRelative, O_RDONLY | O_DIRECTORY);
  if (!fd) return false;
  m_fd = std::move(fd);
  return true;
}

bool HeldFolder::OpenInside(const HeldFolder& parent, const std::wstring& sRelative, const std::wstring& sPath) {
  if (!OpenInside(parent, RelativeName(sRelative))) return false;
  m_sPath = sPath;
  return true;
}

// Leading slashes are stripped, so "/a/b" becomes "a/b" relative to the held folder. A name made
// only of slashes gives an empty string, which OpenInside turns into ".".
std::string HeldFolder::RelativeName(const std::wstring& sName) {
  const std::size_t nStart = sName.find_first_not_of(L'/');
  return nStart == std::wstring::npos ? std::string() : WideToUtf8(sName.substr(nStart));
}

bool HeldFolder::RemoveFile(const std::wstring& sName) const { return RemoveFile(RelativeName(sName)); }

bool HeldFolder::RemoveFile(const std::string& sName) const {
  if (!IsOpen()) return FailWith(kErrorInvalidHandle);
  // Flags 0 removes non-folders only; a link is removed itself.
  if (unlinkat(Descriptor(), sName.c_str(), 0) != 0) return FailFromErrno();
  return true;
}

bool HeldFolder::WriteNewFile(const std::wstring& sName, const void* pData, std::size_t nSize, bool bExecutable) const {
  if (!IsOpen()) return FailWith(kErrorInvalidHandle);
  return WriteNewFileAt(Descriptor(), RelativeName(sName), pData, nSize, bExecutable);
}

// The final component must not be a link. The call succeeds even when a read fails partway, with
// sData holding the bytes read before the failure.
bool HeldFolder::ReadFileStart(const std::wstring& sName, std::size_t nLimit, std::string& sData) const {
  sData.clear();
  if (!IsOpen()) return FailWith(kErrorInvalidHandle);
  const UniqueFd fd(openat(Descriptor(), RelativeName(sName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return FailFromErrno();
  sData.resize(nLimit);
  std::size_t nHave = 0;
  ReadUpTo(fd.Get(), &sData[0], nLimit, nHave);  // a failed read keeps what came before it
  sData.resize(nHave);
  return true;
}

// True only for a regular file that is not a link, owned by root or the running user and writable
// by neither group nor others.
bool HeldFolder::HasTrustedFile(const std::wstring& sName) const {
  struct stat st;
  return IsOpen() && fstatat(Descriptor(), RelativeName(sName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && JudgeEntry(st, false) == FolderTrust::Trusted;
}

bool HeldFolder::CopyFileTo(const std::wstring& sName, const HeldFolder& target, const std::wstring& sTargetName,
                            unsigned nMode) const {
  return CopyFileTo(RelativeName(sName), target, RelativeName(sTargetName), nMode);
}

bool HeldFolder::CopyFileTo(const std::string& sName, const HeldFolder& target, const std::string& sTarget,
                            unsigned nMode, CopyBounds* pBounds) const {
  if (!IsOpen() || !target.IsOpen()) return FailWith(kErrorInvalidHandle);
  // O_NONBLOCK keeps a FIFO from holding the caller; the fstat below then refuses anything but a
  // regular file. ELOOP or EXDEV means a link or an escape from the folder and is reported as a
  // bad file type.
  const UniqueFd in = OpenBeneath(Descriptor(), sName, O_RDONLY | O_NONBLOCK);
  if (!in) return errno == ELOOP || errno == EXDEV ? FailWith(kErrorBadFileType) : false;
  struct stat st;
  if (fstat(in.Get(), &st) != 0) return FailFromErrno();
  if (!S_ISREG(st.st_mode)) return FailWith(kErrorBadFileType);
  // The size is checked before the target exists, so an oversized file leaves nothing behind.
  // CopyWithinBounds still counts the bytes actually read, in case the file grew.
  if (pBounds && static_cast<std::uint64_t>(st.st_size) > pBounds->nBytesLeft) return FailWith(kErrorFileTooLarge);
  UniqueFd out(
      openat(target.Descriptor(), sTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode));
  if (!out) return FailFromErrno();
  bool bDone = fchmod(out.Get(), nMode) == 0 || FailFromErrno();
  if (bDone)
    bDone = pBounds ? CopyWithinBounds(in.Get(), out.Get(), *pBounds)
                    : (CopyDescriptorBytes(in.Get(), out.Get()) || FailFromErrno());
  // A failure reported only at close still counts as a failed copy.
  if (bDone && !out.Close()) bDone = FailFromErrno();
  if (bDone) return true;
  // The error is saved before unlinkat so that the removal cannot overwrite it; a partly written
  // target is removed.
  const std::uint32_t nError = GetLastError();
  unlinkat(target.Descriptor(), sTarget.c_str(), 0);
  return FailWith(nError);
}

bool HeldFolder::Start(bool bAtRoot) {
  UniqueFd fd(open(bAtRoot ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FailFromErrno();
  Take(std::move(fd));
  return true;
}

std::uint32_t HeldFolder::ChildAttributes(const std::wstring& sName, std::uint32_t* pTag) const {
  return AttributesAt(Descriptor(), WideToUtf8(sName).c_str(), pTag);
}

EntryKind HeldFolder::ChildKind(const std::string& sName) const {
  struct stat st;
  if (fstatat(Descriptor(), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kNone;
  return KindOfMode(st.st_mode);
}

bool HeldFolder::List(std::vector<std::string>& names) const {
  // A listing of its own, so the held descriptor's position is never moved.
  UniqueFd list(openat(Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* pDir = list ? fdopendir(list.Get()) : nullptr;
  if (!pDir) return FailFromErrno();
  list.Release();
  bool bDone = true;
  for (;;) {
    errno = 0;
    const struct dirent* pEntry = readdir(pDir);
    if (!pEntry) {
      bDone = errno == 0 || FailFromErrno();  // an error, not the end of the list
      break;
    }
    if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
      names.push_back(pEntry->d_name);
  }
  closedir(pDir);
  return bDone;
}

bool HeldFolder::CreateChildFolder(const std::wstring& sName, const SecurityAttributes* pAttributes) const {
  return CreateFolderAt(Descriptor(), WideToUtf8(sName).c_str(), pAttributes);
}

bool HeldFolder::CreateChildFolderMode(const std::wstring& sName, unsigned nMode) const {
  return CreateChildFolderMode(WideToUtf8(sName), nMode);
}

bool HeldFolder::CreateChildFolderMode(const std::string& sName, unsigned nMode) const {
  return CreateFolderModeAt(Descriptor(), sName.c_str(), nMode);
}

bool HeldFolder::RemoveChildFolder(const std::wstring& sName) const { return RemoveChildFolder(WideToUtf8(sName)); }

bool HeldFolder::RemoveChildFolder(const std::string& sName) const {
  return RemoveFolderAt(Descriptor(), sName.c_str());
}

bool HeldFolder::Enter(const std::wstring& sName) { return Enter(WideToUtf8(sName)); }

bool HeldFolder::Enter(const std::string& sChild) {
  UniqueFd fd(openat(Descriptor(), sChild.c_str(), kFolderFlags));
  if (!fd) {
    // A link fails as "not a folder" or as a loop, depending on the kernel.
    const int nErr = errno;
    struct stat st;
    // Either ELOOP or an lstat showing a link gives kErrorCantResolveFilename, which
    // OpenFolderPath takes as a folder swapped for a link and looks at again. Otherwise errno is
    // restored, since fstatat may have changed it.
    if (nErr == ELOOP ||
        (fstatat(Descriptor(), sChild.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return FailWith(kErrorCantResolveFilename);
    }
    errno = nErr;
    return FailFromErrno();
  }
  Take(std::move(fd));
  return true;
}

FolderTrust HeldFolder::Trust(bool bOwnedByUs, std::uint32_t* pOwner) const {
  struct stat st;
  // A folder whose status cannot be read is judged ForeignOwner so that callers refuse it; *pOwner
  // is left unchanged in that case.
  if (fstat(Descriptor(), &st) != 0) return FolderTrust::ForeignOwner;
  if (pOwner) *pOwner = st.st_uid;
  return JudgeEntry(st, bOwnedByUs);
}

bool HeldFolder::StartAtDescriptor(int nFolder) {
  // Duplicated, so the cursor owns its descriptor and the caller keeps nFolder.
  UniqueFd fd(fcntl(nFolder, F_DUPFD_CLOEXEC, 0));
  if (!fd) return FailFromErrno();
  Take(std::move(fd));
  return true;
}

bool HeldFolder::IsAtOrBelowAny(const std::vector<std::wstring>& vFolders) const {
  std::vector<std::pair<dev_t, ino_t>> vIds;
  for (const std::wstring& sFolder : vFolders) {
    struct stat st;
    // Names are resolved through links; a name that cannot be examined is skipped.
    if (stat(WideToUtf8(sFolder).c_str(), &st) == 0) vIds.emplace_back(st.st_dev, st.st_ino);
  }
  // Up through "..", which the kernel resolves from where the folder really
  // is, until the root folder (whose ".." is itself).
  UniqueFd current(fcntl(Descriptor(), F_DUPFD_CLOEXEC, 0));
  bool bFound = false;
  // The starting folder itself is compared at level 0. The climb stops at the root, whose ".." has
  // the same device and inode, or after 4096 levels.
  for (int nLevel = 0; current && nLevel < 4096 && !bFound; ++nLevel) {
    struct stat st, parent;
    if (fstat(current.Get(), &st) != 0) break;
    for (const auto& id : vIds) bFound = bFound || (id.first == st.st_dev && id.second == st.st_ino);
    // The new descriptor is opened from the old one before Reset closes the old.
    current.Reset(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current || fstat(current.Get(), &parent) != 0 || (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino)) {
      break;
    }
  }
  return bFound;
}

bool HeldFolder::IsRootFolder() const {
  struct stat st, root;
  return fstat(Descriptor(), &st) == 0 && stat("/", &root) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

bool HeldFolder::CanCreateIn() const {
  // AT_EACCESS judges by the effective ids; creating an entry needs both write and search
  // permission on the folder.
  if (faccessat(Descriptor(), ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  return FailFromErrno();
}

std::wstring HeldFolder::KernelPath() const {
  const std::string sLink = "/proc/self/fd/" + std::to_string(Descriptor());
  std::vector<char> buffer(8192);
  const ssize_t nLength = readlink(sLink.c_str(), buffer.data(), buffer.size());
  // Empty when readlink fails, when the text fills the whole buffer and may be cut short, or when
  // it does not start with '/'.
  if (nLength <= 0 || static_cast<std::size_t>(nLength) >= buffer.size() || buffer[0] != '/') return std::wstring();
  return Utf8ToWide(std::string(buffer.data(), static_cast<std::size_t>(nLength)));
}

std::wstring HeldFolder::HeldPath() const {
  // By process id rather than "self", so that a child started meanwhile
  // reaches this process's descriptor without inheriting it.
  return Utf8ToWide("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Descriptor()));
}

// The monotonic clock does not jump when the wall clock is set. For example, 2 s and 500000000 ns
// give 2500 ms.
std::uint64_t SteadyMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace platform
