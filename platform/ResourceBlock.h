// The resource block of a package file: the program's embedded resources.
//
// A package file is [program image][resource block][payload zip]. The block
// starts where the program's ELF image ends (computed from the image's own
// headers) and lists resources by type and name, each a plain text; a
// numeric Windows-style id is written "#<decimal>" (ResourceId). A resource
// is stored as it is or deflated; Read hands out its own bytes either way.
// This class only finds the block, checks every bound in it, and reads
// resources; it writes nothing. The byte layout is in
// docs/package-format.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/PackageDigest.h"
#include <string>
#include <vector>

namespace platform {

// Resource types, as the numeric ids the program looks its resources up by.
constexpr int kResourceTypeString = 6;    // string table
constexpr int kResourceTypeRcData = 10;   // the package descriptions
constexpr int kResourceTypeIcon = 14;     // the program icon (group)
constexpr int kResourceTypeVersion = 16;  // the version record
constexpr int kResourceTypeHtml = 23;     // dialog pages

constexpr char kResourceBlockMagic[8] = {'U', 'P', 'D', 'P', 'K', 'R', 'B', '1'};
constexpr std::uint32_t kResourceBlockFormat = 3;
constexpr std::uint64_t kResourceHeaderSize = 80;
// Where the header holds the package digest (platform/PackageDigest.h).
constexpr std::uint64_t kDigestFieldOffset = 48;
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
  // Reads and checks the block of a package file. False, with Error() set,
  // when the file has no block or any bound in it is wrong.
  bool Open(const std::string& sFilePath);
  // The same for a file already open: the block takes the descriptor and
  // reads only through it; sFilePath is kept for messages.
  bool OpenHeld(int nDescriptor, const std::string& sFilePath);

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

  // After a successful Open: whether everything after the image is as the
  // builder sealed it. False, with Error() set and IsDamaged() true, when the
  // digest differs or the file cannot be read. Reads the whole file, so it
  // is left to the callers that act on the package.
  bool CheckDigest();
  const PackageDigest& StoredDigest() const { return m_digest; }

  // The entry of a type and name, or null.
  const ResourceEntry* Find(const std::string& sType, const std::string& sName) const;
  // The entry's own bytes, read from the file and inflated when deflated.
  // False when the read fails, or the deflated data is damaged: it does not
  // inflate to exactly nSize bytes, bytes are left after its end, or what
  // it inflates to does not have its CRC-32.
  bool Read(const ResourceEntry& entry, std::string& sData) const;

 private:
  struct Descriptor {
    int nFd = -1;
    ~Descriptor();
  };
  // The file opened once; every read goes through it, never the path again.
  std::shared_ptr<Descriptor> m_pFile;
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
};

// The digest of a package file whose block starts at nImageSize and whose
// file is nFileSize bytes long, read through read (see PackageDigest.h).
bool ComputeBlockDigest(const PackageReader& read, std::uint64_t nImageSize, std::uint64_t nFileSize,
                        PackageDigest& digest);

// The size of the ELF image at the start of a file: the end of its furthest
// header table, segment or section. False, with the reason, for a file that
// is not a well-formed 64-bit or 32-bit little-endian ELF file.
bool ReadElfImageSize(const std::string& sFilePath, std::uint64_t& nSize, std::string& sError);

// The path of the running program's own file, as text for names and log
// lines only: once the file is removed or renamed it names something else.
// Nothing opens it; the program reads itself through the held image.
std::string OwnProgramPath();

// Opens the running program's own file once and holds it for the life of
// the process; main calls it first, before anything can rename or remove
// the file. False when it cannot be opened.
bool HoldOwnImage();
// The held image's descriptor (-1 when it could not be opened), for the
// platform layer's starts.
int OwnImageDescriptor();
// The name a started program that inherits the held image opens it by
// (Process::InheritOwnImage), "/proc/self/fd/N"; empty without an image.
std::string OwnImageChildPath();

// The running program's own block, opened from the held image and its
// digest checked once; null when the program has none (a bare build) or it
// is damaged. OwnResourceBlockError tells why.
const ResourceBlock* OwnResourceBlock();
const std::string& OwnResourceBlockError();
// The own block is there but damaged or truncated (see IsDamaged).
bool OwnResourceBlockDamaged();

// A resource of the running program, loaded once and kept for the life of
// the process: the pointer stays valid and is never freed by the caller.
bool LoadOwnResource(const std::string& sType, const std::string& sName, const void*& pData,
                     std::size_t& nSize);

// The same, telling a resource the program does not carry from one it
// carries but cannot read (its bytes cannot be read or do not inflate).
enum class ResourceLoad { kLoaded, kNotFound, kUnreadable };
ResourceLoad LoadOwnResourceChecked(const std::string& sType, const std::string& sName, const void*& pData,
                                    std::size_t& nSize);

}  // namespace platform
