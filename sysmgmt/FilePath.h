// The library's path value and its file-system operations.
//
// A FilePath holds a native path exactly as given (nothing is normalised);
// the separator is '/'. Members answer true for done; RemoveFolderTree and
// FindMatchingFiles answer 0 for done and 1 for not done. Nothing throws or
// logs here.
//
// Folder walks list entries by name (never by their place in the listing),
// never follow a symbolic link: a link inside a tree is removed or copied as
// a link, so its target outside the tree is left alone.
//
// Linux has no hidden attribute: a hidden entry is one whose name begins
// with a dot, and the directory attribute is the entry being a folder.
#pragma once

#include <cstdint>
#include <vector>

#include "sysmgmt/DateTime.h"
#include "sysmgmt/WideString.h"

namespace sysmgmt {

// Attribute kinds of HasAttribute and SetAttribute.
constexpr int kAttributeReadOnlyFolder = 1;  // tested as "is a folder"
constexpr int kAttributeDirectory = 2;       // is a folder
constexpr int kAttributeHidden = 8;          // name begins with a dot

class FilePath {
 public:
  FilePath() = default;
  FilePath(const WideString& sText) : m_sText(sText) {}
  FilePath(const FilePath&) = default;
  FilePath& operator=(const FilePath&) = default;
  virtual ~FilePath() = default;

  bool operator==(const FilePath& other) const { return m_sText == other.m_sText; }
  bool operator!=(const FilePath& other) const { return !(*this == other); }
  WideString ToWideString() const { return m_sText; }
  std::string ToNarrow() const { return m_sText.ToNarrow(); }
  int SetText(const WideString& sText) {
    m_sText = sText;
    return 0;
  }
  bool IsSet() const { return !m_sText.empty(); }

  // Path texts.
  WideString GetFileName() const;
  WideString GetParent(bool bKeepSeparator) const;
  WideString GetBaseName() const;
  WideString GetExtension() const;
  bool Append(const WideString& sName);
  bool RemoveFileName();
  bool ChangeExtension(const WideString& sExtension);
  bool ChangeFileName(const WideString& sName);

  // Tests.
  bool IsReadable() const;
  bool ParentExists() const;
  bool HasAttribute(int nKind) const;
  bool IsValid() const;
  bool HasValidFileName() const;
  // A folder's entry count, or a file's size in bytes (0 when unknown).
  std::uint64_t GetSize() const;
  bool IsEmpty() const;
  DateTime GetTime() const { return DateTime(); }

  // Changes on disk.
  bool CreateDirectory(bool bCreateParents) const;
  bool CreateEmptyFile(bool bCreateFolders) const;
  // A file or a link is unlinked; a folder is removed when it holds no
  // sub-folder (its files go with it).
  bool Delete() const;
  // Only the hidden kind is known; since it is part of the name, the answer
  // is true when the entry already is as asked and false otherwise.
  bool SetAttribute(int nKind, bool bOn) const;
  bool Touch() const;

 private:
  WideString m_sText;
};

const char16_t* PathSeparatorText();
// Whether the text, less one trailing separator, names a folder (links followed).
bool IsFolderPath(const WideString& sPath);

// Removes the folder's files and, with the recursive flag, its sub-folders,
// then the folder. 0 only when the folder is gone; a sub-folder left without
// the recursive flag, a folder that cannot be listed or an entry that cannot
// be removed answers 1.
int RemoveFolderTree(const FilePath& folder, bool bRecursive);
// Copies the source folder's entries into the target folder. True only when
// every entry was copied. A set fourth flag refuses the copy (it asks that
// the target not be a folder, which the copy requires). A recursive copy
// into a folder inside the source is refused.
bool CopyFolderContents(const FilePath& source, const FilePath& target, bool bRecursive, bool bTargetMustBeNew);
bool CopyFileTo(const FilePath& source, const FilePath& target, bool bFailIfExists);
bool MoveFileTo(const FilePath& source, const FilePath& target, bool bFailIfExists);
// Renames within the file's own folder: the new name is a plain name (no
// separator, not a dot entry). An existing entry of the new name is never
// replaced.
bool RenameFileTo(const FilePath& file, const WideString& sNewName);
int ClearCopyTarget(const WideString& sSource, const FilePath& target);

// An empty path when the folder could not be created.
FilePath CreateUniqueFolder(const FilePath& parent, const WideString& sPrefix);
FilePath CreateUniqueFile(const WideString& sFolder, const WideString& sNamePrefix, const WideString& sExtension);
FilePath CreateUniqueTempFolder();
FilePath CreateUniqueTempFile(const WideString& sNamePrefix, const WideString& sExtension);
// TMPDIR (else /tmp), ending in the separator.
WideString LibraryTempFolder();
// The running program's file, or its folder when the flag is clear.
WideString LibraryModulePath(bool bWithFileName);
// Lists the files (not folders) of the folder that match
// prefix*suffix.extension (any extension when it is empty). 1 when the folder
// path is empty, cannot be listed or nothing matched; 0 otherwise.
int FindMatchingFiles(const WideString& sFolder, const WideString& sPrefix, const WideString& sSuffix,
                      const WideString& sExtension, std::vector<WideString>& files, bool bFullPath);

}  // namespace sysmgmt
