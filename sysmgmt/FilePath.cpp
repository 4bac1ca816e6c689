/*
 * FilePath's members work on the stored UTF-16 text and reach the file system only through the
 * platform layer, converting to narrow text for each call. FileNameBounds is the shared parser:
 * GetFileName, RemoveFileName, ChangeExtension, ChangeFileName and ParentExists all use it to find
 * the last component, ignoring one trailing separator. Existence tests go through KindOf and
 * IsFolder, and Delete hands a folder to RemoveFolderTree without the recursive flag.
 */
#include "sysmgmt/FilePath.h"

#include <string>

#include "platform/system/FileSystem.h"

#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace files = platform;

namespace {

const WideString& Separator() {
  // The separator text is built once, on first use, and shared by every caller.
  static const WideString s(texts::kPathSeparator);
  return s;
}

// Where the file name starts and ends: one trailing separator is ignored.
void FileNameBounds(const WideString& sText, std::size_t& nStart, std::size_t& nEnd) {
  nEnd = sText.size();
  // "/a/b/" drops its trailing separator, so nEnd is 4; the search from index 3 finds the
  // separator at 2, so nStart is 3 and the name is "b". The text "/" is kept whole, so its name is
  // empty.
  if (nEnd > 1 && sText.compare(nEnd - Separator().size(), Separator().size(), Separator()) == 0) {
    nEnd -= Separator().size();
  }
  std::size_t nLast = sText.rfind(Separator(), nEnd == 0 ? 0 : nEnd - 1);
  // Text with no separator starts its name at 0, so all of "name" is the file name.
  nStart = nLast == std::u16string::npos ? 0 : nLast + Separator().size();
  if (nStart > nEnd) nStart = nEnd;
}

bool ContainsForbiddenCharacter(const WideString& sText) {
  for (const char16_t* pChar : texts::kForbiddenNameCharacters) {
    // One character from any forbidden set is enough to reject the component.
    if (sText.ContainsAnyOf(WideString(pChar), 0)) return true;
  }
  return false;
}

bool IsReservedName(const WideString& sText) {
  for (const char16_t* pName : texts::kReservedNames) {
    // A reserved name must match the whole component exactly.
    if (sText == pName) return true;
  }
  return false;
}

bool IsFolder(const std::string& sPath) { return files::KindOf(sPath, true) == files::EntryKind::kFolder; }

}  // namespace

const char16_t* PathSeparatorText() { return texts::kPathSeparator; }

bool IsFolderPath(const WideString& sPath) {
  WideString sText = sPath;
  // One trailing separator is dropped, but "/" alone is kept as it is.
  if (sText.size() > 1 && sText.back() == Separator().back()) sText.pop_back();
  return IsFolder(sText.ToNarrow());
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
  // Text with no separator is its own parent without the separator flag, and has an empty parent
  // with it.
  if (nLast == std::u16string::npos) return bKeepSeparator ? WideString() : m_sText;
  // The parent of an entry of the root folder is the root folder itself.
  if (nLast == 0 || bKeepSeparator) return WideString(m_sText.substr(0, nLast + Separator().size()));
  return WideString(m_sText.substr(0, nLast));
}

WideString FilePath::GetBaseName() const {
  WideString sName = GetFileName();
  std::size_t nDot = sName.rfind(texts::kDot);
  // The base name ends at the last dot: "a.tar.gz" gives "a.tar", and ".bashrc" gives an empty
  // base name with the extension "bashrc".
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
  std::size_t nCut = nStart - Separator().size();
  // "/a/b" becomes "/a", while "/b" would cut at 0, so it becomes "/" and the root stays.
  m_sText.erase(nCut == 0 ? Separator().size() : nCut);  // the root folder stays
  return true;
}

bool FilePath::ChangeExtension(const WideString& sExtension) {
  if (sExtension.empty()) return false;
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  // The dot counts only inside the file name: in "/x.d/file" the dot at 2 lies before nStart 5, so
  // ".txt" is appended; "/a/b.c/" becomes "/a/b.txt/".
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
  // A path with an empty last component, such as "/", is refused.
  if (nEnd == nStart) return false;
  m_sText.replace(nStart, nEnd - nStart, sName);
  return true;
}

bool FilePath::IsReadable() const {
  // The check never waits, so that a named pipe cannot hold the caller.
  return !m_sText.empty() && files::OpensForReading(ToNarrow());
}

