/*
 * Converts the string table between its "ID = TEXT" source, a packed byte form and lookups by the
 * running program. The parser checks UTF-8, splits lines, reads ids and unescapes texts into an
 * id-ordered map. PackStringTable writes that map as a magic, a count and id/length/bytes records
 * in little-endian 32-bit words, and UnpackStringTable reads the same layout back, checking each
 * bound. LoadProgramString unpacks the program's own resource once and serves all later lookups
 * from that table.
 */
#include "platform/windows/StringTable.h"

#include <cstring>
#include <mutex>

#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

constexpr char kPackedMagic[4] = {'U', 'P', 'S', 'T'};

bool IsUtf8(const std::string& sText) {
  const auto* p = reinterpret_cast<const unsigned char*>(sText.data());
  for (std::size_t i = 0; i < sText.size();) {
    // Any invalid or truncated sequence fails the whole text; otherwise the index advances by the
    // sequence's byte count.
    const Utf8Sequence seq = DecodeUtf8Sequence(p + i, sText.size() - i);
    if (seq.state != Utf8State::kValid) return false;
    i += seq.nBytes;
  }
  return true;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool Unescape(const std::string& sRaw, std::string& sText) {
  sText.clear();
  for (std::size_t i = 0; i < sRaw.size(); ++i) {
    if (sRaw[i] != '\\') {
      sText += sRaw[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and fails.
    if (++i == sRaw.size()) return false;
    switch (sRaw[i]) {
      case 'n':
        sText += '\n';
        break;
      case 't':
        sText += '\t';
        break;
      // "\s" is needed because blanks around the text are trimmed before unescaping, so a leading
      // or trailing space must be written escaped.
      case 's':
        sText += ' ';
        break;
      case '\\':
        sText += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

bool ParseId(const std::string& sText, std::uint32_t& nId) {
  // At most five digits keeps std::stoul from overflowing; "70000" still passes this test and is
  // then refused as above kMaxStringId, while "00042" reads as 42.
  if (sText.empty() || sText.size() > 5 || sText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  nId = static_cast<std::uint32_t>(std::stoul(sText));
  return nId <= kMaxStringId;
}

void AppendU32(std::string& sOut, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) sOut += static_cast<char>((n >> (8 * i)) & 0xFF);
}

bool ReadU32(const std::string& s, std::size_t& nPos, std::uint32_t& n) {
  if (nPos > s.size() || s.size() - nPos < 4) return false;
  n = 0;
  // Least significant byte first, matching AppendU32: bytes 01 00 00 00 read as 1.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(s[nPos + i]);
  nPos += 4;
  return true;
}

}  // namespace

bool ParseStringTableSource(const std::string& sSource, StringTableEntries& entries, std::string& sError) {
  entries.clear();
  // A leading UTF-8 byte order mark is dropped before checking and parsing.
  std::string sBody = sSource.compare(0, 3, "\xEF\xBB\xBF") == 0 ? sSource.substr(3) : sSource;
  if (!IsUtf8(sBody)) return sError = "the text is not UTF-8", false;
  std::size_t nStart = 0;
  // The piece after the final newline is still read and skipped when empty. nLine counts every
  // line, blank and comment ones too, so errors name the source line.
  for (int nLine = 1; nStart <= sBody.size(); ++nLine) {
    std::size_t nEnd = sBody.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = sBody.size();
    std::string sLine = TrimBlanks(sBody.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
    if (sLine.empty() || sLine[0] == '#') continue;
    const std::string sWhere = "line " + std::to_string(nLine) + ": ";
    std::size_t nEq = sLine.find('=');
    std::uint32_t nId = 0;
    if (nEq == std::string::npos || !ParseId(TrimBlanks(sLine.substr(0, nEq)), nId)) {
      return sError = sWhere + "expected ID = TEXT with an id from 0 to 65535", false;
    }
    std::string sText;
    if (!Unescape(TrimBlanks(sLine.substr(nEq + 1)), sText)) {
      return sError = sWhere + "unknown escape (use \\n, \\t, \\s or \\\\)", false;
    }
    if (!entries.emplace(nId, sText).second) {
      return sError = sWhere + "id " + std::to_string(nId) + " is given twice", false;
    }
  }
  return true;
}

std::string PackStringTable(const StringTableEntries& entries) {
  std::string sOut(kPackedMagic, sizeof(kPackedMagic));
  AppendU32(sOut, static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    AppendU32(sOut, entry.first);
    AppendU32(sOut, static_cast<std::uint32_t>(entry.second.size()));
    sOut += entry.second;
  }
  return sOut;
}

bool UnpackStringTable(const std::string& sPacked, StringTableEntries& result) {
  result.clear();
  StringTableEntries entries;
  if (sPacked.compare(0, sizeof(kPackedMagic), std::string(kPackedMagic, sizeof(kPackedMagic))) != 0) {
    return false;
  }
  std::size_t nPos = sizeof(kPackedMagic);
  std::uint32_t nCount = 0;
  if (!ReadU32(sPacked, nPos, nCount) || nCount > kMaxStringId + 1) return false;
  for (std::uint32_t i = 0; i < nCount; ++i) {
    std::uint32_t nId = 0;
    std::uint32_t nLength = 0;
    if (!ReadU32(sPacked, nPos, nId) || !ReadU32(sPacked, nPos, nLength)) return false;
    if (nId > kMaxStringId || nLength > sPacked.size() - nPos) return false;
    // Ids must strictly rise, as PackStringTable writes them from the map; this also rules out
    // duplicates.
    if (!entries.empty() && entries.rbegin()->first >= nId) return false;
    std::string sText = sPacked.substr(nPos, nLength);
    if (!IsUtf8(sText)) return false;
    entries.emplace_hint(entries.end(), nId, std::move(sText));
    nPos += nLength;
  }
  if (nPos != sPacked.size()) return false;
  // Entries fill a local map and replace the result only here, so any failure leaves the result
  // empty.
  result.swap(entries);
  return true;
}

bool LoadProgramString(std::uint32_t nId, std::wstring& sText) {
  static std::once_flag once;
  static StringTableEntries table;
  // The table is filled once, even with several threads calling; if the resource is missing or
  // malformed it stays empty and every lookup returns false.
  std::call_once(once, [] {
    const void* pData = nullptr;
    std::size_t nSize = 0;
    if (LoadOwnResource(ResourceId(kResourceTypeString), ResourceId(kStringTableResourceId), pData, nSize)) {
      UnpackStringTable(std::string(static_cast<const char*>(pData), nSize), table);
    }
  });
  sText.clear();
  auto it = table.find(nId);
  if (it == table.end()) return false;
  sText = Utf8ToWide(it->second);
  return true;
}

}  // namespace platform
