/*
 * Checks ZIP directory entries before extraction and reads their data with size and CRC checks.
 * PlanDirectoryEntry accepts a name only if it is strict UTF-8 with no control characters. It
 * splits the name into path components, refusing absolute paths, '..' and overlong parts, and
 * classifies the entry as a folder or a file from its trailing separator and Unix mode. Links,
 * encryption and methods other than store and deflate are refused. CheckLocalHeader compares an
 * entry's local header with the directory's facts. EntryReader then copies or inflates the data
 * into a DataWriter: in one libdeflate call when it fits the buffers, otherwise by streaming
 * through zlib.
 */
#include "EntryRules.h"

#include "UnzipTexts.h"
#include "ZipLayout.h"
#include "platform/system/ExactIo.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace unzip {

namespace {

constexpr unsigned kPermissionBits = 0777;  // no set-id or sticky bits from an archive
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// The length of the strict UTF-8 sequence at nPos (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t Utf8Sequence(const std::string& s, std::size_t nPos, std::uint32_t& nCode) {
  // The caller must give nPos < s.size(). The lead byte fixes the length and the smallest code
  // point that length may carry, so C0 80 decodes to 0, which is below nMin 0x80, and is refused
  // as overlong.
  const unsigned char c = static_cast<unsigned char>(s[nPos]);
  std::size_t nLength = 0;
  std::uint32_t nMin = 0;
  if (c < 0x80) {
    nCode = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    nLength = 2, nCode = c & 0x1F, nMin = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    nLength = 3, nCode = c & 0x0F, nMin = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    nLength = 4, nCode = c & 0x07, nMin = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid.
  if (nPos + nLength > s.size()) return 0;
  for (std::size_t i = 1; i < nLength; ++i) {
    const unsigned char d = static_cast<unsigned char>(s[nPos + i]);
    if ((d & 0xC0) != 0x80) return 0;
    nCode = (nCode << 6) | (d & 0x3F);
  }
  // A surrogate is refused even when correctly encoded: ED A0 80 decodes to 0xD800.
  if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
  return nLength;
}

// A terminal, shell or log reader may act on these; no file name needs them.
bool IsControl(std::uint32_t nCode) { return nCode < 0x20 || nCode == 0x7F || (nCode >= 0x80 && nCode <= 0x9F); }

bool IsSeparator(char c) {
  // Some zippers on other systems write backslashes; treating them as
  // separators keeps the '..' check whole.
  return c == '/' || c == '\\';
}

// A name too long to be shown whole is cut at a character's start.
std::string ShownStart(const std::string& sName) {
  constexpr std::size_t kShown = 200;
  if (sName.size() <= kShown) return sName;
  // Starts at byte 200 and steps back over continuation bytes, so the cut never splits a
  // character.
  std::size_t nCut = kShown;
  while (nCut > 0 && (static_cast<unsigned char>(sName[nCut]) & 0xC0) == 0x80) --nCut;
  return sName.substr(0, nCut) + "...";
}

// Splits at '/' and '\\' and drops empty and '.' components, so "a//./b/" gives {"a","b"}. A
// leading separator or any '..' component refuses the whole name. vParts is appended to, not
// cleared.
bool SplitEntryName(const std::string& sName, std::vector<std::string>& vParts, std::string& sError) {
  if (sName.empty()) {
    sError = kMsgEmptyEntry;
    return false;
  }
  if (IsSeparator(sName[0])) {
    sError = Describe(kMsgAbsoluteEntry, sName);
    return false;
  }
  // The path as it is written below the target: its components joined by
  // one separator each.
  std::size_t nPathLength = 0;
  std::size_t nStart = 0;
  // The loop runs once more at nStart == size, so a name ending in a separator yields a final
  // empty part, which is skipped.
  while (nStart <= sName.size()) {
    std::size_t nEnd = nStart;
    while (nEnd < sName.size() && !IsSeparator(sName[nEnd])) ++nEnd;
    const std::string sPart = sName.substr(nStart, nEnd - nStart);
    if (sPart == "..") {
      sError = Describe(kMsgParentEntry, sName);
      return false;
    }
    if (!sPart.empty() && sPart != ".") {
      // Past these no system call takes the name, and a name of thousands
      // of levels would cost work for each of them.
      if (sPart.size() > kMaxNameLength) {
        sError = Describe(kMsgLongNameEntry, ShownStart(sName));
        return false;
      }
      // Counts one separator before every part but the first: "ab/cd" gives 2 + 1 + 2 = 5.
      nPathLength += (vParts.empty() ? 0 : 1) + sPart.size();
      if (nPathLength > kMaxPathLength) {
        sError = Describe(kMsgLongPathEntry, ShownStart(sName));
        return false;
      }
      vParts.push_back(sPart);
    }
    nStart = nEnd + 1;
  }
  return true;
}

// Takes the Unix mode from the high 16 bits of the external attributes only when the high byte of
// made-by names Unix. Otherwise the mode is 0, so the type comes from the name alone.
bool ClassifyEntry(const ziplayout::DirectoryEntry& entry, unsigned nDefaultMode, EntryPlan& plan,
                   std::string& sError) {
  const unsigned nUnixMode = (entry.nMadeBy >> 8) == ziplayout::kMadeOnUnix ? entry.nExternal >> 16 : 0;
  const unsigned nType = nUnixMode & S_IFMT;
  // A mode with no permission bits set falls back to nDefaultMode.
  plan.nMode = (nUnixMode & kPermissionBits) != 0 ? nUnixMode & kPermissionBits : nDefaultMode;
  // plan.sName is not empty here, because SplitEntryName has already refused empty names.
  if (IsSeparator(plan.sName.back()) || nType == S_IFDIR) {
    plan.eKind = EntryKind::Folder;
  } else if (nType == S_IFLNK) {
    sError = Describe(kMsgLinkEntry, plan.sName);
    return false;
  } else {
    plan.eKind = EntryKind::File;
  }
  // A file name with no components, such as ".", would name the target itself.
  if (plan.eKind == EntryKind::File && plan.vParts.empty()) {
    sError = Describe(kMsgEmptyEntry, plan.sName);
    return false;
  }
  return true;
}

}  // namespace

