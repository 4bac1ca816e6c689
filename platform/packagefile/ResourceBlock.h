// The resource block of a package file: the program's embedded resources.
//
// A package file is [program image][resource block][payload zip]. The block
// starts where the program's ELF image ends (computed from the image's own
// headers) and lists resources by type and name, each a plain text; a
// numeric Windows-style id is written "#<decimal>" (ResourceId). A resource
// is stored as it is or deflated; Read hands out its own bytes either way.
// This class only finds the block, checks every bound in it, and reads
// resources; it writes nothing and opens nothing: it reads the bytes it is
// handed (platform/packagefile/ByteSource.h), so a file on disk and the
// running program's own image are read alike (platform/system/PackageFile.h
// and OwnImage.h open them). The byte layout is in docs/package-format.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/packagefile/ByteSource.h"
#include "platform/packagefile/PackageDigest.h"

namespace platform {

// Resource types, as the numeric ids the program looks its resources up by.
constexpr int kResourceTypeString = 6;    // string table
constexpr int kResourceTypeRcData = 10;   // the package descriptions
constexpr int kResourceTypeIcon = 14;     // the program icon (group)
constexpr int kResourceTypeVersion = 16;  // the version record
constexpr int kResourceTypeHtml = 23;     // dialog pages

constexpr char kResourceBlockMagic[8] = {'U', 'P', 'D', 'P', 'K', 'R', 'B', '1'};
constexpr std::uint32_t kResourceBlockFormat = 4;
constexpr std::uint64_t kResourceHeaderSize = 112;
// Where the header holds the digest of the head (the image and the block)
// and the digest of the payload (platform/packagefile/PackageDigest.h).
constexpr std::uint64_t kDigestFieldOffset = 48;
constexpr std::uint64_t kPayloadDigestFieldOffset = 80;
constexpr std::uint32_t kMaxResourceEntries = 65536;
// A table entry after its type and name: data offset and stored size (8
// bytes each), storage (2), the resource's own size (8), its CRC-32 (4).
constexpr std::uint64_t kResourceEntryFieldsSize = 30;
// The largest resource a deflated entry may state: the reader allocates
// what the entry states before it inflates, so the bound caps what a
// damaged table can make it allocate.
constexpr std::uint64_t kMaxDeflatedResourceSize = 64ull * 1024 * 1024;

// How an entry's bytes lie in the block.
enum class ResourceStorage : std::uint16_t {
  kStored = 0,    // the resource's own bytes
  kDeflated = 1,  // a raw deflate stream (no zlib or gzip wrapper)
};

// "#<id>" for a numeric type or name.
std::string ResourceId(int nId);

// The CRC-32 a deflated entry states for its own bytes (the one of zip and
// gzip).
std::uint32_t ResourceCrc32(const void* pData, std::size_t nSize);

struct ResourceEntry {
  std::string sType;
  std::string sName;
  std::uint64_t nOffset = 0;      // from the start of the file
  std::uint64_t nStoredSize = 0;  // the bytes at nOffset
  ResourceStorage storage = ResourceStorage::kStored;
  std::uint64_t nSize = 0;  // the resource's own size, as Read gives it
  // A deflated resource's CRC-32 of its own bytes: a raw deflate stream
  // checks nothing itself. 0 for a stored one, which the digest guards.
  std::uint32_t nCrc32 = 0;
};

class ResourceBlock {
 public:
  // Reads and checks the block of a package file's bytes; the block keeps
  // the source and reads only through it, and sFilePath is kept for
  // messages. False, with Error() set, when the file has no block or any
  // bound in it is wrong; a null source is a file that could not be opened.
  bool Open(std::shared_ptr<const ByteSource> pSource, const std::string& sFilePath);

