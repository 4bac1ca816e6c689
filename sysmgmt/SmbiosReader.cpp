#include "sysmgmt/SmbiosReader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/system/LittleEndian.h"
#include "platform/windows/FirmwareTable.h"
#include "sysmgmt/DebugTraceLog.h"
#include "sysmgmt/SmbiosReaderTexts.h"

namespace sysmgmt {
namespace {

constexpr std::uint8_t kTypeEndOfTable = 127;
constexpr std::uint8_t kTypeOemStrings = 11;
constexpr std::uint8_t kTypeSystemId = 208;
constexpr std::uint8_t kTypeTokens = 212;
constexpr std::uint32_t kHeaderLength = 4;
constexpr std::uint32_t kOemCountOffset = 4;
constexpr std::uint32_t kSystemIdOffset = 6;
constexpr std::uint32_t kSystemWordOffset = 8;
constexpr std::uint32_t kTokenListOffset = 0x0C;
constexpr std::uint32_t kTokenEntrySize = 5;
constexpr std::uint16_t kTokenListEnd = 0xFFFF;
constexpr std::uint32_t kMaxTokenStructures = 16;

std::string Hex(std::uint32_t nValue, const char* pFormat = "%X") {
  char szText[16];
  std::snprintf(szText, sizeof(szText), pFormat, nValue);
  return szText;
}

// One operation's trace: its start line (unless the operation writes a
// start line of its own) and, however it returns, its end line.
class TraceSpan {
 public:
  TraceSpan(const char* pName, std::uint32_t nLine, bool bStartLine) : m_pName(pName), m_nLine(nLine) {
    if (bStartLine) Write(texts::kTraceStart);
  }
  ~TraceSpan() { Write(texts::kTraceEnd); }
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  void Write(const char* pText) const {
    DebugTraceLog::Instance().Write(texts::kSmbiosTraceSource, m_nLine, std::string(m_pName) + ": " + pText);
  }
  const char* m_pName;
  std::uint32_t m_nLine;
};

}  // namespace

SmbiosReader::SmbiosReader() : m_pTable(nullptr), m_nSize(0) { OpenDebugTraceWhenMarked(); }

SmbiosReader::~SmbiosReader() { Release(); }

void SmbiosReader::Trace(std::uint32_t nLine, const std::string& sText) const {
  DebugTraceLog::Instance().Write(texts::kSmbiosTraceSource, nLine, sText);
}

bool SmbiosReader::Initialize() { return Load(); }

bool SmbiosReader::Release() {
  delete[] m_pTable;
  m_pTable = nullptr;
  m_nSize = 0;
  return true;
}

bool SmbiosReader::Load() {
  TraceSpan span("Load", __LINE__, false);
  Release();
  Trace(__LINE__, texts::kTraceLoadStart);
  std::uint32_t nSize = platform::GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, nullptr, 0);
  if (nSize == 0) {
    Trace(__LINE__, texts::kTraceLoadNoTable);
    return false;
  }
  try {
    std::uint8_t* pBuffer = new std::uint8_t[nSize];
    std::uint32_t nReturned = platform::GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, pBuffer, nSize);
    // The table may have changed between the two answers: keep only a
    // block that holds its header and fits the buffer.
    if (nReturned < platform::kRawSmbiosHeaderSize || nReturned > nSize) {
      delete[] pBuffer;
      Trace(__LINE__, texts::kTraceLoadShort);
      return false;
    }
    m_nSize = nReturned - platform::kRawSmbiosHeaderSize;
    std::memmove(pBuffer, pBuffer + platform::kRawSmbiosHeaderSize, m_nSize);
    m_pTable = pBuffer;
  } catch (const std::bad_alloc&) {
    Trace(__LINE__, texts::kTraceLoadNoMemory);
    return false;
  }
  Trace(__LINE__, texts::kTraceLoadDone + std::to_string(m_nSize));
  return true;
}

bool SmbiosReader::MeasureAt(std::uint32_t nPos, std::uint32_t& nLength, std::uint32_t& nNext) const {
  if (!m_pTable || nPos >= m_nSize || m_nSize - nPos < 2) return false;
  nLength = m_pTable[nPos + 1];
  if (nLength < kHeaderLength || nLength > m_nSize - nPos) return false;
  nNext = m_nSize;
  for (std::uint32_t i = nPos + nLength; i + 1 < m_nSize; ++i) {
    if (m_pTable[i] == 0 && m_pTable[i + 1] == 0) {
      nNext = i + 2;
      break;
    }
  }
  return true;
}