// Appends sDetail after ": ". Invalid bytes and control characters are written as \xHH and a real
// backslash is doubled, so an escape in the text cannot be mistaken for one in the name; a byte
// 0x1B becomes \x1b.
std::string Describe(const char* pWhat, const std::string& sDetail) {
  std::string sText = pWhat;
  if (sDetail.empty()) return sText;
  sText += ": ";
  static const char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned char c) {
    sText += "\\x";
    sText += kHex[c >> 4];
    sText += kHex[c & 0xF];
  };
  for (std::size_t nPos = 0; nPos < sDetail.size();) {
    std::uint32_t nCode = 0;
    const std::size_t nLength = Utf8Sequence(sDetail, nPos, nCode);
    if (nLength == 0 || IsControl(nCode)) {
      // One byte at a time, so that an invalid sequence shows every byte.
      escape(static_cast<unsigned char>(sDetail[nPos]));
      if (nLength == 0) {
        ++nPos;
      } else {
        // A control character that is valid UTF-8, such as U+0085 encoded as C2 85, shows both of
        // its bytes: \xc2\x85.
        for (std::size_t i = 1; i < nLength; ++i) escape(static_cast<unsigned char>(sDetail[nPos + i]));
        nPos += nLength;
      }
      continue;
    }
    if (sDetail[nPos] == '\\') sText += '\\';
    sText.append(sDetail, nPos, nLength);
    nPos += nLength;
  }
  return sText;
}

// Reads errno at the moment of the call, so it must run before anything else can change errno.
std::string ErrnoText(const std::string& sShown) { return sShown + ": " + std::strerror(errno); }

// Folds the name into the parent's hash eight bytes at a time with a multiply and xor-shift mix,
// then takes the remaining 1 to 7 bytes as one word and mixes the result once more at the end.
std::uint64_t ChildPathHash(std::uint64_t nParent, std::string_view sName) {
  constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
  constexpr int kShift = 47;
  std::uint64_t nHash = nParent ^ (sName.size() * kMultiplier);
  std::size_t nPos = 0;
  for (; nPos + 8 <= sName.size(); nPos += 8) {
    std::uint64_t nWord = 0;
    std::memcpy(&nWord, sName.data() + nPos, 8);
    nWord *= kMultiplier;
    nWord ^= nWord >> kShift;
    nWord *= kMultiplier;
    nHash ^= nWord;
    nHash *= kMultiplier;
  }
  if (nPos < sName.size()) {
    std::uint64_t nTail = 0;
    std::memcpy(&nTail, sName.data() + nPos, sName.size() - nPos);
    nHash ^= nTail;
    nHash *= kMultiplier;
  }
  nHash ^= nHash >> kShift;
  nHash *= kMultiplier;
  nHash ^= nHash >> kShift;
  return nHash;
}

