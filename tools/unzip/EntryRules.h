// How the unzip tool reads one entry, kept in one place so that the package
// builder checks a payload exactly the way its extraction will read it.
//
// An entry is extracted when its name is relative, free of '..' components
// and valid UTF-8 without control characters (taken as the bytes stored,
// never re-coded by a guess at a legacy code page), no longer than the
// system takes (NAME_MAX for a component, PATH_MAX for the whole path), it
// is no symbolic link, it is stored or deflated without encryption, its
// local header agrees with the central directory (signature, method, sizes,
// CRC), and its data
// inflates to exactly its declared size with the right CRC. No two entries'
// local records (header and data) may share a byte, so that one stored piece
// of data is never extracted many times over, and none may reach into the
// central directory. A name ending in a separator is a folder whatever mode
// bits it carries; an entry of another file type (a FIFO written by a zipper
// reading standard input, a device) is written as a regular file with its
// permission bits. Nothing here touches the target folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;
struct libdeflate_decompressor;

namespace ziplayout {
struct DirectoryEntry;
}

namespace unzip {

enum class EntryKind { File, Folder };

// The longest component (NAME_MAX) and the longest path below the target
// (PATH_MAX less its terminating zero) an entry may have.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxPathLength = 4095;

struct EntryPlan {
  std::string sName;                // the stored bytes
  std::vector<std::string> vParts;  // the name's components, '.' and empty ones dropped
  EntryKind eKind = EntryKind::File;
  unsigned nMode = 0;  // permission bits for a file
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

// From a directory entry or any record that keeps these under their names.
template <typename Entry>
StoredFacts FactsOf(const Entry& entry) {
  StoredFacts facts;
  facts.nMethod = entry.nMethod;
  facts.nCrc = entry.nCrc;
  facts.nCompressedSize = entry.nCompressedSize;
  facts.nSize = entry.nSize;
  facts.nLocalOffset = entry.nLocalOffset;
  return facts;
}

// The entry as our reading of the central directory found it: its name, kind
// and mode, and whether this tool can read its storage. False with a
// one-line reason.
bool PlanDirectoryEntry(const ziplayout::DirectoryEntry& entry, unsigned nDefaultMode, EntryPlan& plan,
                        std::string& sError);

// The local header at the entry's offset agrees with the central directory,
// on its name as well when pName (the directory's bytes of it) is given;
// pDataOffset, when given, receives where the entry's data begins.
bool CheckLocalHeader(int nArchiveFd, const StoredFacts& facts, const std::string& sShown, std::string& sError,
                      std::uint64_t* pDataOffset = nullptr, const std::string* pName = nullptr);

// The bytes an entry's local record takes: [nStart, nEnd).
struct LocalSpan {
  std::uint64_t nStart;
  std::uint64_t nEnd;
  std::uint64_t nEntry;  // the caller's number for the entry
};

// Sorts vSpans and finds a span that shares bytes with another or ends past
// nLimit (where the central directory begins); its nEntry in nEntry.
bool FindOverlap(std::vector<LocalSpan>& vSpans, std::uint64_t nLimit, std::uint64_t& nEntry);

// A 64-bit hash of a path below the target, keyed by a seed the caller
// draws at random, so that no archive can be made of names whose hashes meet
// (a pair that does costs a second look at both names, never a wrong
// answer). A path's hash is its last component's keyed by its parent's (the
// seed at the root): one walk along a name gives every folder on its way a
// hash comparable with a file's path hash.
std::uint64_t ChildPathHash(std::uint64_t nParent, std::string_view sName);
std::uint64_t PathHash(const std::vector<std::string>& vParts, std::size_t nCount, std::uint64_t nSeed);

// The first nCount components '/'-joined.
std::string JoinedPath(const std::vector<std::string>& vParts, std::size_t nCount);

// The name is UTF-8 without C0, DEL or C1 control characters.
bool CheckEntryName(const std::string& sName, std::string& sError);

// write returns false with sError set.
using DataWriter = std::function<bool(const char* pData, std::size_t nSize, std::string& sError)>;
// Reads entries' data straight from the archive's descriptor (pread, so one
// descriptor serves every reader) and inflates it: never more than the
// declared size reaches write, a short entry or a wrong CRC fails it. An
// entry whose data and result both fit the buffers is inflated in one call
// by libdeflate (linked statically, some twice as fast as zlib); a larger one
// streams through zlib. CRCs are libdeflate's (several times zlib's speed).
// One reader per thread; its buffers and inflate states serve entry after
// entry.
class EntryReader {
 public:
  explicit EntryReader(std::size_t nBufferSize);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  bool Read(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, const DataWriter& write,
            const std::string& sShown, std::string& sError);

 private:
  bool InflateWhole(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, const DataWriter& write,
                    const std::string& sShown, std::uint32_t& nCrc, std::string& sError);
  bool Inflate(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, const DataWriter& write,
               const std::string& sShown, std::uint32_t& nCrc, std::string& sError);

  std::size_t m_nBufferSize;
  std::unique_ptr<char[]> m_pIn;  // not zeroed: every byte used is read first
  std::unique_ptr<char[]> m_pOut;
  std::unique_ptr<struct z_stream_s> m_pStream;
  bool m_bStreamReady = false;
  struct libdeflate_decompressor* m_pWhole = nullptr;
};

// sWhat, then ": " and sDetail with control characters, bytes outside valid
// UTF-8 and backslashes escaped (\xNN, \\), so that one line names the bytes.
std::string Describe(const char* pWhat, const std::string& sDetail);
// sShown, then ": " and the text of errno as it stands now.
std::string ErrnoText(const std::string& sShown);

}  // namespace unzip
