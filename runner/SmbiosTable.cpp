/*
 * Reads the raw SMBIOS table once through the management service and keeps a private copy, and
 * each getter then walks that copy one structure at a time. QueryTable goes through these steps in
 * order: locator, connection, proxy security, instance enumeration, the first object, then its
 * byte-array property. ReadFromWmi starts COM before the query and ends it afterwards.
 * MeasureStructure bounds one structure and its string set. FindStructure uses it to step from
 * structure to structure until it reaches the wanted type. Each getter checks the formatted length
 * before it reads a field.
 */
#include "runner/SmbiosTable.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/ErrorText.h"
#include "common/Trace.h"
#include "platform/windows/Com.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/system/LittleEndian.h"
#include "platform/text/NumberText.h"
#include "platform/windows/Wmi.h"
#include "runner/CheckTexts.h"

using namespace checktext;

namespace {

constexpr std::uint8_t kTypeSystemInformation = 1;
constexpr std::uint8_t kTypeChassis = 3;
constexpr std::uint8_t kTypeMakerOem = 208;
// Type byte, length byte and two-byte handle: the smallest formatted area a structure can have.
constexpr std::size_t kHeaderSize = 4;
// When byte 6 of the OEM structure holds this value, the id comes from the 16-bit word at offset 8
// instead.
constexpr std::uint8_t kExtendedIdMarker = 0xFE;

template <typename T>
std::wstring Hex(T value) {
  // The value is widened to 32 bits so bytes and words share one formatter.
  return platform::WideHexText(static_cast<std::uint32_t>(value), true);
}

// Returns false, so each failing step in QueryTable can log and return in one statement.
bool LogWmiFailure(TraceScope& trace, const wchar_t* pText, platform::HResult hr) {
  trace.Log(kLevelError, pText + GetWmiErrorMessage(hr));
  return false;
}

// Steps from the locator to the table property; the caller holds COM.
bool QueryTable(TraceScope& trace, std::vector<std::uint8_t>& table) {
  trace.Log(kLevelTrace, std::wstring(kSmbiosLocatorText));
  platform::WmiLocator locator;
  platform::HResult hr = locator.Create(platform::kClsctxInprocServer);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kLocatorFailedText, hr);
  trace.Log(kLevelTrace, std::wstring(kSmbiosConnectText));
  platform::WmiServices services;
  hr = locator.ConnectServer(platform::kWmiSmbiosNamespace, services);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kConnectFailedText, hr);
  trace.Log(kLevelTrace, std::wstring(kSmbiosProxyText));
  hr = services.SetProxyBlanket(platform::kRpcAuthnWinNt, platform::kRpcAuthzNone, platform::kRpcAuthnLevelCall,
                                platform::kRpcImpLevelImpersonate);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kProxyFailedText, hr);
  trace.Log(kLevelTrace, std::wstring(kSmbiosEnumText));
  platform::WmiEnumerator enumerator;
  hr = services.CreateInstanceEnum(platform::kWmiSmbiosClass, 0, enumerator);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kSmbiosEnumFailedText, hr);
  trace.Log(kLevelTrace, std::wstring(kSmbiosNextText));
  trace.Log(kLevelTrace, std::wstring(kSmbiosWaitText));
  platform::WmiObject object;
  std::uint32_t nReturned = 0;
  // Waits with no time limit for the first instance, and only that one is read. A failed call or
  // an empty enumeration returns false without a line of its own.
  hr = enumerator.Next(platform::kWbemInfinite, object, nReturned);
  if (platform::Failed(hr) || nReturned == 0) return false;
  trace.Log(kLevelTrace, kSmbiosReturnedText + std::to_wstring(nReturned));
  trace.Log(kLevelTrace, std::wstring(kSmbiosGetText));
  platform::WmiValue value;
  std::uint16_t nCimType = 0;
  hr = object.Get(platform::kWmiSmbiosProperty, value, &nCimType);
  // Only an unsigned byte array is taken, and swap hands its bytes to table without copying them.
  if (platform::Succeeded(hr) && value.nType == platform::kVtArrayUi1) {
    trace.Log(kLevelTrace, std::wstring(kSmbiosCopiedText));
    table.swap(value.bytes);
    return true;
  }
  // A successful read of another type is logged as a notice; a failed Get adds no line.
  if (platform::Succeeded(hr)) trace.Log(kLevelNotice, std::wstring(kSmbiosWrongTypeText));
  return false;
}

}  // namespace

// The table is read only here. A failed first read leaves m_pData null, and every getter treats
// that as not found.
SmbiosTable::SmbiosTable() : m_pData(nullptr), m_dwSize(0) { ReadFromWmi(); }

SmbiosTable::~SmbiosTable() { delete[] m_pData; }