// Hashes the first nCount components in order, starting from nSeed. Because of this, PathHash(v,
// k, s) equals ChildPathHash(PathHash(v, k-1, s), v[k-1]), and the prefixes of one path can be
// hashed step by step.
std::uint64_t PathHash(const std::vector<std::string>& vParts, std::size_t nCount, std::uint64_t nSeed) {
  std::uint64_t nHash = nSeed;
  for (std::size_t i = 0; i < nCount; ++i) {
    nHash = ChildPathHash(nHash, vParts[i]);
  }
  return nHash;
}

// Joins the first nCount parts with '/', whatever separator the entry used; an nCount of 0 gives
// an empty string.
std::string JoinedPath(const std::vector<std::string>& vParts, std::size_t nCount) {
  std::string sPath;
  for (std::size_t i = 0; i < nCount; ++i) {
    if (i > 0) sPath += '/';
    sPath += vParts[i];
  }
  return sPath;
}

// Refuses the whole name at its first invalid UTF-8 sequence or control character. An empty name
// passes here and is refused by SplitEntryName.
bool CheckEntryName(const std::string& sName, std::string& sError) {
  for (std::size_t nPos = 0; nPos < sName.size();) {
    std::uint32_t nCode = 0;
    const std::size_t nLength = Utf8Sequence(sName, nPos, nCode);
    if (nLength == 0) {
      sError = Describe(kMsgUtf8Entry, sName);
      return false;
    }
    if (IsControl(nCode)) {
      sError = Describe(kMsgControlEntry, sName);
      return false;
    }
    nPos += nLength;
  }
  return true;
}

// Sorts vSpans in place by start, with ties broken by entry number. It then reports the first span
// that ends past nLimit or starts before the end of the span sorted just before it; nEntry is that
// later span's entry.
bool FindOverlap(std::vector<LocalSpan>& vSpans, std::uint64_t nLimit, std::uint64_t& nEntry) {
  std::sort(vSpans.begin(), vSpans.end(), [](const LocalSpan& a, const LocalSpan& b) {
    return a.nStart != b.nStart ? a.nStart < b.nStart : a.nEntry < b.nEntry;
  });
  for (std::size_t i = 0; i < vSpans.size(); ++i) {
    if (vSpans[i].nEnd > nLimit || (i > 0 && vSpans[i].nStart < vSpans[i - 1].nEnd)) {
      nEntry = vSpans[i].nEntry;
      return true;
    }
  }
  return false;
}

bool PlanDirectoryEntry(const ziplayout::DirectoryEntry& entry, unsigned nDefaultMode, EntryPlan& plan,
                        std::string& sError) {
  // Resets plan so that nothing from an earlier entry remains, such as parts appended by
  // SplitEntryName.
  plan = EntryPlan();
  // The stored bytes, whatever the name's flag: a guess at a legacy code
  // page would turn bytes we refuse into ones we accept.
  plan.sName = entry.sName;
  // The checks run in this order and stop at the first failure, whose message is left in sError.
  if (!CheckEntryName(plan.sName, sError) || !SplitEntryName(plan.sName, plan.vParts, sError) ||
      !ClassifyEntry(entry, nDefaultMode, plan, sError)) {
    return false;
  }
  // Folders carry no data, so their flags and method are not checked.
  if (plan.eKind == EntryKind::Folder) return true;
  if ((entry.nFlags & kFlagEncrypted) != 0) {
    sError = Describe(kMsgEncryptedEntry, plan.sName);
    return false;
  }
  if (entry.nMethod != kMethodStore && entry.nMethod != kMethodDeflate) {
    sError = Describe(kMsgMethodEntry, plan.sName + " (method " + std::to_string(entry.nMethod) + ")");
    return false;
  }
  return true;
}