  const std::string& Error() const { return m_sError; }
  // After a failed Open: the file carries a block (its magic follows the
  // image), but the block or what it points at is cut short or wrong; or
  // the image itself is. False for a program that carries no block at all.
  bool IsDamaged() const { return m_bDamaged; }
  const std::string& FilePath() const { return m_sFilePath; }
  const std::vector<ResourceEntry>& Entries() const { return m_entries; }
  std::uint64_t ImageSize() const { return m_nImageSize; }
  std::uint64_t BlockSize() const { return m_nBlockSize; }
  std::uint64_t PayloadOffset() const { return m_nPayloadOffset; }
  std::uint64_t PayloadSize() const { return m_nPayloadSize; }

  // After a successful Open: whether the head (the image and the block, the
  // code and resources the program runs) is as the builder sealed it. False,
  // with Error() set and IsDamaged() true, when its digest differs or the
  // file cannot be read.
  bool CheckHeadDigest();
  // The same for the payload: everything after the block, to the end of the
  // file as it is now. Reads the whole payload, so it is left to the
  // callers that read it.
  bool CheckPayloadDigest();
  // The same in two halves, for a check beside other work: the hash starts
  // on nThreads threads of its own (null, with Error() set, when the file
  // cannot be read), and EndPayloadDigest waits for it on all cores and
  // judges it as CheckPayloadDigest does.
  std::unique_ptr<PackageDigestRun> StartPayloadDigest(unsigned nThreads);
  bool EndPayloadDigest(PackageDigestRun& run);
  // Both.
  bool CheckDigest();
  const PackageDigest& StoredDigest() const { return m_digest; }
  const PackageDigest& StoredPayloadDigest() const { return m_payloadDigest; }
  // Where the head ends and the payload's digest begins.
  std::uint64_t HeadSize() const { return m_nImageSize + m_nBlockSize; }

  // The entry of a type and name, or null.
  const ResourceEntry* Find(const std::string& sType, const std::string& sName) const;
  // The entry's own bytes, read from the file and inflated when deflated.
  // False when the read fails, or the deflated data is damaged: it does not
  // inflate to exactly nSize bytes, bytes are left after its end, or what
  // it inflates to does not have its CRC-32.
  bool Read(const ResourceEntry& entry, std::string& sData) const;

 private:
  // The steps of Open: the header after the image, then its table.
  bool ReadHeader(std::uint64_t& nCount, std::uint64_t& nTableSize);
  bool ReadTable(std::uint64_t nCount, std::uint64_t nTableSize);
  bool Fail(const std::string& sWhy);
  // A reader of the block's own bytes through the source it was opened by
  // (the path may name another file by now); false, the block marked
  // damaged, when there is none.
  bool HeldReader(PackageReader& read);
  // The bytes opened once; every read goes through them, never the path.
  std::shared_ptr<const ByteSource> m_pSource;
  std::string m_sFilePath;
  std::string m_sError;
  bool m_bDamaged = false;
  std::vector<ResourceEntry> m_entries;
  std::uint64_t m_nImageSize = 0;
  std::uint64_t m_nBlockSize = 0;
  std::uint64_t m_nPayloadOffset = 0;
  std::uint64_t m_nPayloadSize = 0;
  std::uint64_t m_nFileSize = 0;
  PackageDigest m_digest{};
  PackageDigest m_payloadDigest{};
};

// Writes exactly nSize bytes at nOffset of the package file.
using PackageWriter = std::function<bool(std::uint64_t nOffset, const void* pData, std::size_t nSize)>;

// Seals a package file of nFileSize bytes whose block starts at nImageSize
// and whose header is written: the payload's digest first, since the head's
// digest covers the field that holds it. False when a read or write fails
// or the header states a block that does not fit the file.
bool SealPackageDigests(const PackageReader& read, const PackageWriter& write, std::uint64_t nImageSize,
                        std::uint64_t nFileSize);

// The size of the ELF image at the start of the bytes: the end of its
// furthest header table, segment or section. False, with the reason, for
// bytes that are not a well-formed 64-bit or 32-bit little-endian ELF file.
bool ReadElfImageSize(const ByteSource& bytes, std::uint64_t& nSize, std::string& sError);

}  // namespace platform