bool SmbiosTable::ReadFromWmi() {
  TraceScope trace(kScopeReadFromWmi, GetTraceSinks());
  trace.Log(kLevelTrace, std::wstring(kSmbiosReadText));
  // COM is started and ended within this call. If it cannot start, nothing else is tried and the
  // data stays as it was.
  platform::HResult hr = platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kSmbiosComFailedText, hr);
  bool bResult = false;
  try {
    std::vector<std::uint8_t> table;
    // The size limit keeps the cast to the 32-bit m_dwSize exact; a larger table is dropped as if
    // the query had failed.
    if (QueryTable(trace, table) && table.size() <= UINT32_MAX) {
      trace.Log(kLevelTrace, std::wstring(kSmbiosReleaseText));
      // The old data is freed only once a new table is in hand, so a failed re-read keeps the
      // previous copy.
      delete[] m_pData;
      m_pData = nullptr;
      m_dwSize = static_cast<std::uint32_t>(table.size());
      // An empty table leaves m_pData null, so the getters report not found.
      if (m_dwSize > 0) {
        m_pData = new std::uint8_t[m_dwSize];
        std::memcpy(m_pData, table.data(), m_dwSize);
      }
      bResult = true;
    }
  } catch (...) {
    trace.Log(kLevelError, std::wstring(kSmbiosExceptionText));
  }
  platform::CoUninitialize();
  trace.Log(kLevelTrace, std::wstring(bResult ? kSmbiosDoneText : kSmbiosComReleasedText));
  return bResult;
}

bool SmbiosTable::MeasureStructure(std::size_t nOffset, std::size_t& nLength, std::size_t& nNext) const {
  // The four header bytes must fit: in a 100-byte table, offsets 0 to 96 pass. The size check
  // comes first, so the subtraction cannot wrap.
  if (m_dwSize < kHeaderSize || nOffset > m_dwSize - kHeaderSize) return false;
  nLength = m_pData[nOffset + 1];
  // Byte 1 is the formatted length. It must cover the header and fit in what remains of the table.
  if (nLength < kHeaderSize || nLength > m_dwSize - nOffset) return false;
  std::size_t nPos = nOffset + nLength;
  while (nPos + 1 < m_dwSize && !(m_pData[nPos] == 0 && m_pData[nPos + 1] == 0)) ++nPos;
  if (nPos + 1 >= m_dwSize) return false;  // the string set has no end
  nNext = nPos + 2;
  return true;
}

// nOffset is the start point on entry and is overwritten only on a match. On failure nLength and
// nNext may already hold values from the last structure measured.
bool SmbiosTable::FindStructure(TraceScope& trace, std::uint8_t nType, bool bWithHandle, std::size_t& nOffset,
                                std::size_t& nLength, std::size_t& nNext) const {
  std::size_t nPos = nOffset;
  while (m_dwSize >= kHeaderSize && nPos <= m_dwSize - kHeaderSize) {
    std::wstring sLine = kStructureTypeText + Hex(m_pData[nPos]);
    // The handle is read only for the log line, from bytes 2 and 3, which the loop condition keeps
    // inside the table.
    if (bWithHandle) sLine += kStructureHandleText + Hex(platform::ReadLe16(m_pData + nPos + 2));
    trace.Log(kLevelTrace, sLine);
    // A structure that cannot be measured ends the whole walk, since nothing after it can be
    // located.
    if (!MeasureStructure(nPos, nLength, nNext)) {
      trace.Log(kLevelNotice, std::wstring(kDamagedTableText));
      return false;
    }
    // On a match, nLength and nNext already describe this structure as MeasureStructure set them.
    if (m_pData[nPos] == nType) {
      nOffset = nPos;
      return true;
    }
    trace.Log(kLevelTrace, std::wstring(kNextStructureText));
    nPos = nNext;
  }
  return false;
}

bool SmbiosTable::GetSystemId(std::uint32_t& dwId) {
  TraceScope trace(kScopeGetSystemId, GetTraceSinks());
  std::size_t nOffset = 0, nLength = 0, nNext = 0;
  if (m_pData) {
    trace.Log(kLevelTrace, std::wstring(kWalkText));
    if (FindStructure(trace, kTypeMakerOem, false, nOffset, nLength, nNext)) {
      trace.Log(kLevelTrace, std::wstring(kOemFoundText));
      trace.Log(kLevelTrace, std::wstring(nLength >= 10 ? kOemLongText : kOemShortText));
      // Byte 6 must lie inside the structure's own formatted area.
      if (nLength > 6) {
        dwId = m_pData[nOffset + 6];
        // Example: byte 6 is 0xFE, byte 8 is 0x34 and byte 9 is 0x12, giving the id 0x1234. A
        // structure shorter than 10 bytes keeps 0xFE itself as the id.
        if (nLength >= 10 && dwId == kExtendedIdMarker) dwId = platform::ReadLe16(m_pData + nOffset + 8);
        trace.Log(kLevelTrace, kSmbiosSystemIdText + Hex(dwId));
        return true;
      }
    }
  }
  trace.Log(kLevelError, std::wstring(kStructureNotFoundText));
  return false;
}

