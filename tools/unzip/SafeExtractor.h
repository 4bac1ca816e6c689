// Extracts every entry of one zip archive into one folder without ever
// writing outside it, on several cores. Its memory grows with the number of
// entries only while it checks them: 8 bytes a file (16 bytes an entry when
// the directory does not follow the data's order); writing them takes the
// same fixed budget whatever their number.
//
// The archive may sit behind other data (a package file: program image,
// resource block, then the zip with its offsets adjusted to the whole file);
// it is found from its end records, zip64 ones included. Our own reading of
// the central directory is the only index, and it is never held whole. A
// first pass checks every entry (EntryRules.h) before anything is created,
// so a refused entry leaves the target untouched, sums the files' declared
// sizes (which must fit the target's free space) and keeps what the checks
// across entries need: a 64-bit hash of each file's path (duplicates are
// confirmed by reading both names again; every folder on an entry's way is
// looked up among them, so that a path that is a file and a folder is
// refused before anything is written, with nothing held per folder) and, while
// the directory lists its entries in the order of their data (as zippers
// write them), the end of the last entry's data, which is all the overlap
// check then needs; a directory in another order gets a sorted table of
// every entry's span (16 bytes an entry). Then the directory is read again
// in batches: the folders are created as they come (walked with openat and
// O_NOFOLLOW from one to the next, so that a link planted in the target
// cannot redirect a write, with exact modes), and each batch's compact table
// (an entry's storage facts, its folder and its last name component in one
// shared arena) is read by every worker, and its files are shared out in
// runs of neighbouring entries, while the next batch is read. Data is read
// with pread from the one descriptor of the archive and inflated with zlib
// or libdeflate; a large deflated entry is inflated and written on two
// threads, or, when its stream comes in pieces, on several (LargeEntry.h).
// A file is created on its final name with O_EXCL; only when that name
// exists is it written as an unnamed file (O_TMPFILE) linked in place once
// whole, so an existing file, or a link of that name, is replaced and never
// written through, and a killed run leaves no stray name. When an entry name
// occurs twice only the later
// one is written, as it would be one after the other, whatever batches they
// fall in. The first failure in any worker stops the others and is the one
// reported.
//
// It restores modification times (the extended timestamp where an entry
// has one, else its MS-DOS time), a folder's after its content is written;
// it does not restore owners or folder modes (folders get 0755);
// of a file's mode it restores the permission bits stored by a Unix zipper
// (executable bits included) less group's and others' write, exactly,
// whatever the umask.
#pragma once

#include "ExtractBatch.h"
#include "platform/system/UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ziplayout {
struct DirectoryEntry;
struct EndRecords;
}  // namespace ziplayout

namespace unzip {

struct EntryPlan;
class FolderWalker;
class WorkerPool;

class SafeExtractor {
 public:
  SafeExtractor();
  ~SafeExtractor();
  SafeExtractor(const SafeExtractor&) = delete;
  SafeExtractor& operator=(const SafeExtractor&) = delete;

  // Each returns false with GetError set to a one-line reason.
  bool OpenArchive(const std::string& sArchivePath);
  // At most this many files in one batch (fewer than the usual only).
  void LimitBatch(std::size_t nFiles);
  // Deflated entries of at least this many bytes are inflated and written
  // on two threads (LargeEntry.h); 0 keeps the usual size.
  void SetLargeEntry(std::uint64_t nBytes);
  // nWorkers 0: chosen from the cores and the memory budget.
  bool ExtractAll(const std::string& sTargetFolder, unsigned nWorkers);
  const std::string& GetError() const { return m_sError; }

 private:
  // The checking pass (SafeExtractorCheck.cpp): it settles everything
  // about the archive before the target is touched.
  bool CheckEntries();
  bool CheckOverlapInAnyOrder();
  bool FindRepeatedNames();
  bool FindFileFolderClash(const std::vector<std::uint64_t>& vFileHashes);
  bool IsFilePath(std::uint64_t nHash, const std::string& sPath) const;
  bool IsOverwritten(std::uint64_t nEntry, std::uint64_t nHash) const;
  bool OpenTarget(const std::string& sTargetFolder);
  bool CheckFreeSpace();
  bool ExtractFiles(unsigned nWorkers);
  bool TakeEntry(std::uint64_t nIndex, const ziplayout::DirectoryEntry& entry, const EntryPlan& plan,
                 FolderWalker& folders, Batch& batch);
  bool HandOver(WorkerPool& pool, int& nFilling, bool bLast);
  bool StampFolders();
  std::string NameOfEntry(std::uint64_t nEntry) const;
  bool ReadPathAt(std::uint64_t nDirectoryOffset, std::string& sPath) const;
  ziplayout::EndRecords Directory() const;
  bool Fail(const std::string& sError);

  platform::UniqueFd m_archiveFd;
  std::uint64_t m_nArchiveSize;
  platform::UniqueFd m_rootFd;
  unsigned m_nDefaultFileMode;  // for an entry without permission bits
  unsigned m_nUmask;
  std::uint64_t m_nDirectoryOffset;
  std::uint64_t m_nDirectorySize;
  std::uint64_t m_nEntryCount;
  std::uint64_t m_nNameSeed;      // keys the name hashes of this run
  std::uint64_t m_nNeeded;        // the declared sizes of the files written
  bool m_bAnyOrder;               // the data is not in directory order
  bool m_bFolderEntries = false;  // the archive lists folders of its own
  std::size_t m_nBatchFiles;
  std::uint64_t m_nLargeEntry;
  // Hashes of names that more than one file has (sorted), and the entries
  // among those files that are written: the last of each name (sorted).
  std::vector<std::uint64_t> m_vRepeatedHashes;
  std::vector<std::uint64_t> m_vLastOfName;
  // The batch the workers extract and the one read meanwhile.
  Batch m_batches[2];
  std::string m_sError;
};

}  // namespace unzip
