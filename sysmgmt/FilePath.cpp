#include "sysmgmt/FilePath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sysmgmt/FileSystemWalk.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

const WideString& Separator() {
  static const WideString s(texts::kPathSeparator);
  return s;
}

// Where the file name starts and ends: one trailing separator is ignored.
void FileNameBounds(const WideString& sText, std::size_t& nStart, std::size_t& nEnd) {
  nEnd = sText.size();
  if (nEnd > 1 && sText.compare(nEnd - Separator().size(), Separator().size(), Separator()) == 0) {
    nEnd -= Separator().size();
  }
  std::size_t nLast = sText.rfind(Separator(), nEnd == 0 ? 0 : nEnd - 1);
  nStart = nLast == std::u16string::npos ? 0 : nLast + Separator().size();
  if (nStart > nEnd) nStart = nEnd;
}

bool ContainsForbiddenCharacter(const WideString& sText) {
  for (const char16_t* pChar : texts::kForbiddenNameCharacters) {
    if (sText.ContainsAnyOf(WideString(pChar), 0)) return true;
  }
  return false;
}

bool IsReservedName(const WideString& sText) {
  for (const char16_t* pName : texts::kReservedNames) {
    if (sText == pName) return true;
  }
  return false;
}

bool StatOf(const std::string& sPath, struct stat& st, bool bFollow) {
  if (sPath.empty()) return false;
  return (bFollow ? stat(sPath.c_str(), &st) : lstat(sPath.c_str(), &st)) == 0;
}

}  // namespace

const char16_t* PathSeparatorText() { return texts::kPathSeparator; }

bool IsFolderPath(const WideString& sPath) {
  WideString sText = sPath;
  if (sText.size() > 1 && sText.back() == Separator().back()) sText.pop_back();
  struct stat st;
  return StatOf(sText.ToNarrow(), st, true) && S_ISDIR(st.st_mode);
}

WideString FilePath::GetFileName() const {
  if (m_sText.empty()) return WideString();
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  return WideString(m_sText.substr(nStart, nEnd - nStart));
}

WideString FilePath::GetParent(bool bKeepSeparator) const {
  if (m_sText.empty()) return WideString();
  std::size_t nLast = m_sText.rfind(Separator());
  if (nLast == std::u16string::npos) return bKeepSeparator ? WideString() : m_sText;
  return WideString(m_sText.substr(0, bKeepSeparator ? nLast + Separator().size() : nLast));
}

WideString FilePath::GetBaseName() const {
  WideString sName = GetFileName();
  std::size_t nDot = sName.rfind(texts::kDot);
  return nDot == std::u16string::npos ? sName : WideString(sName.substr(0, nDot));
}

WideString FilePath::GetExtension() const {
  WideString sName = GetFileName();
  std::size_t nDot = sName.rfind(texts::kDot);
  return nDot == std::u16string::npos ? WideString() : WideString(sName.substr(nDot + 1));
}

bool FilePath::Append(const WideString& sName) {
  if (sName.empty() || m_sText.empty() || !sName.IsValidName()) return false;
  if (m_sText.back() != Separator().back()) m_sText.append(Separator());
  m_sText.append(sName);
  return true;
}

bool FilePath::RemoveFileName() {
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  if (nStart == 0) return true;  // no separator: unchanged
  m_sText.erase(nStart - Separator().size());
  return true;
}

bool FilePath::ChangeExtension(const WideString& sExtension) {
  if (sExtension.empty()) return false;
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  std::size_t nDot = m_sText.rfind(texts::kDot, nEnd == 0 ? 0 : nEnd - 1);
  if (nDot == std::u16string::npos || nDot < nStart) {
    m_sText.insert(nEnd, WideString(texts::kDot) + sExtension.c_str());
  } else {
    m_sText.replace(nDot + 1, nEnd - nDot - 1, sExtension);
  }
  return true;
}

bool FilePath::ChangeFileName(const WideString& sName) {
  if (sName.empty()) return false;
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  if (nEnd == nStart) return false;
  m_sText.replace(nStart, nEnd - nStart, sName);
  return true;
}

