/*
 * Collects resources for a package's resource block and writes the block in the layout
 * ResourceBlock reads. Each Add call checks the type and name, then queues either bytes held in
 * memory or a file path that is read again only at Write. AddFileDeflated reads the file once and
 * keeps a deflated copy when that copy is smaller. BuildHeaderAndTable derives every offset from
 * the queued entries in the order they were added. Write streams that header and table, then the
 * data in the same order, leaving both digest fields zero for SealPackageDigests to fill once the
 * whole file is written.
 */
#include "platform/packagefile/ResourceBlockWriter.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <system_error>

#include <libdeflate.h>

namespace platform {
namespace {

// Type and name lengths are written in 2 bytes, so 65535 is the longest accepted.
constexpr std::uint64_t kMaxTextLength = 0xFFFF;  // a 2-byte length field
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr int kDeflateLevel = 12;  // libdeflate's highest

// Appends nBytes of nValue lowest byte first, the order GetLe reads: 0x1234 in 2 bytes gives 34
// 12.
void PutLe(std::string& sOut, std::uint64_t nValue, int nBytes) {
  for (int i = 0; i < nBytes; ++i) {
    sOut.push_back(static_cast<char>(nValue & 0xFF));
    nValue >>= 8;
  }
}

void PutText(std::string& sOut, const std::string& sText) {
  PutLe(sOut, sText.size(), 2);
  sOut += sText;
}

// sData as a raw deflate stream, when that is smaller; else false.
bool DeflateSmaller(const std::string& sData, std::string& sDeflated) {
  // Under 2 bytes, the room below would be 0 bytes, so such data stays stored.
  if (sData.size() < 2) return false;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> pDeflater(
      libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
  if (!pDeflater) return false;
  // Room for one byte less than the input: a stream that needs more gains
  // nothing, and libdeflate then reports that it does not fit.
  sDeflated.assign(sData.size() - 1, '\0');
  const std::size_t nSize =
      libdeflate_deflate_compress(pDeflater.get(), sData.data(), sData.size(), &sDeflated[0], sDeflated.size());
  // A result of 0 empties the buffer and the caller keeps the data stored. For 100 input bytes
  // there are 99 bytes of room: a stream of at most 99 bytes is kept, and anything longer stays
  // stored.
  sDeflated.resize(nSize);
  return nSize != 0;
}

}  // namespace

bool ResourceBlockWriter::CheckNew(const std::string& sType, const std::string& sName, std::string& sError) const {
  std::string sWhat = "resource '" + sType + "/" + sName + "'";
  if (sType.empty() || sName.empty()) return sError = sWhat + ": empty type or name", false;
  if (sType.size() > kMaxTextLength || sName.size() > kMaxTextLength) {
    return sError = sWhat + ": type or name too long", false;
  }
  // The cap is checked before adding, so at most kMaxResourceEntries are ever queued, which is the
  // most the reader accepts.
  if (m_resources.size() >= kMaxResourceEntries) return sError = "too many resources", false;
  // A type-and-name pair given twice is refused, since Find returns only the first match.
  for (const PendingResource& resource : m_resources) {
    if (resource.sType == sType && resource.sName == sName) {
      return sError = sWhat + " is given twice", false;
    }
  }
  return true;
}

bool ResourceBlockWriter::AddData(const std::string& sType, const std::string& sName, const std::string& sData,
                                  std::string& sError) {
  if (!CheckNew(sType, sName, sError)) return false;
  PendingResource resource;
  resource.sType = sType;
  resource.sName = sName;
  resource.sData = sData;
  resource.nStoredSize = sData.size();
  resource.nSize = sData.size();
  m_resources.push_back(std::move(resource));
  return true;
}

bool ResourceBlockWriter::AddFile(const std::string& sType, const std::string& sName, const std::string& sPath,
                                  std::string& sError) {
  if (!CheckNew(sType, sName, sError)) return false;
  std::error_code ec;
  std::filesystem::path path(sPath);
  if (!std::filesystem::is_regular_file(path, ec)) return sError = "not a file: " + sPath, false;
  // The size is taken now, for the table; Write copies the file later and fails if its size has
  // changed.
  std::uintmax_t nSize = std::filesystem::file_size(path, ec);
  if (ec) return sError = "cannot read " + sPath + ": " + ec.message(), false;
  PendingResource resource;
  resource.sType = sType;
  resource.sName = sName;
  resource.sFilePath = sPath;
  resource.nStoredSize = nSize;
  resource.nSize = nSize;
  m_resources.push_back(std::move(resource));
  return true;
}

bool ResourceBlockWriter::AddFileDeflated(const std::string& sType, const std::string& sName, const std::string& sPath,
                                          std::string& sError) {
  if (!AddFile(sType, sName, sPath, sError)) return false;
  PendingResource& resource = m_resources.back();
  // Above the reader's deflated bound the file stays stored, since the reader would refuse a
  // deflated entry stating this size.
  if (resource.nSize > kMaxDeflatedResourceSize) return true;
  std::ifstream in(sPath, std::ios::binary);
  if (!in) {
    // Each failure here removes the entry AddFile just queued, leaving the writer as it was before
    // the call.
    m_resources.pop_back();
    return sError = "cannot open " + sPath, false;
  }
  std::string sData((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (sData.size() != resource.nSize) {
    m_resources.pop_back();
    return sError = sPath + " changed while the package was written", false;
  }
  std::string sDeflated;
  if (!DeflateSmaller(sData, sDeflated)) return true;
  // Clearing the path makes Write emit sData, the deflated bytes. The CRC is of the original
  // bytes, which the reader checks after inflating.
  resource.sFilePath.clear();
  resource.sData.swap(sDeflated);
  resource.nStoredSize = resource.sData.size();
  resource.storage = ResourceStorage::kDeflated;
  resource.nCrc32 = ResourceCrc32(sData.data(), sData.size());
  return true;
}

std::uint64_t ResourceBlockWriter::TableSize() const {
  std::uint64_t nSize = 0;
  for (const PendingResource& resource : m_resources) {
    // Per entry: two 2-byte lengths, the two texts and the 30 fixed bytes.
    nSize += 2 + resource.sType.size() + 2 + resource.sName.size() + kResourceEntryFieldsSize;
  }
  return nSize;
}

std::uint64_t ResourceBlockWriter::BlockSize() const {
  std::uint64_t nSize = kResourceHeaderSize + TableSize();
  for (const PendingResource& resource : m_resources) nSize += resource.nStoredSize;
  return nSize;
}

std::string ResourceBlockWriter::BuildHeaderAndTable(std::uint64_t nImageSize, std::uint64_t nPayloadSize) const {
  std::uint64_t nTableSize = TableSize();
  std::uint64_t nBlockSize = BlockSize();
  std::string sOut(kResourceBlockMagic, sizeof(kResourceBlockMagic));
  PutLe(sOut, kResourceBlockFormat, 4);
  PutLe(sOut, m_resources.size(), 4);
  PutLe(sOut, nTableSize, 8);
  PutLe(sOut, nBlockSize, 8);
  // The payload begins right after the block, or the offset is 0 when there is none, matching
  // ReadHeader's skip of an empty payload.
  PutLe(sOut, nPayloadSize == 0 ? 0 : nImageSize + nBlockSize, 8);
  PutLe(sOut, nPayloadSize, 8);
  // The digests are sealed in once the whole file is written.
  sOut.append(2 * kPackageDigestSize, '\0');
  // Data follows the table in the order the resources were added.
  std::uint64_t nDataOffset = kResourceHeaderSize + nTableSize;
  for (const PendingResource& resource : m_resources) {
    PutText(sOut, resource.sType);
    PutText(sOut, resource.sName);
    PutLe(sOut, nDataOffset, 8);
    PutLe(sOut, resource.nStoredSize, 8);
    PutLe(sOut, static_cast<std::uint16_t>(resource.storage), 2);
    PutLe(sOut, resource.nSize, 8);
    PutLe(sOut, resource.nCrc32, 4);
    // Each entry's offset is a running sum from the block start. With a 112-byte header and a
    // 39-byte table, the first data is at 151 and the second at 151 plus the first entry's stored
    // size.
    nDataOffset += resource.nStoredSize;
  }
  return sOut;
}

bool ResourceBlockWriter::WriteFileResource(std::ostream& out, const PendingResource& resource, std::string& sError) {
  std::ifstream in(resource.sFilePath, std::ios::binary);
  if (!in) return sError = "cannot open " + resource.sFilePath, false;
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t nCopied = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize nRead = in.gcount();
    if (nRead <= 0) break;
    nCopied += static_cast<std::uint64_t>(nRead);
    // Stops as soon as the file holds more bytes than counted, so no extra bytes reach the stream.
    if (nCopied > resource.nStoredSize) break;
    out.write(buffer.data(), nRead);
  }
  // A file that shrank or grew no longer matches the size already written into the table.
  if (in.bad() || nCopied != resource.nStoredSize) {
    return sError = resource.sFilePath + " changed while the package was written", false;
  }
  return true;
}

bool ResourceBlockWriter::Write(std::ostream& out, std::uint64_t nImageSize, std::uint64_t nPayloadSize,
                                std::string& sError) const {
  std::string sHead = BuildHeaderAndTable(nImageSize, nPayloadSize);
  // These writes are not checked one by one; the stream's state is checked once after the loop.
  out.write(sHead.data(), static_cast<std::streamsize>(sHead.size()));
  for (const PendingResource& resource : m_resources) {
    if (resource.sFilePath.empty()) {
      out.write(resource.sData.data(), static_cast<std::streamsize>(resource.sData.size()));
    } else if (!WriteFileResource(out, resource, sError)) {
      return false;
    }
  }
  if (!out) return sError = "cannot write the resource block", false;
  return true;
}

}  // namespace platform
