// The payload zip of a package: a folder zipped straight into the package
// file (the records by ZipWriter.h), or a given archive checked entry by
// entry the way the package's unzip tool will read it and copied after the
// resource block with its offsets moved to the whole package file. Both are
// checked with the tool's own rules and reading (no other zip library).
//
// A given archive is a one-disk one, classic or zip64, with its central
// directory right before the end records; data in front of the first entry
// is carried along when the archive's offsets count it. Its entries and its
// central directory are streamed: only an archive whose local records are
// not in the order of their offsets has a list of their spans (24 bytes an
// entry) held for the overlap check.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZipLayout.h"
#include "platform/system/UniqueFd.h"

namespace builder {

// How the files of a payload folder are stored.
struct ZipSettings {
  int nLevel = 6;       // deflate level, 1 (fastest) to 9 (smallest)
  bool bStore = false;  // stored as they are, not deflated
};

// The payload's files the installer model starts, by their path in the
// archive: each that has no execute bit is carried with one (its read bits'
// execute bits, or all three where it has none), so that a package the
// builder made can start what it names. A file's bytes and the archive's
// other entries stay as they are.
struct StartedFiles {
  std::set<std::string> names;
  std::vector<std::pair<std::string, unsigned>> given;  // each file mended, with the mode it is carried with
};

// Zips a folder straight into the package file open as nFd (for reading
// and writing), starting at nStart, with every offset counted from the start
// of the file (Unix permissions kept so executable bits survive; zip64 where
// a size, an offset or the number of entries needs it); nEnd is where the
// archive ends. Entries come in the order of a depth-first walk with each
// folder's names sorted by their bytes, files with their own time, so the
// same folder gives the same archive. The archive is then read back as the
// unzip tool will read it. No other file is written. False, with the
// reason, for an empty folder, a link or special file inside it, a name the
// unzip tool refuses, or a failure to read or write.
bool ZipPayloadFolderInto(const std::string& sFolder, int nFd, std::uint64_t nStart, const ZipSettings& settings,
                          StartedFiles& started, std::uint64_t& nEnd, std::string& sError);

class PayloadArchive {
 public:
  PayloadArchive() = default;
  PayloadArchive(const PayloadArchive&) = delete;
  PayloadArchive& operator=(const PayloadArchive&) = delete;

  // Reads the end records and the central directory (which must hold
  // exactly the entries its end record counts), then checks every entry as
  // the unzip tool will extract it (name, kind, method, encryption, local
  // header, no path that is both a file and a folder, data and CRC). False
  // with the reason, naming the entry.
  bool Open(const std::string& sPath, std::string& sError);

  // Prepares the copy that starts nStartOffset bytes into the package file
  // and returns its size. The started files are mended in the copy's
  // central directory (a local header holds no mode); the given ones are
  // listed in started.
  std::uint64_t Relocate(std::uint64_t nStartOffset, StartedFiles& started, std::string& sError);

  // Writes the prepared copy: the entries as they are, then the central
  // directory and end records with every offset moved (in zip64 form where
  // an offset no longer fits 32 bits).
  bool CopyRelocated(std::ostream& out, std::string& sError) const;

 private:
  bool ForEachEntry(const std::function<bool(std::uint64_t, const ziplayout::DirectoryEntry&)>& visit,
                    std::string& sError) const;
  bool CheckEntries(std::string& sError);
  bool CheckFileFolderClash(std::string& sError) const;
  std::string MovedEntry(const ziplayout::DirectoryEntry& entry) const;
  bool GivesExecuteBits(const ziplayout::DirectoryEntry& entry, ziplayout::DirectoryEntry& mended) const;
  std::string MovedEndRecords() const;

  std::string m_sPath;
  platform::UniqueFd m_fd;
  std::uint64_t m_nFileSize = 0;
  ziplayout::EndRecords m_end;
  std::uint64_t m_nStartOffset = 0;         // where the copy starts in the package
  std::uint64_t m_nMovedDirectorySize = 0;  // the directory with its offsets moved
  std::set<std::string> m_started;          // the started files' names, to mend
};

// Whether the archive at sPath holds a file (not a folder) whose name,
// with "." and doubled separators taken out, is sName; its directory is
// streamed. False too when the archive cannot be read.
bool PayloadZipHasFile(const std::string& sPath, const std::string& sName);

}  // namespace builder
