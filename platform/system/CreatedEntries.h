// Taking back, or letting stand, what an extraction changed below a held
// folder, from the list of changes the unzip tool writes ahead of each
// change (platform/system/CreatedListRecords.h has its records). The caller
// writes the list's head before the tool starts (the target's device, inode
// and path, and the time the extraction began) and, once the extraction is
// to stand, a mark saying so before it removes the files kept aside; so a
// run killed at any moment leaves a list that tells the next run what to do.
//
// Every folder is walked from the held folder one open folder at a time,
// never through a link, by the list's components (an empty, ".", ".." or
// slashed one is refused), so the list cannot reach outside the folder.
// Nothing is acted on by name alone: a file goes only while its name still
// holds the inode the list gave it, a kept file is put back only while its
// kept name holds the inode that was renamed there, and a folder made goes
// only while its name holds the folder made and it is empty. A file the
// tool announced on a name that was free then, but did not live to record
// by inode, goes only when it is a regular file of the running user's with
// one name (no clock decides it). The folders that were there get their
// times back, once nothing more changes in them. The list is read as a
// stream; memory follows its folders only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class HeldFolder;

// A replaced file that was kept aside and stays so: its name, and the kept
// name it has (paths below the target), with the system's reason (errno).
struct KeptFile {
  std::string sPath;
  std::string sKept;
  int nError = 0;
};

struct TakenBack {
  std::size_t nFiles = 0;             // files removed
  std::size_t nFolders = 0;           // folders removed
  std::size_t nRestored = 0;          // replaced files put back
  std::size_t nLeft = 0;              // listed entries that could not be taken back
  std::vector<KeptFile> vNotPutBack;  // among nLeft: the replaced files not put back
};

// What the list's head says of the extraction's target.
struct ListHead {
  std::uint64_t nDevice = 0;
  std::uint64_t nInode = 0;
  std::string sPath;      // the target's path when the extraction began
  bool bReadable = true;  // false: the list is there but could not be read
};

// Writes the list's head (a new file in listFolder, the running user's
// only), with the target's times, or, when bMade (the caller made the
// target for this extraction), its identity, so that taking back removes
// it. False, with the last error set, when it cannot be written.
bool WriteListHead(const HeldFolder& listFolder, const std::wstring& sListName, const HeldFolder& target,
                   const std::wstring& sTargetPath, bool bMade = false);
// False when the list holds no head (or cannot be read: head.bReadable).
bool ReadListHead(const HeldFolder& listFolder, const std::wstring& sListName, ListHead& head);

// Adds a file the caller itself made in the target folder (its name there)
// to the list, by its inode, so that taking back removes it as it removes
// the tool's. False when it cannot be listed.
bool ListCallersFile(const HeldFolder& listFolder, const std::wstring& sListName, const HeldFolder& target,
                     const std::wstring& sName);

// Puts the folder back as it was: the files made go, the files kept aside
// return to their names, the folders made go while empty, the folders that
// were there get their times back, and a target made for the extraction
// goes. False when the list cannot be read; what was read is taken back
// anyway.
bool RemoveListedEntries(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                         TakenBack& taken);

// Marks the extraction as standing; false (nothing changed) when the mark
// cannot be written, and the extraction must then be taken back.
bool MarkExtractionStands(const HeldFolder& listFolder, const std::wstring& sListName);
// Whether the list carries that mark.
bool ExtractionStands(const HeldFolder& listFolder, const std::wstring& sListName);

// For an extraction that stands: the files the tool kept aside go. vLeft
// names those that could not be removed. False when the list cannot be
// read.
bool RemoveKeptFiles(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                     std::vector<KeptFile>& vLeft);

}  // namespace platform