bool FilePath::IsReadable() const {
  if (m_sText.empty()) return false;
  // Non-blocking, so that a named pipe cannot hold the caller.
  int fd = open(ToNarrow().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool bFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return bFile;
}

bool FilePath::ParentExists() const {
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  if (nEnd == nStart || nStart == 0) return false;
  std::string sParent = WideString(m_sText.substr(0, nStart - Separator().size())).ToNarrow();
  if (sParent.empty()) sParent = "/";  // the file lies in the root folder
  struct stat st;
  return StatOf(sParent, st, true) && S_ISDIR(st.st_mode);
}

bool FilePath::HasAttribute(int nKind) const {
  struct stat st;
  if (!StatOf(ToNarrow(), st, true)) return false;
  if (nKind == kAttributeReadOnlyFolder || nKind == kAttributeDirectory) return S_ISDIR(st.st_mode);
  if (nKind == kAttributeHidden) {
    WideString sName = GetFileName();
    return !sName.empty() && sName[0] == u'.';
  }
  return false;
}

bool FilePath::IsValid() const {
  if (m_sText.empty()) return false;
  std::vector<WideString> components;
  m_sText.Split(Separator(), components);
  for (const WideString& sComponent : components) {
    if (ContainsForbiddenCharacter(sComponent) || IsReservedName(sComponent)) return false;
  }
  return true;
}

bool FilePath::HasValidFileName() const {
  WideString sName = GetFileName();
  return !sName.empty() && !ContainsForbiddenCharacter(sName);
}

std::uint64_t FilePath::GetSize() const {
  struct stat st;
  if (!StatOf(ToNarrow(), st, true)) return 0;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (!walk::ListFolder(ToNarrow(), names)) return 0;
    return names.size();
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool FilePath::IsEmpty() const { return IsSet() && GetSize() == 0; }

bool FilePath::CreateDirectory(bool bCreateParents) const {
  if (m_sText.empty() || IsFolderPath(m_sText)) return false;
  if (!bCreateParents) {
    if (!ParentExists()) return false;
    return mkdir(ToNarrow().c_str(), 0777) == 0;
  }
  std::string sPath = ToNarrow();
  std::string sCandidate;
  std::size_t nPos = 0;
  while (nPos < sPath.size()) {
    std::size_t nNext = sPath.find('/', nPos);
    if (nNext == std::string::npos) nNext = sPath.size();
    sCandidate = sPath.substr(0, nNext);
    nPos = nNext + 1;
    if (sCandidate.empty()) continue;  // the root
    struct stat st;
    if (StatOf(sCandidate, st, true) && S_ISDIR(st.st_mode)) continue;
    if (mkdir(sCandidate.c_str(), 0777) != 0) return false;
  }
  return true;
}

bool FilePath::CreateEmptyFile(bool bCreateFolders) const {
  if (m_sText.empty()) return false;
  if (bCreateFolders) {
    FilePath parent(GetParent(false));
    if (!ParentExists() && parent.IsSet() && !parent.CreateDirectory(true)) return false;
  } else if (!ParentExists() || IsReadable()) {
    return false;
  }
  int fd = open(ToNarrow().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool FilePath::Delete() const {
  if (m_sText.empty()) return false;
  struct stat st;
  if (!StatOf(ToNarrow(), st, false)) return false;
  if (S_ISDIR(st.st_mode)) return RemoveFolderTree(*this, false) == 0;
  return unlink(ToNarrow().c_str()) == 0;
}

bool FilePath::SetAttribute(int nKind, bool bOn) const {
  if (nKind != kAttributeHidden || !IsReadable()) return false;
  return HasAttribute(kAttributeHidden) == bOn;
}

bool FilePath::Touch() const {
  if (m_sText.empty() || !IsReadable()) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // only the last-write time changes
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  return utimensat(AT_FDCWD, ToNarrow().c_str(), times, 0) == 0;
}

}  // namespace sysmgmt
