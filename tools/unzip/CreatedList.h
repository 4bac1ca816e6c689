// The list of what an extraction changes in its target, for a caller that
// may have to take it back. It is written ahead: a record is in the file
// before the change it tells of is made, so whatever ends the tool (a
// failure, a signal, a kill, a full disk) leaves no change unlisted, and a
// record that cannot be written stops the extraction before that change.
//
// The records, their shapes and the kept files' prefix are the runner's
// too, which reads the list back: platform/system/CreatedListRecords.h.
// The caller may have written lines before the tool's (its header) and
// adds its own after (the mark that the extraction stands). Off unless
// the caller names a file for it (kEnvCreatedList).
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace unzip {
namespace created {

// Opens the list file for appending (made when missing, never through a
// link). False, with errno set, when it cannot be opened.
bool Open(const char* pPath);
// Whether a list is being kept: nothing is replaced or made then without a
// record first.
bool Keeping();
// Writes what is gathered and closes the list; false when a write failed.
bool Close();

// A folder entered (bNew false) or about to be made (bNew true, written out
// now); its number in nId. False, errno set, when the list could not be
// written: the folder must then not be made.
bool Folder(std::uint64_t nParent, const std::string& sName, bool bNew, std::uint64_t& nId);
// The times of folder nId, entered, as they were before anything in it
// changed (goes out before the next change is made).
void FolderTimes(std::uint64_t nId, const struct stat& info);
// Folder nId, announced as new, was made and is this inode.
void FolderMade(std::uint64_t nId, const struct stat& info);
// The folder announced as new was there after all.
void FolderTaken(std::uint64_t nId);

// One worker's records of files. Files are announced a run at a time, in
// one write, before any of them is made; what became of each is gathered
// and goes out with the next write.
class FileRecords {
 public:
  // Queues the announcement of a file to be made on its name; bFree: the
  // name was free just before (what stands on it later, the caller may
  // take for the tool's).
  void Announce(std::uint64_t nFolder, const std::string& sName, bool bFree);
  // Writes the queued records now; the announced files are numbered from
  // nFirst in the order announced. False, errno set, on a failed write.
  bool Write(std::uint64_t& nFirst);
  // What became of file n.
  void Made(std::uint64_t n, const struct stat& info);
  void NotMade(std::uint64_t n);
  // An inode about to get a name (written now, with what is queued).
  bool Naming(std::uint64_t nFolder, const struct stat& info, const std::string& sName);
  // A file about to be renamed aside to sKept (written now, with what is
  // queued).
  bool Kept(std::uint64_t nFolder, const struct stat& kept, const std::string& sKept, const std::string& sName);
  // Writes what is queued.
  bool Flush();
  // Whether a write of the list has failed (the reason for a change not
  // made).
  bool Failed() const;

 private:
  std::string m_sQueued;
  std::size_t m_nAnnounced = 0;
};

}  // namespace created
}  // namespace unzip
