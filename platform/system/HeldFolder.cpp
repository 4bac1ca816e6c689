#include "platform/system/HeldFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/windows/ErrorCodes.h"
#include "platform/windows/LastError.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {

HeldFolder::~HeldFolder() { Close(); }

void HeldFolder::Close() {
  if (m_nFd >= 0) close(m_nFd);
  m_nFd = -1;
  m_sPath.clear();
}

std::uint32_t HeldFolder::OpenOwn(const std::wstring& sPath) {
  Close();
  const int nFd = open(WideToUtf8(sPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return ErrorFromErrno(errno);
  struct stat st {};
  if (fstat(nFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(nFd);
    return kErrorAccessDenied;
  }
  m_nFd = nFd;
  m_sPath = sPath;
  return kErrorSuccess;
}

int HeldFolder::OpenBeneath(int nFolder, const std::string& sName, int nFlags) {
#ifdef SYS_openat2
  open_how how {};
  how.flags = static_cast<std::uint64_t>(nFlags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long nFd = syscall(SYS_openat2, nFolder, sName.c_str(), &how, sizeof(how));
  if (nFd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(nFd);
#endif
  // Older kernels: at least the last component is no link.
  return openat(nFolder, sName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC);
}

std::uint32_t HeldFolder::OpenInside(const HeldFolder& parent, const std::wstring& sRelative,
                                     const std::wstring& sPath) {
  Close();
  if (!parent.IsOpen()) return kErrorInvalidHandle;
  std::string sName = RelativeName(sRelative);
  if (sName.empty()) sName = ".";
  const int nFd = OpenBeneath(parent.m_nFd, sName, O_RDONLY | O_DIRECTORY);
  if (nFd < 0) return ErrorFromErrno(errno);
  m_nFd = nFd;
  m_sPath = sPath;
  return kErrorSuccess;
}

std::string HeldFolder::RelativeName(const std::wstring& sName) {
  const std::size_t nStart = sName.find_first_not_of(L'/');
  return nStart == std::wstring::npos ? std::string() : WideToUtf8(sName.substr(nStart));
}

bool HeldFolder::RemoveFile(const std::wstring& sName) const {
  return m_nFd >= 0 && unlinkat(m_nFd, RelativeName(sName).c_str(), 0) == 0;
}

std::uint32_t HeldFolder::WriteNewFile(const std::wstring& sName, const void* pData, std::size_t nSize,
                                       bool bExecutable) const {
  if (m_nFd < 0) return kErrorInvalidHandle;
  return WriteNewFileAt(m_nFd, RelativeName(sName), pData, nSize, bExecutable);
}

bool HeldFolder::ReadFileStart(const std::wstring& sName, std::size_t nLimit, std::string& sData) const {
  sData.clear();
  if (m_nFd < 0) return false;
  const int nFd = openat(m_nFd, RelativeName(sName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return false;
  sData.resize(nLimit);
  std::size_t nHave = 0;
  ReadUpTo(nFd, &sData[0], nLimit, nHave);  // a failed read keeps what came before it
  close(nFd);
  sData.resize(nHave);
  return true;
}

}  // namespace platform