// Reads the local header at facts.nLocalOffset and, on a mismatch, names only the first field that
// disagrees. The order is signature, method, CRC, sizes, then the name when pName is given. On
// success the data offset goes to pDataOffset if it is not null.
bool CheckLocalHeader(int nArchiveFd, const StoredFacts& facts, const std::string& sShown, std::string& sError,
                      std::uint64_t* pDataOffset, const std::string* pName) {
  ziplayout::LocalHeader header;
  const char* pField = nullptr;
  if (!ziplayout::ReadLocalHeader(nArchiveFd, facts.nLocalOffset, header, pName ? pName->size() : 0)) {
    pField = kFieldSignature;
  } else if (header.nMethod != facts.nMethod) {
    pField = kFieldMethod;
  } else if ((header.nFlags & kFlagDataDescriptor) == 0 && header.nCrc != facts.nCrc) {
    // With a data descriptor the local header holds no CRC or sizes.
    pField = kFieldCrc;
  } else if ((header.nFlags & kFlagDataDescriptor) == 0 &&
             (header.nCompressedSize != facts.nCompressedSize || header.nSize != facts.nSize)) {
    pField = kFieldSizes;
  } else if (pName != nullptr && (header.nNameSize != pName->size() || header.sName != *pName)) {
    // Damage to a name in the directory must not turn an entry into a file
    // that is already in the target: a replaced file cannot be given back
    // when the package's digest then fails.
    pField = kFieldName;
  }
  if (pField == nullptr) {
    if (pDataOffset != nullptr) *pDataOffset = header.nDataOffset;
    return true;
  }
  const std::string sWhat = std::string(kMsgLocalHeader) + " " + pField;
  sError = Describe(sWhat.c_str(), sShown);
  return false;
}

// Both buffers hold nBufferSize bytes. The zlib stream and the libdeflate decompressor are set up
// on first use and reused for later entries.
EntryReader::EntryReader(std::size_t nBufferSize)
    : m_nBufferSize(nBufferSize),
      m_pIn(new char[nBufferSize]),
      m_pOut(new char[nBufferSize]),
      m_pStream(new z_stream()) {}

EntryReader::~EntryReader() {
  if (m_bStreamReady) inflateEnd(m_pStream.get());
  if (m_pWhole != nullptr) libdeflate_free_decompressor(m_pWhole);
}

namespace {

std::uint32_t Crc(std::uint32_t nCrc, const char* pData, std::size_t nSize) {
  return libdeflate_crc32(nCrc, pData, nSize);
}

}  // namespace

// Picks how the bytes are produced, hands each piece to write, and checks the running CRC-32
// against facts.nCrc at the end. For streamed or stored data, the writer may already have received
// bytes of an entry that then fails this check.
bool EntryReader::Read(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, const DataWriter& write,
                       const std::string& sShown, std::string& sError) {
  std::uint32_t nCrc = 0;
  if (facts.nMethod == kMethodDeflate) {
    // The whole result and one byte more must fit, so that a stream longer
    // than declared still shows.
    const bool bWhole = facts.nCompressedSize <= m_nBufferSize && facts.nSize < m_nBufferSize;
    // With a 1 MiB buffer, an entry of 1048575 bytes is inflated whole, with room for one extra
    // byte, while an entry of 1048576 bytes is streamed.
    if (!(bWhole ? InflateWhole(nArchiveFd, nDataOffset, facts, write, sShown, nCrc, sError)
                 : Inflate(nArchiveFd, nDataOffset, facts, write, sShown, nCrc, sError))) {
      return false;
    }
  } else {
    // Stored data is its own size: the two sizes must agree.
    if (facts.nCompressedSize != facts.nSize) {
      sError = Describe(facts.nCompressedSize > facts.nSize ? kMsgEntryTooLarge : kMsgEntryTooSmall, sShown);
      return false;
    }
    // Stored data is copied in buffer-sized reads. A read that comes up short is reported as cut
    // short.
    for (std::uint64_t nDone = 0; nDone < facts.nSize;) {
      const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(m_nBufferSize, facts.nSize - nDone));
      if (!platform::exact::ReadAt(nArchiveFd, nDataOffset + nDone, m_pIn.get(), nWant)) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCutShort);
        return false;
      }
      nCrc = Crc(nCrc, m_pIn.get(), nWant);
      if (!write(m_pIn.get(), nWant, sError)) return false;
      nDone += nWant;
    }
  }
  if (nCrc != facts.nCrc) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCrc);
    return false;
  }
  return true;
}