bool FilePath::ParentExists() const {
  std::size_t nStart, nEnd;
  FileNameBounds(m_sText, nStart, nEnd);
  // A bare name (nStart 0) or an empty file name gives false.
  if (nEnd == nStart || nStart == 0) return false;
  std::string sParent = WideString(m_sText.substr(0, nStart - Separator().size())).ToNarrow();
  // For "/f" the parent text is empty, so the root folder is tested.
  if (sParent.empty()) sParent = "/";  // the file lies in the root folder
  return IsFolder(sParent);
}

bool FilePath::HasAttribute(int nKind) const {
  files::EntryKind nEntryKind = files::KindOf(ToNarrow(), true);
  if (nEntryKind == files::EntryKind::kNone) return false;
  // Both folder kinds get the same test: whether the entry is a folder.
  if (nKind == kAttributeReadOnlyFolder || nKind == kAttributeDirectory) {
    return nEntryKind == files::EntryKind::kFolder;
  }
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
  std::uint64_t nSize = 0;
  const files::EntryKind nKind = files::KindOf(ToNarrow(), true, &nSize);
  if (nKind == files::EntryKind::kNone) return 0;
  if (nKind == files::EntryKind::kFolder) {
    std::vector<std::string> names;
    if (!files::ListFolder(ToNarrow(), names)) return 0;
    // For a folder, the size is the number of entries that could be listed.
    return names.size();
  }
  return nSize;
}

// An unset path is never empty, but a set path to a missing entry has size 0 and is reported
// empty.
bool FilePath::IsEmpty() const { return IsSet() && GetSize() == 0; }

bool FilePath::CreateDirectory(bool bCreateParents) const {
  // A path that is already a folder is refused.
  if (m_sText.empty() || IsFolderPath(m_sText)) return false;
  if (!bCreateParents) {
    if (!ParentExists()) return false;
    return files::CreateFolder(ToNarrow());
  }
  std::string sPath = ToNarrow();
  std::string sCandidate;
  std::size_t nPos = 0;
  while (nPos < sPath.size()) {
    // "/a/b/c" tries "/a", "/a/b" and "/a/b/c" in turn; the empty text before the leading slash is
    // skipped. A failure partway leaves the folders made before it.
    std::size_t nNext = sPath.find('/', nPos);
    if (nNext == std::string::npos) nNext = sPath.size();
    sCandidate = sPath.substr(0, nNext);
    nPos = nNext + 1;
    if (sCandidate.empty()) continue;  // the root
    if (IsFolder(sCandidate)) continue;
    if (!files::CreateFolder(sCandidate)) return false;
  }
  return true;
}

bool FilePath::CreateEmptyFile(bool bCreateFolders) const {
  if (m_sText.empty()) return false;
  // A bare name lies in the current folder, which exists: it has no parent
  // to check or create.
  bool bBareName = m_sText.find(Separator()) == std::u16string::npos;
  if (bBareName) {
    // With the folder flag set, an existing bare name is passed on to CreateEmptyFile.
    if (!bCreateFolders && IsReadable()) return false;
  } else if (bCreateFolders) {
    FilePath parent(GetParent(false));
    // Missing parents are created, whole chain included, before the file itself.
    if (!ParentExists() && !parent.CreateDirectory(true)) return false;
  } else if (!ParentExists() || IsReadable()) {
    return false;
  }
  return files::CreateEmptyFile(ToNarrow());
}

bool FilePath::Delete() const {
  if (m_sText.empty()) return false;
  // Links are not followed, so a link is removed itself and its target is left alone.
  files::EntryKind nKind = files::KindOf(ToNarrow(), false);
  if (nKind == files::EntryKind::kNone) return false;
  if (nKind == files::EntryKind::kFolder) return RemoveFolderTree(*this, false) == 0;
  return files::RemoveFile(ToNarrow());
}

bool FilePath::SetAttribute(int nKind, bool bOn) const {
  if (nKind != kAttributeHidden || !IsReadable()) return false;
  // Nothing is changed on disk; the answer only says whether the name already matches the request.
  return HasAttribute(kAttributeHidden) == bOn;
}

bool FilePath::Touch() const {
  if (m_sText.empty() || !IsReadable()) return false;
  return files::TouchLastWrite(ToNarrow());
}

}  // namespace sysmgmt