bool SmbiosTable::GetProductName(char* pBuffer, std::size_t nSize) {
  TraceScope trace(kScopeGetProductName, GetTraceSinks());
  std::size_t nOffset = 0, nLength = 0, nNext = 0;
  if (m_pData) {
    trace.Log(kLevelTrace, std::wstring(kWalkText));
    // Type-1 structures that are too short are skipped and the search resumes after them. The
    // first long enough one decides the result, whether or not its name can be copied.
    while (FindStructure(trace, kTypeSystemInformation, true, nOffset, nLength, nNext)) {
      trace.Log(kLevelTrace, std::wstring(kSystemInfoFoundText));
      if (nLength < 8) {
        trace.Log(kLevelTrace, std::wstring(kSystemInfoShortText));
        nOffset = nNext;
        continue;
      }
      trace.Log(kLevelTrace, std::wstring(kSystemInfoLongText));
      if (CopyProductName(trace, nOffset, nLength, nNext, pBuffer, nSize)) return true;
      break;
    }
  }
  trace.Log(kLevelError, std::wstring(kStructureNotFoundText));
  return false;
}

bool SmbiosTable::CopyProductName(TraceScope& trace, std::size_t nOffset, std::size_t nLength, std::size_t nNext,
                                  char* pBuffer, std::size_t nSize) const {
  // Byte 5 holds the number of the product-name string, counted from 1; 0 names no string.
  std::size_t nNumber = m_pData[nOffset + 5];
  if (nNumber == 0) {
    trace.Log(kLevelNotice, std::wstring(kNoProductNameText));
    return true;
  }
  // The string set runs from the formatted area's end to nNext, whose last
  // two bytes are zero, so every scan below ends inside it.
  std::size_t nPos = nOffset + nLength;
  for (std::size_t i = 1;; ++i) {
    // Reaching the set's closing zero before string nNumber means the number is past the set.
    // Example: nNumber 3 with only the strings A and B fails after B.
    if (nPos >= nNext - 1 || m_pData[nPos] == 0) {
      trace.Log(kLevelNotice, std::wstring(kProductNameMissingText));
      return false;
    }
    std::size_t nEnd = nPos;
    while (m_pData[nEnd] != 0) ++nEnd;
    if (i == nNumber) {
      std::size_t nTextLength = nEnd - nPos;
      // A null buffer, or one too small for the text and its terminator, is emptied if it has
      // room. The insufficient-buffer error is set as the last error and the result is still true.
      // Example: a 7-character name needs nSize of at least 8.
      if (!pBuffer || nTextLength + 1 > nSize) {
        if (pBuffer && nSize > 0) pBuffer[0] = '\0';
        platform::SetLastError(platform::kErrorInsufficientBuffer);
        std::wstring sLine = kProductNameTooLongText, sError;
        if (GetSystemErrorText(platform::GetLastError(), sError)) sLine += kSmbiosErrorJoinText + sError;
        trace.Log(kLevelError, sLine);
        return true;
      }
      std::memcpy(pBuffer, m_pData + nPos, nTextLength);
      pBuffer[nTextLength] = '\0';
      return true;
    }
    // The next string starts just after this one's terminator.
    nPos = nEnd + 1;
  }
}

bool SmbiosTable::GetChassisType(std::uint32_t& dwType) {
  TraceScope trace(kScopeGetChassisType, GetTraceSinks());
  std::size_t nOffset = 0, nLength = 0, nNext = 0;
  if (m_pData) {
    trace.Log(kLevelTrace, std::wstring(kWalkText));
    // Only the first type-3 structure is looked at; a short one means not found, with no search
    // for another.
    if (FindStructure(trace, kTypeChassis, false, nOffset, nLength, nNext)) {
      trace.Log(kLevelTrace, std::wstring(kChassisFoundText));
      trace.Log(kLevelTrace, std::wstring(nLength >= 6 ? kChassisLongText : kChassisShortText));
      // Byte 5 must lie inside the structure's own formatted area.
      if (nLength >= 6) {
        dwType = m_pData[nOffset + 5];
        trace.Log(kLevelTrace, kChassisTypeText + Hex(dwType));
        return true;
      }
    }
  }
  trace.Log(kLevelError, std::wstring(kStructureNotFoundText));
  return false;
}
