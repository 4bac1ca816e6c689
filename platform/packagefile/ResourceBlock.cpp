/*
 * Finds and checks the resource block that follows a package's ELF image, reads its entries, and
 * seals or checks the two package digests. Open works in order: ReadElfImageSize finds where the
 * block starts, ReadHeader reads the fixed 112-byte header, and ReadTable reads the entries. Every
 * failure goes through Fail, so a failed Open leaves Error() set and no entries. The source given
 * to Open is kept and shared into every digest reader and into Read. The digest checks compare
 * against the two digests that ReadHeader copied out of the header.
 */
#include "platform/packagefile/ResourceBlock.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libdeflate.h>

namespace platform {
namespace {

// Little-endian value of nBytes bytes, built from the last byte down: bytes 34 12 give 0x1234. The
// ELF fields, the block header and the table entries are all read this way.
std::uint64_t GetLe(const unsigned char* p, int nBytes) {
  std::uint64_t v = 0;
  for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// a + b <= limit, without overflow.
bool FitsWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a <= limit && b <= limit - a; }

// The stated fields agree with the storage: a stored resource is its
// bytes, a deflated one stays within the bound the reader allocates for.
bool FieldsFit(const ResourceEntry& entry) {
  switch (entry.storage) {
    case ResourceStorage::kStored:
      return entry.nSize == entry.nStoredSize && entry.nCrc32 == 0;
    case ResourceStorage::kDeflated:
      return entry.nSize <= kMaxDeflatedResourceSize && entry.nStoredSize > 0;
  }
  // Reached for a storage value outside the enum, which a caller-built entry passed to Read can
  // carry; such an entry never fits.
  return false;
}

// Inflates a whole raw deflate stream into exactly nSize bytes of the CRC
// given; a stream that ends short of them, runs past them or leaves input
// unread is damaged.
bool Inflate(const std::string& sDeflated, std::uint64_t nSize, std::uint32_t nCrc32, std::string& sData) {
  // The unique_ptr frees the decompressor on every return path.
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> pInflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!pInflater) return false;
  // The output is sized to the stated size in advance; FieldsFit has already capped that size at
  // kMaxDeflatedResourceSize for every caller.
  sData.assign(static_cast<std::size_t>(nSize), '\0');
  std::size_t nRead = 0;
  std::size_t nWritten = 0;
  // The _ex form reports how much input was consumed and how much output was written, so a stream
  // with trailing bytes, or one that stops early, is told apart from a complete one.
  const libdeflate_result result = libdeflate_deflate_decompress_ex(pInflater.get(), sDeflated.data(), sDeflated.size(),
                                                                    &sData[0], sData.size(), &nRead, &nWritten);
  // The CRC is checked last, over the full output, because raw deflate carries no check of its
  // own.
  return result == LIBDEFLATE_SUCCESS && nRead == sDeflated.size() && nWritten == sData.size() &&
         ResourceCrc32(sData.data(), sData.size()) == nCrc32;
}

}  // namespace

// A numeric id in text form: 10 gives "#10", so numeric and named resources share one string
// lookup in Find.
std::string ResourceId(int nId) { return "#" + std::to_string(nId); }

// libdeflate's CRC: some 12 KB more in every package than a table made at
// first use, but a byte-at-a-time CRC over the unzip tool and zlib cost
// every extraction about 1.3 ms before the tool could start.
std::uint32_t ResourceCrc32(const void* pData, std::size_t nSize) { return libdeflate_crc32(0, pData, nSize); }

