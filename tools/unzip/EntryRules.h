// How the unzip tool reads one entry, kept in one place so that the package
// builder checks a payload exactly the way its extraction will read it.
//
// An entry is extracted when its name is relative and free of '..'
// components, it is no symbolic link, it is stored or deflated without
// encryption, its local header agrees with the central directory (signature,
// method, sizes, CRC), and its data inflates to exactly its declared size
// with the right CRC. A name ending in a separator is a folder whatever mode
// bits it carries; an entry of another file type (a FIFO written by a zipper
// reading standard input, a device) is written as a regular file with its
// permission bits. Nothing here touches the target folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zip;

namespace ziplayout {
struct DirectoryEntry;
}

namespace unzip {

enum class EntryKind { File, Folder };

struct EntryPlan {
  std::string sName;                 // as libzip gives it, for messages
  std::vector<std::string> vParts;   // the name's components, '.' and empty ones dropped
  EntryKind eKind = EntryKind::File;
  unsigned nMode = 0;                // permission bits for a file
};

// What the central directory says of an entry's storage, for the local
// header check and the size limit.
struct StoredFacts {
  std::uint16_t nMethod = 0;
  std::uint32_t nCrc = 0;
  std::uint64_t nCompressedSize = 0;
  std::uint64_t nSize = 0;
  std::uint64_t nLocalOffset = 0;
};

StoredFacts FactsOf(const ziplayout::DirectoryEntry& entry);

// The entry nIndex of pArchive, which must be the same entry as our own
// reading of the directory found (entry): its name, kind and mode, and
// whether this tool can read its storage. False with a one-line reason.
bool PlanEntry(struct zip* pArchive, std::uint64_t nIndex, const ziplayout::DirectoryEntry& entry,
               unsigned nDefaultMode, EntryPlan& plan, std::string& sError);

// The local header at the entry's offset agrees with the central directory.
bool CheckLocalHeader(int nArchiveFd, const StoredFacts& facts, const std::string& sShown,
                      std::string& sError);

// Streams the entry's data through vBuffer into write, never more than its
// declared size; libzip checks the CRC when the data ends. write returns
// false with sError set.
using DataWriter = std::function<bool(const char* pData, std::size_t nSize, std::string& sError)>;
bool CopyEntryData(struct zip* pArchive, std::uint64_t nIndex, std::uint64_t nDeclaredSize,
                   std::vector<char>& vBuffer, const DataWriter& write, const std::string& sShown,
                   std::string& sError);

// sWhat, then ": " and sDetail with control characters made printable.
std::string Describe(const char* pWhat, const std::string& sDetail);

}  // namespace unzip
