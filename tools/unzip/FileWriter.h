// Writes one file of a batch into its open folder: created on its final
// name with O_EXCL; only when that name exists is it written as an unnamed
// file (O_TMPFILE) linked in place once whole, so an existing file, or a
// link of that name, is replaced and never written through, and a killed
// run leaves no stray name (where the file system has no unnamed files, a
// fresh temporary name renamed over the final one). Its data is inflated on
// this thread, or for a large deflated entry on several (LargeEntry.h); its
// permission bits are set exactly, whatever the umask, and its time before
// it gets its name.
//
// With a list of changes (CreatedList.h) every file made or named is
// recorded first, and a file of the user's that an entry replaces is kept
// aside, not removed (TakenName.cpp). It does not open folders nor choose
// the file's number in the list: the worker that owns it does.
#pragma once

#include "EntryRules.h"
#include "LargeEntry.h"
#include "platform/system/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace unzip {

namespace created {
class FileRecords;
}

struct FileEntry;

// With nFiles > 0 the process stops itself (SIGSTOP) once, when its
// writers have written the data of that many files, before the last gets
// its name (kEnvStopAfter); for tests.
void StopAfterFiles(std::uint64_t nFiles);

// Each of a writer's two read buffers.
constexpr std::size_t kWorkerBuffer = 128 * 1024;

class FileWriter {
 public:
  // nId tells this writer's temporary and kept names apart from the
  // others'; records is its worker's share of the list (bKeepReplaced:
  // a list is kept).
  FileWriter(unsigned nId, int nArchiveFd, unsigned nUmask, std::uint64_t nLargeEntry, unsigned nWorkers,
             bool bKeepReplaced, created::FileRecords& records);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Where a file goes: its open folder, that folder's number in the list
  // and the number the file was announced under.
  struct Place {
    int nFolderFd;
    std::uint64_t nFolder;
    std::uint64_t nNumber;
  };

  // The whole file on its name sLeaf (sShown names it in messages); false
  // with sError set, and no name of this writer's left behind.
  bool Write(const FileEntry& file, const std::string& sLeaf, const Place& place, const std::string& sShown,
             std::string& sError);

 private:
  platform::UniqueFd CreateFile(const Place& place, const std::string& sLeaf, unsigned nMode, std::string& sTemp,
                                bool& bUnnamed);
  void NoteMade(std::uint64_t n, int nFd);
  bool WriteContent(const FileEntry& file, int nFd, const std::string& sShown, std::string& sError);
  // Replacing a name that is taken (TakenName.cpp).
  bool MoveAside(const Place& place, const std::string& sLeaf);
  bool ClearName(const Place& place, int nFd, const std::string& sLeaf);
  bool LinkInPlace(int nFd, const Place& place, const std::string& sLeaf);
  std::string FreshName(const char* pPrefix);

  unsigned m_nId;
  int m_nArchiveFd;
  unsigned m_nUmask;
  unsigned m_nTempCounter = 0;
  const bool m_bKeepReplaced;
  created::FileRecords& m_records;
  EntryReader m_reader;
  LargeEntryWriter m_large;
};

}  // namespace unzip