bool EntryReader::InflateWhole(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts,
                               const DataWriter& write, const std::string& sShown, std::uint32_t& nCrc,
                               std::string& sError) {
  if (m_pWhole == nullptr) m_pWhole = libdeflate_alloc_decompressor();
  if (m_pWhole == nullptr) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
    return false;
  }
  const std::size_t nIn = static_cast<std::size_t>(facts.nCompressedSize);
  if (!platform::exact::ReadAt(nArchiveFd, nDataOffset, m_pIn.get(), nIn)) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCutShort);
    return false;
  }
  std::size_t nMade = 0;
  // The output limit is nSize + 1, so a stream that inflates to more than declared either fills
  // the extra byte or runs out of space; both cases are reported as too large.
  const libdeflate_result eResult = libdeflate_deflate_decompress(m_pWhole, m_pIn.get(), nIn, m_pOut.get(),
                                                                  static_cast<std::size_t>(facts.nSize) + 1, &nMade);
  if (eResult == LIBDEFLATE_INSUFFICIENT_SPACE || (eResult == LIBDEFLATE_SUCCESS && nMade > facts.nSize)) {
    sError = Describe(kMsgEntryTooLarge, sShown);
    return false;
  }
  if (eResult != LIBDEFLATE_SUCCESS) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
    return false;
  }
  if (nMade < facts.nSize) {
    sError = Describe(kMsgEntryTooSmall, sShown);
    return false;
  }
  // Read passes nCrc in as 0, so this is the CRC of the whole entry. Returning true on a mismatch
  // leaves Read to report the failure.
  nCrc = Crc(nCrc, m_pOut.get(), nMade);
  // The CRC is checked before anything is written: a damaged small entry
  // leaves no bytes behind.
  if (nCrc != facts.nCrc) return true;
  return write(m_pOut.get(), nMade, sError);
}

bool EntryReader::Inflate(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, const DataWriter& write,
                          const std::string& sShown, std::uint32_t& nCrc, std::string& sError) {
  z_stream& stream = *m_pStream;
  if (!m_bStreamReady) {
    // Negative window bits select raw deflate, the form ZIP stores, which has no zlib header.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
      return false;
    }
    m_bStreamReady = true;
  } else if (inflateReset(&stream) != Z_OK) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
    return false;
  }
  // Setting avail_in to 0 makes the first pass read input.
  stream.avail_in = 0;
  std::uint64_t nInLeft = facts.nCompressedSize;
  std::uint64_t nOutLeft = facts.nSize;
  std::uint64_t nOffset = nDataOffset;
  for (;;) {
    if (stream.avail_in == 0 && nInLeft > 0) {
      const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(m_nBufferSize, nInLeft));
      if (!platform::exact::ReadAt(nArchiveFd, nOffset, m_pIn.get(), nWant)) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCutShort);
        return false;
      }
      stream.next_in = reinterpret_cast<Bytef*>(m_pIn.get());
      stream.avail_in = static_cast<uInt>(nWant);
      nOffset += nWant;
      nInLeft -= nWant;
    }
    // Room for one byte more than is left shows data past the declared size
    // before any of it is written.
    const uInt nRoom = static_cast<uInt>(std::min<std::uint64_t>(m_nBufferSize, nOutLeft + 1));
    stream.next_out = reinterpret_cast<Bytef*>(m_pOut.get());
    stream.avail_out = nRoom;
    const int nResult = inflate(&stream, Z_NO_FLUSH);
    // With nOutLeft at 10 the room is 11, so inflating 11 bytes shows more data than declared and
    // fails before those bytes are written.
    const std::size_t nMade = nRoom - stream.avail_out;
    if (nMade > nOutLeft) {
      sError = Describe(kMsgEntryTooLarge, sShown);
      return false;
    }
    if (nMade > 0) {
      nCrc = Crc(nCrc, m_pOut.get(), nMade);
      if (!write(m_pOut.get(), nMade, sError)) return false;
      nOutLeft -= nMade;
    }
    // A stream that ends early leaves nOutLeft above 0 and is refused below as too small.
    if (nResult == Z_STREAM_END) break;
    if (nResult == Z_BUF_ERROR && stream.avail_in == 0 && nInLeft == 0) {
      // The compressed data ended before its stream did.
      sError = Describe(kMsgEntryTooSmall, sShown);
      return false;
    }
    // Z_BUF_ERROR while input remains only means this pass made no progress; the next pass
    // supplies more input.
    if (nResult != Z_OK && nResult != Z_BUF_ERROR) {
      sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
      return false;
    }
  }
  // Reached after Z_STREAM_END; fewer bytes than declared means the entry is short.
  if (nOutLeft != 0) {
    sError = Describe(kMsgEntryTooSmall, sShown);
    return false;
  }
  return true;
}

}  // namespace unzip