bool SmbiosReader::LocateString(std::uint32_t nPos, std::uint32_t nLength, std::uint32_t nNumber, std::uint32_t& nStart,
                                std::uint32_t& nSize) const {
  if (nNumber == 0) return false;
  std::uint32_t i = nPos + nLength;
  for (std::uint32_t k = 1;; ++k) {
    if (i >= m_nSize || m_pTable[i] == 0) return false;
    std::uint32_t j = i;
    while (j < m_nSize && m_pTable[j] != 0) ++j;
    if (j >= m_nSize) return false;
    if (k == nNumber) {
      nStart = i;
      nSize = j - i;
      return true;
    }
    i = j + 1;
  }
}

char* SmbiosReader::CopyString(std::uint32_t nPos, std::uint32_t nLength, std::uint32_t nNumber) const {
  std::uint32_t nStart = 0;
  std::uint32_t nSize = 0;
  if (!LocateString(nPos, nLength, nNumber, nStart, nSize)) {
    Trace(__LINE__, texts::kTraceStringMissing);
    return nullptr;
  }
  char* pszText = new char[nSize + 1];
  std::memcpy(pszText, m_pTable + nStart, nSize);
  pszText[nSize] = '\0';
  Trace(__LINE__, texts::kTraceStringFound);
  return pszText;
}

bool SmbiosReader::ByteAt(std::uint32_t nPos, std::int64_t nOffset, std::uint8_t& nByte) const {
  if (nOffset < 0 || static_cast<std::int64_t>(nPos) + nOffset >= static_cast<std::int64_t>(m_nSize)) return false;
  nByte = m_pTable[nPos + nOffset];
  return true;
}

bool SmbiosReader::WordAt(std::uint32_t nPos, std::int64_t nOffset, std::uint16_t& nWord) const {
  if (nOffset < 0 || static_cast<std::int64_t>(nPos) + nOffset + 1 >= static_cast<std::int64_t>(m_nSize)) return false;
  nWord = platform::ReadLe16(m_pTable + nPos + nOffset);
  return true;
}

bool SmbiosReader::FindStructure(std::uint32_t* pLength, const std::uint8_t** ppStructure, std::uint32_t nType,
                                 std::uint32_t nInstance) {
  TraceSpan span("FindStructure", __LINE__, false);
  try {
    Trace(__LINE__, texts::kTraceFindType + Hex(nType));
    if (!m_pTable) {
      Trace(__LINE__, texts::kTraceNoTable);
      return false;
    }
    std::uint32_t nCount = 0;
    std::uint32_t nLength = 0;
    std::uint32_t nNext = 0;
    for (std::uint32_t nPos = 0; nPos < m_nSize && MeasureAt(nPos, nLength, nNext); nPos = nNext) {
      std::uint8_t nThisType = m_pTable[nPos];
      if (nThisType == kTypeEndOfTable) break;
      if (nThisType != nType) continue;
      if (nCount++ != nInstance) continue;
      if (pLength) *pLength = nLength;
      if (ppStructure) *ppStructure = m_pTable + nPos;
      Trace(__LINE__, texts::kTraceFound);
      return true;
    }
    Trace(__LINE__, texts::kTraceNotFound);
  } catch (const std::exception&) {
    Trace(__LINE__, texts::kTraceNoMemory);
  }
  return false;
}