// The image ends at the furthest byte claimed by the header, the two header tables, any segment or
// any section that takes file space; the resource block must begin there.
bool ReadElfImageSize(const ByteSource& in, std::uint64_t& nSize, std::string& sError) {
  std::uint64_t nFileSize = in.Size();
  unsigned char ident[64] = {};
  // At least the 52-byte 32-bit header must exist, and 64 bytes are read when the file has them,
  // to cover the 64-bit header. Bytes 0-3 must be the ELF magic, and byte 5 (EI_DATA) must be 1,
  // which means little-endian.
  if (nFileSize < 52 || !in.ReadAt(0, ident, nFileSize < 64 ? 52 : 64) ||
      std::memcmp(ident,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      ident[5] != 1) {
    sError = "not a little-endian ELF file";
    return false;
  }
  // Byte 4 (EI_CLASS) selects the layout: 1 for 32-bit, 2 for 64-bit. Every field offset below
  // depends on it.
  bool b64 = ident[4] == 2;
  if (!b64 && ident[4] != 1) {
    sError = "unknown ELF class";
    return false;
  }
  // e_phoff and e_shoff take 8 bytes in a 64-bit header and 4 in a 32-bit one, which shifts every
  // later field; e_ehsize, for example, is at 52 or at 40.
  std::uint64_t nPhOff = b64 ? GetLe(ident + 32, 8) : GetLe(ident + 28, 4);
  std::uint64_t nShOff = b64 ? GetLe(ident + 40, 8) : GetLe(ident + 32, 4);
  std::uint64_t nEhSize = GetLe(ident + (b64 ? 52 : 40), 2);
  std::uint64_t nPhEntSize = GetLe(ident + (b64 ? 54 : 42), 2);
  std::uint64_t nPhNum = GetLe(ident + (b64 ? 56 : 44), 2);
  std::uint64_t nShEntSize = GetLe(ident + (b64 ? 58 : 46), 2);
  std::uint64_t nShNum = GetLe(ident + (b64 ? 60 : 48), 2);
  // The end starts at the header's own stated size and only grows through extend.
  std::uint64_t nEnd = nEhSize;
  // Grows the end to cover [nOff, nOff + nLen), but first rejects any range that runs past the
  // file size, so no claimed segment can push the end beyond the bytes that exist.
  auto extend = [&](std::uint64_t nOff, std::uint64_t nLen) {
    if (!FitsWithin(nOff, nLen, nFileSize)) return false;
    if (nOff + nLen > nEnd) nEnd = nOff + nLen;
    return true;
  };
  // These are the smallest program-header and section-header entry sizes for each class. The loops
  // read this many bytes from each entry, so a smaller stated entry size would make those reads
  // run into the next entry.
  std::uint64_t nMinPh = b64 ? 56 : 32;
  std::uint64_t nMinSh = b64 ? 64 : 40;
  // Counts and entry sizes are 16-bit, so their product always fits in 64 bits. For example, 3
  // program headers of 56 bytes claim 168 bytes from e_phoff.
  if ((nPhNum && (nPhEntSize < nMinPh || !extend(nPhOff, nPhNum * nPhEntSize))) ||
      (nShNum && (nShEntSize < nMinSh || !extend(nShOff, nShNum * nShEntSize)))) {
    sError = "ELF header tables lie outside the file";
    return false;
  }
  for (std::uint64_t i = 0; i < nPhNum; ++i) {
    unsigned char ph[56];
    if (!in.ReadAt(nPhOff + i * nPhEntSize, ph, nMinPh)) return sError = "cannot read ELF segment", false;
    // p_offset and p_filesz sit at 8 and 32 in a 64-bit entry, and at 4 and 16 in a 32-bit one.
    std::uint64_t nOff = b64 ? GetLe(ph + 8, 8) : GetLe(ph + 4, 4);
    std::uint64_t nLen = b64 ? GetLe(ph + 32, 8) : GetLe(ph + 16, 4);
    if (!extend(nOff, nLen)) return sError = "ELF segment lies outside the file", false;
  }
  for (std::uint64_t i = 0; i < nShNum; ++i) {
    unsigned char sh[64];
    if (!in.ReadAt(nShOff + i * nShEntSize, sh, nMinSh)) return sError = "cannot read ELF section", false;
    std::uint64_t nType = GetLe(sh + 4, 4);
    if (nType == 8) continue;  // SHT_NOBITS takes no room in the file
    // sh_offset and sh_size, at 24 and 32 or at 16 and 20.
    std::uint64_t nOff = b64 ? GetLe(sh + 24, 8) : GetLe(sh + 16, 4);
    std::uint64_t nLen = b64 ? GetLe(sh + 32, 8) : GetLe(sh + 20, 4);
    if (!extend(nOff, nLen)) return sError = "ELF section lies outside the file", false;
  }
  nSize = nEnd;
  return true;
}

// Every failure of Open ends here, so no entries from a partly read table stay visible.
bool ResourceBlock::Fail(const std::string& sWhy) {
  m_sError = sWhy;
  m_entries.clear();
  return false;
}

bool ResourceBlock::Open(std::shared_ptr<const ByteSource> pSource, const std::string& sFilePath) {
  m_pSource = std::move(pSource);
  m_sFilePath = sFilePath;
  m_entries.clear();
  m_sError.clear();
  // Every failure counts as damage unless ReadHeader finds no magic at all. A null source or a
  // malformed image therefore leaves IsDamaged() true.
  m_bDamaged = true;
  if (!m_pSource) return Fail("cannot open " + sFilePath);
  // ReadElfImageSize sets m_sError itself, and the entries were already cleared above.
  if (!ReadElfImageSize(*m_pSource, m_nImageSize, m_sError)) return false;
  std::uint64_t nCount = 0;
  std::uint64_t nTableSize = 0;
  if (!ReadHeader(nCount, nTableSize) || !ReadTable(nCount, nTableSize)) return false;
  m_bDamaged = false;
  return true;
}

bool ResourceBlock::ReadHeader(std::uint64_t& nCount, std::uint64_t& nTableSize) {
  const std::uint64_t nFileSize = m_pSource->Size();
  m_nFileSize = nFileSize;
  // Whatever follows the image: a block begins with its magic, even one cut
  // short inside its header.
  unsigned char header[kResourceHeaderSize] = {};
  // Only bytes after the image are read, up to the header size, and the magic is compared over as
  // many of its 8 bytes as are present. With 5 bytes after the image, those 5 are compared, so a
  // block cut short inside its magic still counts as a block.
  const std::uint64_t nAfterImage = nFileSize > m_nImageSize ? nFileSize - m_nImageSize : 0;
  const std::uint64_t nHeaderBytes = std::min<std::uint64_t>(nAfterImage, kResourceHeaderSize);
  const std::uint64_t nMagicBytes = std::min<std::uint64_t>(nHeaderBytes, sizeof(kResourceBlockMagic));
  if (nHeaderBytes == 0 || !m_pSource->ReadAt(m_nImageSize, header, nHeaderBytes) ||
      std::memcmp(header, kResourceBlockMagic, static_cast<std::size_t>(nMagicBytes)) != 0) {
    // No magic means the program simply has no block, which is not damage.
    m_bDamaged = false;
    return Fail("the program carries no resource block");
  }
  if (nHeaderBytes < kResourceHeaderSize) return Fail("resource block is truncated");
  if (GetLe(header + 8, 4) != kResourceBlockFormat) return Fail("unknown resource block format");
  // Header fields by offset: count at 12, table size at 16, block size at 24, payload offset at 32
  // and payload size at 40. The two digests follow at 48 and 80.
  nCount = GetLe(header + 12, 4);
  nTableSize = GetLe(header + 16, 8);
  m_nBlockSize = GetLe(header + 24, 8);
  m_nPayloadOffset = GetLe(header + 32, 8);
  m_nPayloadSize = GetLe(header + 40, 8);
  std::memcpy(m_digest.data(), header + kDigestFieldOffset, m_digest.size());
  std::memcpy(m_payloadDigest.data(), header + kPayloadDigestFieldOffset, m_payloadDigest.size());
  // The count is bounded here, before ReadTable loops over it.
  if (nCount > kMaxResourceEntries) return Fail("resource block: too many entries");
  // The block must lie inside the file, and the header plus table must lie inside the block. That
  // bounds the table size that ReadTable allocates and reads.
  if (!FitsWithin(m_nImageSize, m_nBlockSize, nFileSize) ||
      !FitsWithin(kResourceHeaderSize, nTableSize, m_nBlockSize)) {
    return Fail("resource block is truncated or damaged");
  }
  const std::uint64_t nBlockEnd = m_nImageSize + m_nBlockSize;
  // A payload of size 0 has no position to check. A nonempty one must start at or after the
  // block's end and end within the file.
  if (m_nPayloadSize != 0 &&
      (m_nPayloadOffset < nBlockEnd || !FitsWithin(m_nPayloadOffset, m_nPayloadSize, nFileSize))) {
    return Fail("payload lies outside the package file");
  }
  return true;
}

bool ResourceBlock::ReadTable(std::uint64_t nCount, std::uint64_t nTableSize) {
  std::string sTable(static_cast<std::size_t>(nTableSize), '\0');
  if (!m_pSource->ReadAt(m_nImageSize + kResourceHeaderSize, &sTable[0], nTableSize)) {
    return Fail("resource block is truncated");
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sTable.data());
  std::uint64_t nPos = 0;
  // Offsets in the table are relative to the block start, and resource data may only begin after
  // the header and the table.
  const std::uint64_t nDataStart = kResourceHeaderSize + nTableSize;
  // Reads a 2-byte length and then that many bytes, advancing nPos; false when either would run
  // past the table.
  auto takeText = [&](std::string& sOut) {
    if (!FitsWithin(nPos, 2, nTableSize)) return false;
    std::uint64_t nLen = GetLe(p + nPos, 2);
    nPos += 2;
    if (!FitsWithin(nPos, nLen, nTableSize)) return false;
    sOut.assign(reinterpret_cast<const char*>(p + nPos), static_cast<std::size_t>(nLen));
    nPos += nLen;
    return true;
  };
  for (std::uint64_t i = 0; i < nCount; ++i) {
    ResourceEntry entry;
    // Each entry is its type, its name, then 30 fixed bytes. With type "#10" and name "#1" it
    // takes 2+3+2+2+30 = 39 bytes.
    if (!takeText(entry.sType) || !takeText(entry.sName) || !FitsWithin(nPos, kResourceEntryFieldsSize, nTableSize)) {
      return Fail("resource table is damaged");
    }
    std::uint64_t nRel = GetLe(p + nPos, 8);
    entry.nStoredSize = GetLe(p + nPos + 8, 8);
    const std::uint64_t nStorage = GetLe(p + nPos + 16, 2);
    entry.nSize = GetLe(p + nPos + 18, 8);
    entry.nCrc32 = static_cast<std::uint32_t>(GetLe(p + nPos + 26, 4));
    nPos += kResourceEntryFieldsSize;
    const std::string sWhat = "resource '" + entry.sType + "/" + entry.sName + "'";
    // The data must lie after the table and within the block, so no entry's bytes overlap the
    // header, the table or the payload.
    if (nRel < nDataStart || !FitsWithin(nRel, entry.nStoredSize, m_nBlockSize)) {
      return Fail(sWhat + " lies outside the block");
    }
    if (nStorage != static_cast<std::uint16_t>(ResourceStorage::kStored) &&
        nStorage != static_cast<std::uint16_t>(ResourceStorage::kDeflated)) {
      return Fail(sWhat + " is stored in an unknown way");
    }
    entry.storage = static_cast<ResourceStorage>(nStorage);
    if (!FieldsFit(entry)) return Fail(sWhat + " states a size or check that does not fit its data");
    // Kept as a file offset, so Read needs no further arithmetic.
    entry.nOffset = m_nImageSize + nRel;
    m_entries.push_back(entry);
  }
  // The entries must fill the table exactly; leftover bytes count as damage.
  if (nPos != nTableSize) return Fail("resource table is damaged");
  return true;
}

namespace {

// Covers [0, image + block), with the head digest's own field at nImageSize + 48 read as zeros, so
// writing the digest there does not change what it covers.
bool ComputeHeadDigest(const PackageReader& read, std::uint64_t nImageSize, std::uint64_t nHeadSize,
                       PackageDigest& digest) {
  return ComputePackageDigest(read, 0, nHeadSize, nImageSize + kDigestFieldOffset, digest);
}

}  // namespace

bool SealPackageDigests(const PackageReader& read, const PackageWriter& write, std::uint64_t nImageSize,
                        std::uint64_t nFileSize) {
  unsigned char size[8];
  // The block size is read straight from header offset 24, without Open, so sealing works on a
  // file that is still being built.
  if (!FitsWithin(nImageSize, kResourceHeaderSize, nFileSize) || !read(nImageSize + 24, size, sizeof size)) {
    return false;
  }
  const std::uint64_t nBlockSize = GetLe(size, 8);
  if (!FitsWithin(nImageSize, nBlockSize, nFileSize)) return false;
  const std::uint64_t nHeadSize = nImageSize + nBlockSize;
  PackageDigest payload{};
  PackageDigest head{};
  // The && chain stops at the first failed computation or write, leaving the later digest field
  // unwritten.
  return ComputePackageDigest(read, nHeadSize, nFileSize, kNoDigestField, payload) &&
         write(nImageSize + kPayloadDigestFieldOffset, payload.data(), payload.size()) &&
         ComputeHeadDigest(read, nImageSize, nHeadSize, head) &&
         write(nImageSize + kDigestFieldOffset, head.data(), head.size());
}

bool ResourceBlock::HeldReader(PackageReader& read) {
  if (!m_pSource) {
    m_bDamaged = true;
    return m_sError = "cannot read " + m_sFilePath, false;
  }
  // The reader shares the source, so a digest run outlives no bytes.
  read = [pSource = m_pSource](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    return pSource->ReadAt(nOffset, pBuffer, nSize);
  };
  return true;
}

// A read failure and a mismatch both mark the block damaged; only the message tells them apart.
bool ResourceBlock::CheckHeadDigest() {
  PackageReader read;
  if (!HeldReader(read)) return false;
  PackageDigest computed{};
  const bool bRead = ComputeHeadDigest(read, m_nImageSize, HeadSize(), computed);
  if (bRead && computed == m_digest) return true;
  m_bDamaged = true;
  m_sError = bRead ? "the package digest does not match its contents" : "cannot read " + m_sFilePath;
  return false;
}

bool ResourceBlock::CheckPayloadDigest() {
  // With zero threads of its own, all hashing happens inside Finish, on the calling thread and its
  // helpers.
  std::unique_ptr<PackageDigestRun> pRun = StartPayloadDigest(0);
  return pRun && EndPayloadDigest(*pRun);
}

std::unique_ptr<PackageDigestRun> ResourceBlock::StartPayloadDigest(unsigned nThreads) {
  PackageReader read;
  if (!HeldReader(read)) return nullptr;
  // To the end of the file as it is now: bytes appended since the start
  // break the seal too, and a file cut short since fails the reads.
  const std::uint64_t nFileSize = std::max(m_pSource->Size(), HeadSize());
  return std::make_unique<PackageDigestRun>(std::move(read), HeadSize(), nFileSize, kNoDigestField, nThreads);
}

bool ResourceBlock::EndPayloadDigest(PackageDigestRun& run) {
  PackageDigest computed{};
  // Blocks until every piece is hashed, with the calling thread joining in and up to
  // kMaxDigestThreads threads in all.
  const bool bRead = run.Finish(computed);
  if (bRead && computed == m_payloadDigest) return true;
  m_bDamaged = true;
  m_sError = bRead ? "the payload does not match the package digest" : "cannot read " + m_sFilePath;
  return false;
}

// The head is checked first, and the payload is read only if the head passes.
bool ResourceBlock::CheckDigest() { return CheckHeadDigest() && CheckPayloadDigest(); }

// Linear search in table order; type and name must match exactly, case included.
const ResourceEntry* ResourceBlock::Find(const std::string& sType, const std::string& sName) const {
  for (const ResourceEntry& entry : m_entries) {
    if (entry.sType == sType && entry.sName == sName) return &entry;
  }
  return nullptr;
}

bool ResourceBlock::Read(const ResourceEntry& entry, std::string& sData) const {
  sData.clear();
  // The fields are checked again as Open checks them, so an entry of the
  // caller's own cannot make the reader inflate past the bound.
  if (!m_pSource || !FieldsFit(entry)) return false;
  // A stored resource is read straight into this buffer, which is then swapped out, so no second
  // copy is made.
  std::string sStored(static_cast<std::size_t>(entry.nStoredSize), '\0');
  // A zero-size entry skips the read.
  if (entry.nStoredSize != 0 && !m_pSource->ReadAt(entry.nOffset, &sStored[0], entry.nStoredSize)) return false;
  if (entry.storage == ResourceStorage::kStored) {
    sData.swap(sStored);
    return true;
  }
  if (Inflate(sStored, entry.nSize, entry.nCrc32, sData)) return true;
  // A failed inflate leaves sData empty rather than partly filled.
  sData.clear();
  return false;
}

}  // namespace platform