bool SmbiosReader::ReadStructureString(std::uint32_t nType, std::uint32_t nOffset, std::uint32_t nLength,
                                       char** ppszText, std::uint32_t nInstance) {
  TraceSpan span("ReadStructureString", __LINE__, true);
  try {
    if (!ppszText) return false;
    std::uint32_t nFormatted = 0;
    const std::uint8_t* pStructure = nullptr;
    if (!FindStructure(&nFormatted, &pStructure, nType, nInstance)) return false;
    std::uint32_t nPos = static_cast<std::uint32_t>(pStructure - m_pTable);
    char* pszText = nullptr;
    if (nType == kTypeOemStrings) {
      pszText = CopyString(nPos, nFormatted, nOffset);
    } else if (nType == kTypeSystemId) {
      Trace(__LINE__, texts::kTraceRawBytes);
      std::uint64_t nEnd = static_cast<std::uint64_t>(nPos) + nOffset + nLength;
      if (nEnd > m_nSize) return false;
      pszText = new char[static_cast<std::size_t>(nLength) + 1]();
      std::memcpy(pszText, m_pTable + nPos + nOffset, nLength);
    } else {
      Trace(__LINE__, texts::kTraceStringField);
      std::uint8_t nNumber = 0;
      if (ByteAt(nPos, nOffset, nNumber)) pszText = CopyString(nPos, nFormatted, nNumber);
    }
    if (!pszText) return false;
    *ppszText = pszText;
    return true;
  } catch (const std::exception&) {
    Trace(__LINE__, texts::kTraceNoMemory);
    return false;
  }
}

std::string SmbiosReader::ReadField(std::uint32_t nType, std::uint32_t nOffset, std::uint32_t nLine) {
  TraceSpan span("ReadField", __LINE__, true);
  char* pszText = nullptr;
  if (!ReadStructureString(nType, nOffset, 0, &pszText, 0)) {
    Trace(nLine, texts::kTraceFieldEmpty);
    return std::string();
  }
  std::string sText(pszText);
  delete[] pszText;
  Trace(nLine, texts::kTraceFieldRead + sText);
  return sText;
}

std::string SmbiosReader::GetBiosVendor() { return ReadField(0, 4, __LINE__); }
std::string SmbiosReader::GetBiosVersion() { return ReadField(0, 5, __LINE__); }
std::string SmbiosReader::GetProductName() { return ReadField(1, 5, __LINE__); }
std::string SmbiosReader::GetSerialNumber() { return ReadField(1, 7, __LINE__); }
std::string SmbiosReader::GetOemString() { return ReadField(kTypeOemStrings, 1, __LINE__); }

bool SmbiosReader::IsExpectedOemIdentity(const char* pszText) {
  return pszText && std::strcmp(pszText, texts::kExpectedOemIdentity) == 0;
}

std::string SmbiosReader::GetSystemId() {
  TraceSpan span("GetSystemId", __LINE__, true);
  std::string sOem = GetOemString();
  if (!IsExpectedOemIdentity(sOem.c_str())) {
    Trace(__LINE__, texts::kTraceNotExpectedOem);
    return std::string();
  }
  char* pszByte = nullptr;
  if (!ReadStructureString(kTypeSystemId, kSystemIdOffset, 1, &pszByte, 0)) {
    Trace(__LINE__, texts::kTraceNotFound);
    return std::string();
  }
  std::uint8_t nByte = static_cast<std::uint8_t>(pszByte[0]);
  delete[] pszByte;
  std::string sId;
  if (Hex(nByte) != texts::kSystemIdWordMarker) {
    sId = texts::kSystemIdPrefix + Hex(nByte, "%02X");
  } else {
    char* pszWord = nullptr;
    if (ReadStructureString(kTypeSystemId, kSystemWordOffset, 2, &pszWord, 0)) {
      const std::uint32_t nWord = platform::ReadLe16(pszWord);
      delete[] pszWord;
      sId = texts::kSystemIdPrefix + Hex(nWord, "%04X");
    }
  }
  Trace(__LINE__, texts::kTraceSystemId + sId);
  return sId;
}

bool SmbiosReader::GetOemStrings(std::vector<std::string>* pStrings, std::uint32_t nInstance) {
  TraceSpan span("GetOemStrings", __LINE__, true);
  try {
    if (!pStrings) {
      Trace(__LINE__, texts::kTraceNoVector);
      return false;
    }
    std::uint32_t nFormatted = 0;
    const std::uint8_t* pStructure = nullptr;
    if (!FindStructure(&nFormatted, &pStructure, kTypeOemStrings, nInstance)) return false;
    std::uint32_t nPos = static_cast<std::uint32_t>(pStructure - m_pTable);
    std::uint8_t nCount = 0;
    if (!ByteAt(nPos, kOemCountOffset, nCount)) return false;
    Trace(__LINE__, texts::kTraceOemCount + std::to_string(nCount));
    for (std::uint32_t n = 1; n <= nCount; ++n) {
      std::uint32_t nStart = 0;
      std::uint32_t nSize = 0;
      if (!LocateString(nPos, nFormatted, n, nStart, nSize)) break;
      pStrings->emplace_back(reinterpret_cast<const char*>(m_pTable + nStart), nSize);
    }
    return true;
  } catch (const std::exception&) {
    Trace(__LINE__, texts::kTraceNoMemory);
    return false;
  }
}

bool SmbiosReader::HasOemMarker() {
  TraceSpan span("HasOemMarker", __LINE__, true);
  if (!m_pTable) Trace(__LINE__, texts::kTraceMarkerLoad + std::to_string(Load()));
  std::vector<std::string> strings;
  if (!GetOemStrings(&strings, 0)) return false;
  for (const std::string& sText : strings) {
    if (sText.find(texts::kOemMarker) != std::string::npos) return true;
  }
  return false;
}

bool SmbiosReader::HasToken(std::uint16_t nToken) {
  TraceSpan span("HasToken", __LINE__, false);
  try {
    Trace(__LINE__, texts::kTraceToken + Hex(nToken));
    for (std::uint32_t nInstance = 0; nInstance < kMaxTokenStructures; ++nInstance) {
      std::uint32_t nFormatted = 0;
      const std::uint8_t* pStructure = nullptr;
      if (!FindStructure(&nFormatted, &pStructure, kTypeTokens, nInstance)) break;
      std::uint32_t nPos = static_cast<std::uint32_t>(pStructure - m_pTable);
      for (std::uint32_t nEntry = kTokenListOffset; nEntry < nFormatted; nEntry += kTokenEntrySize) {
        std::uint16_t nId = 0;
        if (!WordAt(nPos, nEntry, nId)) break;
        if (nId == kTokenListEnd) break;
        if (nId == nToken) return true;
      }
    }
  } catch (const std::exception&) {
    Trace(__LINE__, texts::kTraceNoMemory);
  }
  return false;
}

std::uint32_t SmbiosReader::CountStructures(std::uint32_t nType) {
  TraceSpan span("CountStructures", __LINE__, false);
  Trace(__LINE__, texts::kTraceCount + Hex(nType));
  std::uint32_t nCount = 0;
  std::uint32_t nLength = 0;
  std::uint32_t nNext = 0;
  for (std::uint32_t nPos = 0; nPos < m_nSize && MeasureAt(nPos, nLength, nNext); nPos = nNext) {
    if (m_pTable[nPos] == kTypeEndOfTable) break;
    if (m_pTable[nPos] == nType) ++nCount;
  }
  return nCount;
}

bool SmbiosReader::ReadKeyedStructure(SmbiosKeySelector selector, SmbiosKeyedQuery* pQuery) {
  TraceSpan span("ReadKeyedStructure", __LINE__, false);
  try {
    if (!pQuery || !m_pTable) return false;
    Trace(__LINE__, texts::kTraceKeyed + Hex(static_cast<std::uint8_t>(pQuery->m_nType)));
    std::uint32_t nLength = 0;
    std::uint32_t nNext = 0;
    for (std::uint32_t nPos = 0; nPos < m_nSize && MeasureAt(nPos, nLength, nNext); nPos = nNext) {
      if (m_pTable[nPos] != static_cast<std::uint8_t>(pQuery->m_nType)) continue;
      std::uint8_t nFirst = 0;
      std::uint8_t nSecond = 0;
      if (!ByteAt(nPos, selector.m_nFirstOffset, nFirst) || !ByteAt(nPos, selector.m_nSecondOffset, nSecond)) continue;
      if (static_cast<std::int8_t>(nFirst) != selector.m_nFirstValue ||
          static_cast<std::int8_t>(nSecond) != selector.m_nSecondValue)
        continue;
      if (!WordAt(nPos, pQuery->m_nWordOffset, pQuery->m_nWord)) {
        Trace(__LINE__, texts::kTraceNotFound);
        return false;
      }
      std::uint8_t nNumber = 0;
      pQuery->m_pszText = ByteAt(nPos, pQuery->m_nStringOffset, nNumber) ? CopyString(nPos, nLength, nNumber) : nullptr;
      Trace(__LINE__, texts::kTraceFound);
      return true;
    }
    Trace(__LINE__, texts::kTraceNotFound);
  } catch (const std::exception&) {
    Trace(__LINE__, texts::kTraceNoMemory);
  }
  return false;
}

}  // namespace sysmgmt
